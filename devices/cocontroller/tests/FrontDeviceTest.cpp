#include "devices/cocontroller/FrontDevice.h"

#include "bus/testsupport/FakeBus.h"
#include "control/api/DeviceCodes.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/checksum/CheckSumData.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using orv::carcom::common::ORVEVENT_CARCOM_FRONT_UPDATER_CMD;
using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;
using orv::communication::testsupport::FakeBus;
using orv::sim::standin::test::checkRecordOf;
using orv::test::errorOf;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::device::DownloadRetryCode;
using orv::velmora::system::swdownload::device::FrontDevice;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using Bytes = std::vector<uint8_t>;

namespace
{
// A controller that never answers: the constructor tries each version read 15 times.
std::unique_ptr<FrontDevice> silentDevice(FakeBus& bus, FakeClock& clock)
{
    const std::string constructing = "test.construct";
    std::future<std::unique_ptr<FrontDevice>> device =
        orv::test::asyncNamed(constructing,
                              [&] {
                                  return std::make_unique<FrontDevice>(
                                      "front", &bus.m_Client, &bus.m_Serializer, [] { return 0x12u; });
                              });
    // Each waits three seconds for its reply: the unit's own value, written here so that a change
    // of it fails.
    constexpr uint64_t REPLY_TIMEOUT_MS = 3000;
    for (size_t attempt = 1; attempt <= FrontDevice::MAX_TRIES; ++attempt)
    {
        EXPECT_EQ(attempt, bus.sentWithId(ORVEVENT_CARCOM_FRONT_UPDATER_CMD, attempt).size());
        EXPECT_EQ("", orv::test::timeOutAt(
                          clock, constructing, clock.nowMillis(), REPLY_TIMEOUT_MS,
                          [&] {
                              return bus.sentWithId(ORVEVENT_CARCOM_FRONT_UPDATER_CMD).size() > attempt ||
                                     orv::test::isReady(device);
                          }))
            << "attempt " << attempt;
    }
    return device.get();
}
} // namespace

TEST(FrontDeviceVersionTest, RepliesGiveTheirNumbers)
{
    const struct
    {
        std::function<uint32_t(const Bytes&)> parse;
        Bytes reply;
        uint32_t version;
        std::string error;
    } cases[] = {
        {FrontDevice::softwareVersionOf, {0x04, 0x02, 0x15}, 215, ""},
        {FrontDevice::softwareVersionOf, {0x04, 0xFF, 0x15}, 0, ""},
        {FrontDevice::softwareVersionOf, {0x04, 0x1A, 0x05}, 1, ""},
        {FrontDevice::softwareVersionOf,
         {0x04, 0x02},
         0,
         "Illegal software version response from front controller."},
        {FrontDevice::softwareVersionOf,
         {0x05, 0x02, 0x15},
         0,
         "Illegal software version response from front controller."},
        {FrontDevice::bootloaderVersionOf, {0x09, 0x01, 0x05}, 105, ""},
        {FrontDevice::bootloaderVersionOf, {0x09, 0x01, 0xFF}, 0, ""},
        {FrontDevice::bootloaderVersionOf,
         {0x09},
         0,
         "Illegal bootloader version response from front controller."},
        {FrontDevice::hardwareVersionOf, {0x07, 0x12}, 0x92, ""},
        {FrontDevice::hardwareVersionOf, {0x07, 0x85}, 0, ""},
        {FrontDevice::hardwareVersionOf,
         {0x07},
         0,
         "Illegal hardware version response from front controller."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.reply));
        uint32_t version = 0;
        EXPECT_EQ(c.error, errorOf([&] { version = c.parse(c.reply); }));
        EXPECT_EQ(c.version, version);
    }
}

TEST(FrontDeviceInputTest, OnlyTheAreaIsTakenFromTextsOfAtMostTheLimit)
{
    // One record across the application area's start, one inside, one beyond its end, and a
    // later record over part of an earlier one.
    const std::string records = "S00600004844521B\nS107BDFE0102030400\nS105BE10AB5500\nS104FC00EE00\n"
                                "S104BE11CC00\nS9030000FC\n";
    const std::string full = records + std::string(FrontDevice::MAX_FILE_SIZE - records.size(), '\n');
    const Bytes area = FrontDevice::readInputData(Bytes(full.begin(), full.end()), 0xBE00, 0xFC00);
    ASSERT_EQ(0xFC00u - 0xBE00u, area.size());
    Bytes expected(area.size(), 0xFF);
    expected[0] = 0x03;
    expected[1] = 0x04;
    expected[0x10] = 0xAB;
    expected[0x11] = 0xCC;
    EXPECT_TRUE(expected == area);

    const struct
    {
        std::string text;
        std::string error;
    } refused[] = {
        {std::string(FrontDevice::MAX_FILE_SIZE + 1, '\n'), "input file is to long"},
        {"", "input file length is 0 Byte"},
        {"S103BE00FF\n", "0 Block size"},
        {"S105BE00GG0000\n", "utils::asciiHexToBin - invalid value"},
        {"S107FFFE0102030400\n", "S1 record at byte 0 runs past the image"},
        {"S107BE000102", "S1 record at byte 0 is cut off"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(
            c.error,
            errorOf([&]
                    { FrontDevice::readInputData(Bytes(c.text.begin(), c.text.end()), 0xBE00, 0xFC00); }));
    }
}

TEST(FrontDeviceTest, ASilentControllerLeavesVersionZeroAndTheBoardsHardware)
{
    FakeClock clock;
    FakeBus bus;
    LogCapture capture;
    std::unique_ptr<FrontDevice> device = silentDevice(bus, clock);
    EXPECT_TRUE(capture->contains("15. try of FrontDevice::sendMessageAndWaitForSuccess fails!"));
    EXPECT_TRUE(capture->contains("Can't read software version from front device with : error in FrontDevice "
                                  "send and wait for success "));
    // Only the software version was asked: an old controller cannot tell the rest.
    EXPECT_EQ(size_t(FrontDevice::MAX_TRIES), bus.sentWithId(ORVEVENT_CARCOM_FRONT_UPDATER_CMD).size());
    EXPECT_EQ(0x12u, device->getDeviceHwVersion());
    const auto modules = device->getCurrentSwVersions();
    ASSERT_EQ(2u, modules.size());
    EXPECT_EQ("frontboot", modules[0].getModuleName());
    EXPECT_EQ(1u, modules[0].getModuleType());
    EXPECT_EQ("frontfirmware", modules[1].getModuleName());
    EXPECT_EQ(0u, modules[1].getVersion());

    // Software below 2.00 takes only the legacy application area.
    TemporaryDirectory files;
    const std::string image = files.write("image.s19", "S105BC00010200\n");
    FakeDownloadStatusTracker status;
    for (const std::string destination : {"Default", "0", "Default#Bootloader"})
    {
        EXPECT_EQ("unsupported operation: front flash for destination " + destination,
                  errorOf([&] { device->flash(image, destination, CheckSumData(), status); }));
    }
    // A refused boot loader target still leaves only a retry to offer.
    EXPECT_EQ(int(DownloadRetryCode::retry), device->defaultDownloadRetryCode(5));
    EXPECT_EQ(int(DownloadRetryCode::retry),
              device->defaultDownloadRetryCode(FrontDevice::MAX_AUTOMATIC_RETRIES - 1));
    EXPECT_EQ(int(DownloadRetryCode::skip_device),
              device->defaultDownloadRetryCode(FrontDevice::MAX_AUTOMATIC_RETRIES));
    EXPECT_EQ(int(DownloadRetryCode::retry), device->allowedDownloadRetryCodeMask());

    for (const auto& call :
         std::vector<std::function<void()>>{
             [&] { device->runScript(image, "", CheckSumData(), 0, status); },
             [&] { device->fileCopy(image, "", CheckSumData(), status); },
             [&] { device->dirCopy(image, "", CheckSumData(), status); },
             [&] { device->fileDelete(image, "", status); },
             [&] { device->dirDelete(image, "", status); },
         })
    {
        EXPECT_EQ(0u, errorOf(call).rfind("unsupported operation: front ", 0));
    }
}

namespace
{
// A controller with software below 2.00 and the text of a file one byte too long to take.
class FrontDeviceOverLongFileTest : public ::testing::Test
{
protected:
    FrontDeviceOverLongFileTest() : device(silentDevice(bus, clock)) {}

    // Nothing reached the controller but the version reads of the start.
    void TearDown() override
    {
        EXPECT_EQ(size_t(FrontDevice::MAX_TRIES), bus.sentWithId(ORVEVENT_CARCOM_FRONT_UPDATER_CMD).size());
    }

    FakeClock clock;
    FakeBus bus;
    std::unique_ptr<FrontDevice> device;
    TemporaryDirectory files;
    const std::string text = std::string(FrontDevice::MAX_FILE_SIZE + 1, '\n');
    const int everyRetry = static_cast<int>(DownloadRetryCode::retry | DownloadRetryCode::skip_module |
                                            DownloadRetryCode::skip_all);
};
} // namespace

// A file too long to take is read and checked first, as any firmware file, keeping nothing of
// it: a file that fails its checksums ends there, before the boot loader target is set, so every
// retry stays on offer. A file that passes is refused where the flash judges its text: after the
// target is set and the destination judged, so a destination the controller's software refuses
// says so, and a refused boot loader target still offers only a retry.
TEST_F(FrontDeviceOverLongFileTest, IsCheckedFirstAndRefusedOnlyAfterItsDestinationIsJudged)
{
    const std::string image = files.write("image.s19", text);
    std::string other = text;
    other[FrontDevice::MAX_FILE_SIZE - 5] = 'X'; // in its last block
    const CheckSumData good = checkRecordOf(text, "CheckReadData", 4096);
    const CheckSumData bad = checkRecordOf(other, "CheckReadData", 4096);
    const CheckSumData unchecked = checkRecordOf(other, "CheckWrittenData", 4096);
    ASSERT_EQ(everyRetry, device->allowedDownloadRetryCodeMask());
    const struct
    {
        const char* destination;
        const CheckSumData& record;
        const char* error;
        bool retryOnly;
    } cases[] = {
        // The target is never set by these: their rows come first.
        {"0", bad, "Checksum Error", false},
        {"Default#Bootloader", bad, "Checksum Error", false},
        {"Default", bad, "Checksum Error", false},
        {"Default#Application", bad, "Checksum Error", false},
        {"Default#Application", unchecked, "input file is to long", false},
        {"0", good, "unsupported operation: front flash for destination 0", true},
        {"Default#Bootloader", good, "unsupported operation: front flash for destination Default#Bootloader",
         true},
        {"Default", good, "unsupported operation: front flash for destination Default", false},
        {"Default#Application", good, "input file is to long", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.destination) + (&c.record == &good ? " good" : " bad"));
        FakeDownloadStatusTracker status;
        EXPECT_EQ(c.error, errorOf([&] { device->flash(image, c.destination, c.record, status); }));
        EXPECT_EQ(c.retryOnly ? int(DownloadRetryCode::retry) : everyRetry,
                  device->allowedDownloadRetryCodeMask());
    }
}

// Under every check type the first window of a file too long to take is read before the boot
// loader target is set, so a missing or short file ends with the reader's error and every retry
// stays on offer, whatever the destination.
TEST_F(FrontDeviceOverLongFileTest, ThatCannotBeReadFailsBeforeItsDestinationIsJudged)
{
    const std::string missing = files.file("missing.s19");
    const std::string shortened = files.write("short.s19", text.substr(0, 1000));
    for (const char* checkType : {"CheckReadData", "CheckWrittenData", "skip"})
    {
        const CheckSumData record = checkRecordOf(text, checkType, 4096);
        for (const char* destination : {"0", "Default#Bootloader", "Default#Application"})
        {
            for (const auto& file : {std::make_pair(missing, "FileReadError no file"),
                                     std::make_pair(shortened, "FileReadError 2")})
            {
                SCOPED_TRACE(std::string(checkType) + " " + destination + " " + file.first);
                FakeDownloadStatusTracker status;
                EXPECT_EQ(file.second,
                          errorOf([&] { device->flash(file.first, destination, record, status); }));
                EXPECT_EQ(everyRetry, device->allowedDownloadRetryCodeMask());
            }
        }
    }
}
