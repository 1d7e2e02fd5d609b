/*
 * Checks which destinations count as flash offsets: decimal digits and nothing else, with at least
 * one digit.
 */
#include "control/api/FlashDevice.h"

#include <gtest/gtest.h>

namespace
{

using orv::velmora::system::swdownload::device::FlashDevice;

TEST(FlashDeviceTest, aFlashDestinationIsAnOffsetInDecimalDigits)
{
    // Sign, leading blank and hex prefix are refused, although common number parsers accept them.
    const struct
    {
        const char* destination;
        bool flash;
    } destinations[] = {{"131072", true},   {"0", true},           {"", false},
                        {"12a", false},     {"-1", false},         {" 1", false},
                        {"0x20000", false}, {"/orv/bin/x", false}, {"Default#Application", false}};
    for (const auto& d : destinations)
    {
        EXPECT_EQ(d.flash, FlashDevice::isFlashDestination(d.destination)) << d.destination;
    }
}

} // namespace
