/*
 * Checks how a component over a front device compares version texts with the software version the
 * controller reported, and how version numbers become text. A helper builds the device against a
 * fake bus, with the constructor reading versions in one thread while the test thread answers. The
 * device then goes into an adapter, and the component is created over that adapter.
 */
#include "devices/cocontroller/FrontDeviceComponent.h"

#include "bus/testsupport/FakeBus.h"
#include "bus/testsupport/Probe.h"
#include "control/api/DownloadDeviceAdapter.h"
#include "devices/cocontroller/FrontDevice.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using orv::carcom::common::ORVEVENT_CARCOM_FRONT_FRONT_CMD;
using orv::carcom::common::ORVEVENT_CARCOM_FRONT_UPDATER_CMD;
using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;
using orv::common::types::SmartPtr;
using orv::communication::testsupport::FakeBus;
using orv::velmora::system::swdownload::device::CoControllerEvent;
using orv::velmora::system::swdownload::device::CoControllerFrames;
using orv::velmora::system::swdownload::device::DownloadDeviceAdapter;
using orv::velmora::system::swdownload::device::FrontDevice;
using orv::velmora::system::swdownload::device::IDefaultDownloadDevice;
using orv::velmora::system::swdownload::device::IDownloadDevice;
using orv::velmora::system::swdownload::metainfo::IComponent;
using orv::velmora::system::swdownload::metainfo::front::FrontDeviceComponent;
using Bytes = std::vector<uint8_t>;

namespace
{
// A front device whose controller answers its three version reads with these replies.
SmartPtr<IDefaultDownloadDevice> frontDevice(FakeBus& bus, const std::vector<Bytes>& replies)
{
    // The async policy forces a separate thread. A deferred call would start only at get(), after
    // the loop that waits for its requests.
    std::future<FrontDevice*> device =
        std::async(std::launch::async, [&]
                   { return new FrontDevice("front", &bus.m_Client, &bus.m_Serializer, [] { return 0u; }); });
    for (size_t i = 0; i < replies.size(); ++i)
    {
        // Waits for request i + 1 before its reply is delivered, so no reply arrives ahead of its
        // read.
        bus.sentWithId(ORVEVENT_CARCOM_FRONT_UPDATER_CMD, i + 1);
        bus.deliver(
            CoControllerEvent(ORVEVENT_CARCOM_FRONT_FRONT_CMD, CoControllerFrames::frameOf(replies[i]), 0));
    }
    return SmartPtr<IDefaultDownloadDevice>(device.get());
}
} // namespace

TEST(FrontDeviceComponentTest, VersionsMatchTheDevicesSoftwareVersion)
{
    // Reply time-outs follow this clock and nothing here advances it, so no read is repeated and
    // the request counts stay exact.
    FakeClock clock;
    FakeBus bus;
    // The replies are software, hardware and boot loader, in that order. The bytes 0x02 0x15 are
    // read as decimal digits: 2 * 100 + 15 = 215, the version compared below.
    const SmartPtr<IDownloadDevice> adapter(
        new DownloadDeviceAdapter(frontDevice(bus, {{0x04, 0x02, 0x15}, {0x07, 0x12}, {0x09, 0x01, 0x05}})));
    const SmartPtr<IComponent> component = FrontDeviceComponent::create(adapter, "frontfirmware");
    ASSERT_TRUE(component.get());
    EXPECT_EQ("frontfirmware", component->getName());
    EXPECT_TRUE(component->fromModule("front", "frontfirmware"));
    EXPECT_FALSE(component->fromModule("Front", "frontfirmware"));
    for (const std::string version : {"2", "02", "2.15", "02.15", ""})
    {
        EXPECT_TRUE(component->isVersion(version)) << version;
    }
    // A given minor part must match as a whole: 2.1 is no prefix match for 2.15.
    for (const std::string version : {"2.1", "2.16", "3"})
    {
        EXPECT_FALSE(component->isVersion(version)) << version;
    }
}

TEST(FrontDeviceComponentTest, VersionTextsAndOtherDevices)
{
    {
        // The scope ends the capture before the later conversions, so exactly two messages are
        // expected.
        LogCapture capture;
        EXPECT_EQ("02.15", FrontDeviceComponent::convertVersion(215));
        const std::vector<std::string> expected = {"convertVersion - entry parm: 215)",
                                                   "convertVersion - exit with (02.15)"};
        EXPECT_EQ(expected, capture->getMessages());
    }
    EXPECT_EQ("00.05", FrontDeviceComponent::convertVersion(5));
    // The point follows the second digit of the number padded to four: 5 becomes 0005 and 00.05,
    // while 12345 gives 12.345, not 123.45.
    EXPECT_EQ("12.345", FrontDeviceComponent::convertVersion(12345));
    EXPECT_FALSE(FrontDeviceComponent::create(SmartPtr<IDownloadDevice>(), "frontfirmware").get());
}
