#ifndef KARVEX_DEVICES_CAN_API_ABTSOFTWAREVERSION_H
#define KARVEX_DEVICES_CAN_API_ABTSOFTWAREVERSION_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::device::abt
{

/// A version as the display sends it: the characters, and their decimal digits as a number.
struct AbtSoftwareVersion
{
    uint32_t number = 0;
    std::string text;
};

} // namespace orv::velmora::system::swdownload::device::abt

#endif
