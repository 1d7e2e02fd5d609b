/*
 * Checks how a version answer of the proximity controller becomes a number.
 */
#include "devices/cocontroller/ProximityControllerDevice.h"

#include <gtest/gtest.h>
#include <vector>

using orv::velmora::system::swdownload::device::ProximityControllerDevice;
using Bytes = std::vector<uint8_t>;

TEST(ProximityControllerDeviceTest, VersionAnswersGiveTheirNumbers)
{
    // The second byte counts hundreds and the third is added, both as plain binary: 0x12 0x22 is
    // 18 * 100 + 34 = 1834. An answer too short to hold both bytes gives 0.
    const struct
    {
        Bytes answer;
        uint32_t version;
    } cases[] = {
        {{0x0D, 0x01, 0x05}, 105},  {{0x0D, 0x00, 0x00}, 0}, {{0x0D, 0x7B, 0x00}, 12300},
        {{0x0D, 0x12, 0x22}, 1834}, {{0x0D, 0x01}, 0},       {{}, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.version, ProximityControllerDevice::softwareVersionOf(c.answer))
            << ::testing::PrintToString(c.answer);
    }
}
