#ifndef KARVEX_HMI_SERVICES_DSIMEDIUM_H
#define KARVEX_HMI_SERVICES_DSIMEDIUM_H

#include <cstdint>

namespace orv::velmora::system::swdownload::dsi
{

/**
 * The HMI's names of the update media beside the download manager's medium identifiers: the
 * one place where the two are translated. Note that HMI number 4 is the first SD card, whose
 * medium identifier is 1, and medium identifier 4 (the network medium) has no HMI number.
 */
struct DsiMedium
{
    int m_DsiNumber;        ///< the DSIZuruSelection MEDIUM_ constant
    uint32_t m_MediumId;    ///< the key of the download manager's medium list
    const char* m_LogItem;  ///< its item in the getMedia log line
    uint8_t m_AvailableBit; ///< its bit in the AvailableMedia attribute

    /// The medium of an HMI number, or null (an unknown number means medium identifier 0).
    static const DsiMedium* byDsiNumber(int dsiNumber);
    /// The medium of an identifier, or null when the HMI has no number for it.
    static const DsiMedium* byMediumId(uint32_t mediumId);
};

} // namespace orv::velmora::system::swdownload::dsi

#endif
