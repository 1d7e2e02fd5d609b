/*
 * Checks the answers the download device base class gives when a concrete device adds nothing of
 * its own. A minimal subclass stubs the tasks and queries and hands download type, retry code and
 * retry mask on to the base bodies. The test then compares identifiers, defaults, the option flag,
 * hardware versions and two constant texts with fixed values.
 */
#include "control/api/IDefaultDownloadDevice.h"

#include "control/api/DeviceCodes.h"
#include "state/testsupport/HardwareFacts.h"

#include <gtest/gtest.h>

namespace
{

using namespace orv::velmora::system::swdownload;
using device::DownloadRetryCode;
using device::IDefaultDownloadDevice;
using orv::velmora::common::test::HardwareFacts;

// Takes every body the base offers.
class BaseBodiesDevice : public IDefaultDownloadDevice
{
public:
    explicit BaseBodiesDevice(const std::string& name) : IDefaultDownloadDevice(name) {}
    int getDeviceState() override { return 0; }
    uint32_t getDeviceHwVersion() override { return 0; }
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override { return {}; }
    bool isExternalDevice() override { return false; }
    void flash(const std::string&, const std::string&, const checksum::CheckSumData&,
               progress::IDownloadStatusTracker&) override
    {
    }
    void runScript(const std::string&, const std::string&, const checksum::CheckSumData&, int,
                   progress::IDownloadStatusTracker&) override
    {
    }
    void fileCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                  progress::IDownloadStatusTracker&) override
    {
    }
    void dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                 progress::IDownloadStatusTracker&) override
    {
    }
    void fileDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&) override {}
    void dirDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&) override {}
    int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) override
    {
        // The qualified name bypasses virtual dispatch; a plain call would land in this override
        // again and recurse without end.
        return IDefaultDownloadDevice::getDownloadType(module, destination);
    }
    int defaultDownloadRetryCode(int retryCount) override
    {
        return IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
    }
    int allowedDownloadRetryCodeMask() override
    {
        return IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
    }
};

TEST(IDefaultDownloadDeviceTest, identifierFromTheNameTextAndTheDefaultAnswers)
{
    BaseBodiesDevice cpuplus("cpuplus");
    EXPECT_EQ(device::DeviceIdentifier("cpuplus", 0), cpuplus.getDeviceIdentifier());
    // The number after '#' goes into the identifier, so "most#3" gives 3, while a name without it,
    // as above, gets 0.
    EXPECT_EQ(device::DeviceIdentifier("most", 3), BaseBodiesDevice("most#3").getDeviceIdentifier());

    EXPECT_EQ(
        9, cpuplus.getDownloadType(module::ModuleIdentifier("ifs%2", cpuplus.getDeviceIdentifier()), "/x"));
    // Pairs of retry count and expected code. Counts below 3, the negative one included, give 4; 3
    // and the far larger 100 give 16.
    const int retryCodes[][2] = {{-1, 4}, {0, 4}, {1, 4}, {2, 4}, {3, 16}, {100, 16}};
    for (const auto& row : retryCodes)
    {
        EXPECT_EQ(row[1], cpuplus.defaultDownloadRetryCode(row[0])) << row[0];
    }
    // 0x2C is 32 + 8 + 4, so the early default code 4 lies inside the mask and the later default
    // 16 does not.
    EXPECT_EQ(0x2C, cpuplus.allowedDownloadRetryCodeMask());
    EXPECT_EQ(0, cpuplus.allowedDownloadRetryCodeMask() & DownloadRetryCode::skip_device);
    EXPECT_EQ(32, cpuplus.allowedDownloadRetryCodeMask() & DownloadRetryCode::skip_all);

    EXPECT_FALSE(cpuplus.getDeviceOption());
    cpuplus.setDeviceOption(true);
    EXPECT_TRUE(cpuplus.getDeviceOption());

    // The first fact comes back one higher, 3 as 4, and 255 wraps to 0 as an 8-bit sum does. The
    // temporary lives until the end of the full expression, so its handle outlasts the call.
    EXPECT_EQ(4u, IDefaultDownloadDevice::hardwareVersionOf(HardwareFacts(3, 0, 0, 0).getHandle()));
    EXPECT_EQ(0u, IDefaultDownloadDevice::hardwareVersionOf(HardwareFacts(255, 0, 0, 0).getHandle()));

    EXPECT_EQ("Default#Bootloader", IDefaultDownloadDevice::defaultBootloader);
    EXPECT_EQ("Default#Application", IDefaultDownloadDevice::defaultApplication);
}

} // namespace
