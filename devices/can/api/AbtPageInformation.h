#ifndef KARVEX_DEVICES_CAN_API_ABTPAGEINFORMATION_H
#define KARVEX_DEVICES_CAN_API_ABTPAGEINFORMATION_H

#include <cstdint>

namespace orv::velmora::system::swdownload::device::abt
{

/// The display's page geometry, as its page-information answer gives it.
struct AbtPageInformation
{
    uint16_t pageSize = 0;
    uint16_t pageCount = 0;
    uint16_t firstPage = 0;
    uint16_t lastPage = 0;
};

} // namespace orv::velmora::system::swdownload::device::abt

#endif
