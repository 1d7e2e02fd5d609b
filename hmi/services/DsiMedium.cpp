/*
 * Holds the fixed table of update media and searches it by HMI number or by medium identifier. The
 * result points into the static table, so callers do not own it.
 */
#include "hmi/services/DsiMedium.h"

#include "hmi/runtime/swdlselection/DSIZuruSelection.h"

namespace orv::velmora::system::swdownload::dsi
{

namespace
{
using orv::velmora::hmi::dsi::swdlselection::DSIZuruSelection;

// The bits must stay distinct, as the observer ors them together. The searches return the first
// match, so a new row needs its own number and identifier.
const DsiMedium MEDIA[] = {
    {DSIZuruSelection::MEDIUM_INTERNAL_DRIVE, 2, "CD,", 0x02},
    {DSIZuruSelection::MEDIUM_USB_FS, 3, "USB,", 0x04},
    {DSIZuruSelection::MEDIUM_SD_1, 1, "Sd1,", 0x08},
    {DSIZuruSelection::MEDIUM_SD_2, 0x101, "Sd2,", 0x10},
    {DSIZuruSelection::MEDIUM_OTA, 5, "UOTA,", 0x40},
};
} // namespace

const DsiMedium* DsiMedium::byDsiNumber(int dsiNumber)
{
    for (const DsiMedium& medium : MEDIA)
    {
        if (medium.m_DsiNumber == dsiNumber)
        {
            return &medium;
        }
    }
    return nullptr;
}

const DsiMedium* DsiMedium::byMediumId(uint32_t mediumId)
{
    for (const DsiMedium& medium : MEDIA)
    {
        if (medium.m_MediumId == mediumId)
        {
            return &medium;
        }
    }
    return nullptr;
}

} // namespace orv::velmora::system::swdownload::dsi
