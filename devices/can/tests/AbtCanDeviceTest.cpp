/*
 * Checks how the device derives its hardware number from two characters, and that it reports the
 * identifier, versions and bus kind of the record it was built from.
 */
#include "devices/can/AbtCanDevice.h"

#include "bus/testsupport/FakeBus.h"
#include "devices/can/AbtCanEventReceiver.h"

#include <gtest/gtest.h>

using namespace orv::velmora::system::swdownload::device;
using namespace orv::velmora::system::swdownload::device::abt;

TEST(AbtCanDeviceTest, HardwareVersionNumberCountsDigitsAndLetters)
{
    // The first character counts tens and the second ones, a letter by its place in the alphabet:
    // 'B','3' is 2 * 10 + 3 = 23, and '1','A' is 11 just like '1','1'. Other characters count 0.
    // 'Z','Z' makes 286, which is 30 in a uint8_t.
    const struct
    {
        char c0, c1;
        uint8_t number;
    } cases[] = {{'1', '1', 11}, {'1', 'A', 11}, {'B', '3', 23},
                 {'b', '3', 23}, {'-', '7', 7},  {'Z', 'Z', 26 * 10 + 26 - 256},
                 {'0', '?', 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.number, AbtCanDevice::hardwareVersionNumber(c.c0, c.c1)) << c.c0 << c.c1;
    }
}

TEST(AbtCanDeviceTest, ReportsTheRecordItWasBuiltFrom)
{
    orv::communication::testsupport::FakeBus bus;
    AbtCanDevice::ReceiverPtr receiver(new AbtCanEventReceiver(nullptr, &bus.m_Client, &bus.m_Serializer));
    const DeviceIdentifier identifier("DUABT1");
    const ExternalDeviceInfo info(
        identifier, BUS_KIND_CAN_DISPLAY,
        {orv::velmora::system::swdownload::module::ModuleIdentifier("DUV", identifier, 11, 12, 2),
         orv::velmora::system::swdownload::module::ModuleIdentifier("DUV", identifier, 11, 9, 1)});
    AbtCanDevice device(info, receiver);
    EXPECT_EQ("DUABT1", device.getDeviceIdentifier().toString());
    EXPECT_EQ(11u, device.getDeviceHwVersion());
    EXPECT_EQ(2u, device.getCurrentSwVersions().size());
    EXPECT_TRUE(device.getExternalDeviceInfo() == info);
    EXPECT_EQ(1, device.getBusKind());
    EXPECT_TRUE(device.isExternalDevice());
    // A device without a receiver is refused at construction.
    EXPECT_THROW(AbtCanDevice(info, AbtCanDevice::ReceiverPtr()), std::runtime_error);
}
