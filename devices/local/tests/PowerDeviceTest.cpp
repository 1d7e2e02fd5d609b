/*
 * Exercises the power controller's device object against a fake bus, a fake clock and temporary
 * files. Constructing the device sends a version request and blocks until it is answered or the
 * attempts run out, so the fixture constructs it on a named thread and answers from the test
 * thread. The remaining tests work on a device that has its version, or directly on the conversion
 * of S-records to a 64 KiB image. The failing updates are checked for two things: the error text,
 * and that the count of sent requests has not grown.
 */
#include "devices/local/PowerDevice.h"

#include "bus/testsupport/FakeBus.h"
#include "control/api/DeviceCodes.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/checksum/CheckSumData.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/standin/testsupport/FirmwareTexts.h"
#include "state/testsupport/GpioServer.h"
#include "state/testsupport/PersistenceMasterServer.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;
using orv::communication::testsupport::FakeBus;
using orv::test::errorOf;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::device::DownloadType;
using orv::velmora::system::swdownload::device::PowerControllerEvent;
using orv::velmora::system::swdownload::device::PowerControllerFrame;
using orv::velmora::system::swdownload::device::PowerControllerFrames;
using orv::velmora::system::swdownload::device::PowerDevice;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using Bytes = std::vector<uint8_t>;

namespace
{
const uint32_t REQUEST = PowerControllerFrames::ORVEVENT_POWERC_REQUEST;
// The thread the device is made on, which reads the controller's version.
const char* const CONSTRUCT_THREAD = "test.powerDevice";

size_t countAt(const LogCapture& capture, uint32_t level, const std::string& fragment)
{
    size_t count = 0;
    for (const orv::common::logging::LogEvent& event : capture->getEvents())
    {
        // Unlike a prefix test, this finds the fragment anywhere in the message. That lets the
        // retry lines be counted by their ending.
        count += event.m_Level == level && event.m_Message.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

class PowerDeviceTest : public ::testing::Test
{
protected:
    // The controller answers the version request with text.
    void answerVersion(const std::string& text)
    {
        // The text's length goes in the third byte and the text starts at the seventh. PWRC0110
        // gives a length of 8 and a frame of 14 bytes.
        Bytes frame{0x00, 0x00, static_cast<uint8_t>(text.size()), PowerControllerFrames::COMMAND_VERSION,
                    0,    0};
        frame.insert(frame.end(), text.begin(), text.end());
        m_Bus.deliver(PowerControllerEvent(PowerControllerFrames::ORVEVENT_POWERC_RESPONSE,
                                           PowerControllerFrame(new std::vector<unsigned char>(frame)), 0));
    }

    // The constructor blocks on the controller's reply, so it cannot run on the thread that has to
    // deliver that reply. An exception it throws is kept in the future and comes out of get().
    std::future<std::unique_ptr<PowerDevice>> construct()
    {
        return orv::test::asyncNamed(
            CONSTRUCT_THREAD,
            [this] { return std::make_unique<PowerDevice>("powerc", &m_Bus.m_Client, &m_Bus.m_Serializer); });
    }

    std::unique_ptr<PowerDevice> deviceWithVersion(const std::string& text)
    {
        // Counted before the device starts: it may send its request before a later count.
        const size_t before = m_Bus.sentWithId(REQUEST).size();
        std::future<std::unique_ptr<PowerDevice>> device = construct();
        // Waits for the request before answering it. EXPECT is used because a gtest ASSERT cannot
        // stand in a function that returns a value.
        EXPECT_EQ(before + 1, m_Bus.sentWithId(REQUEST, before + 1).size());
        answerVersion(text);
        return device.get();
    }

    FakeClock m_Clock;
    FakeBus m_Bus;
};
} // namespace

TEST_F(PowerDeviceTest, TheVersionIsReadInAtMostFiveAttemptsWithGrowingPauses)
{
    // The controller's reply time-out: the unit's own value, written here so that a change of it fails.
    constexpr uint64_t REPLY_TIMEOUT_MS = 3000;
    // The number is the attempt that gets an answer: the third, or with 0 none at all.
    for (int answered : {3, 0})
    {
        SCOPED_TRACE(answered);
        LogCapture capture;
        // The requests of the previous round are dropped, so that the number sent equals the
        // attempt number again.
        m_Bus.clearSent();
        // The clock is not reset between the two rounds, so the elapsed time is measured from
        // here.
        const uint64_t start = m_Clock.nowMillis();
        std::future<std::unique_ptr<PowerDevice>> device = construct();
        for (int attempt = 1; attempt <= PowerDevice::VERSION_ATTEMPTS; ++attempt)
        {
            ASSERT_EQ(static_cast<size_t>(attempt), m_Bus.sentWithId(REQUEST, attempt).size());
            if (attempt == answered)
            {
                answerVersion("PWRC0110");
                break;
            }
            // Each request waits REPLY_TIMEOUT_MS for its answer, not less and not more.
            EXPECT_EQ("", orv::test::timeOutAt(m_Clock, CONSTRUCT_THREAD, m_Clock.nowMillis(),
                                               REPLY_TIMEOUT_MS,
                                               [&] {
                                                   return countAt(capture, 4, " (will retry)") ==
                                                              size_t(attempt) ||
                                                          orv::test::isReady(device);
                                               }));
            if (attempt < PowerDevice::VERSION_ATTEMPTS)
            {
                ASSERT_TRUE(orv::test::eventually(
                    [&] { return countAt(capture, 4, " (will retry)") == size_t(attempt); }));
                // The retry line alone does not show that the pause has begun. The clock may move
                // only once the device's thread is waiting on it, or the advance could be lost to
                // that pause.
                ASSERT_TRUE(m_Clock.waitForWaiters(1));
                // The pause grows by 50 ms with each attempt: 50, 100, 150 and 200. None follows
                // the last attempt.
                m_Clock.advance(50u * attempt);
            }
        }
        if (answered != 0)
        {
            EXPECT_EQ(PowerDevice::STATE_VERSION_READ, device.get()->getState());
            // Two time-outs and two pauses: 6000 + 150 = 6150 ms. The third attempt adds nothing,
            // because its answer comes without the clock moving.
            EXPECT_EQ(2 * REPLY_TIMEOUT_MS + 50 + 100, m_Clock.nowMillis() - start);
            EXPECT_EQ(2u,
                      countAt(capture, 4,
                              "cannot read version from power device: Invalid version response from power "
                              "management controller. (will retry)"));
            continue;
        }
        // The failed construction throws on its own thread; get() rethrows it here.
        EXPECT_EQ("can not instantiate power device", errorOf([&] { device.get(); }));
        // Five time-outs and four pauses: 15000 + 500 = 15500 ms.
        EXPECT_EQ(5 * REPLY_TIMEOUT_MS + 50 + 100 + 150 + 200, m_Clock.nowMillis() - start);
        EXPECT_EQ(1u, countAt(capture, 5,
                              "cannot read version from power device: Invalid version response from power "
                              "management controller.. (4th and last retry)"));
        EXPECT_EQ(5u, m_Bus.sentWithId(REQUEST).size());
    }
}

TEST_F(PowerDeviceTest, TheVersionTextGivesTheModuleNumber)
{
    // The unit's hardware facts, which give the module's hardware index.
    const orv::qnx::testsupport::ScopedChannelDirectory channels;
    const TemporaryDirectory root;
    const orv::velmora::common::test::PersistenceMasterServer master(root.file("persmaster.store"), {});
    const orv::velmora::common::test::GpioServer gpio({{0, 3}, {1, 34}, {2, 0}});
    // A single letter at the end acts as a last digit, in either case: 012c gives 12 * 10 + 2 =
    // 122 and 7a gives 70. The digit stops at 9, so j and x both give 129. Two letters add no
    // digit, so 12ab stays 12. Three characters, only zeros, or a minus sign before the number
    // give no module.
    const struct
    {
        std::string text;
        uint32_t version; // 0: no module
    } cases[] = {
        {"PWRC0157", 157}, {"PC012c", 122}, {"PC012C", 122}, {"PC012j", 129}, {"PC012x", 129},
        {"PC12ab", 12},    {"  7a", 70},    {"PC1", 0},      {"0000", 0},     {"v-12", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::unique_ptr<PowerDevice> device = deviceWithVersion(c.text);
        const auto versions = device->getCurrentSwVersions();
        if (c.version == 0)
        {
            // A text without a usable number still gives a constructed device; it merely reports
            // no module.
            EXPECT_TRUE(versions.empty());
            continue;
        }
        ASSERT_EQ(1u, versions.size());
        EXPECT_EQ("powerc", versions[0].getModuleName());
        EXPECT_EQ(c.version, versions[0].getVersion());
        EXPECT_EQ(2u, versions[0].getModuleType());
        // Compared with the device's own answer, so the two must agree whatever index the hardware
        // facts lead to.
        EXPECT_EQ(device->getDeviceHwVersion(), versions[0].getHardwareIndex());
        // Asked again, the same.
        EXPECT_EQ(c.version, device->getCurrentSwVersions().at(0).getVersion());
    }
}

TEST_F(PowerDeviceTest, TheControllerTakesOnlyFirmwareAndIsAlwaysReady)
{
    std::unique_ptr<PowerDevice> device = deviceWithVersion("PWRC0110");
    FakeDownloadStatusTracker tracker;
    const CheckSumData none;
    device->runScript("/x", "/y", none, 10, tracker);
    device->fileCopy("/x", "/y", none, tracker);
    device->dirCopy("/x", "/y", none, tracker);
    device->fileDelete("/x", "/y", tracker);
    device->dirDelete("/x", "/y", tracker);
    // The one request is the version request from construction. None of the five calls above added
    // another, and none of them threw.
    EXPECT_EQ(1u, m_Bus.sentWithId(REQUEST).size());
    EXPECT_EQ(0, device->getDeviceState());
    EXPECT_FALSE(device->isExternalDevice());
    EXPECT_EQ(DownloadType::application,
              device->getDownloadType({"powerc", device->getDeviceIdentifier(), 0, 1, 2}, ""));

    // A firmware file that fails its check sends nothing to the controller.
    TemporaryDirectory files;
    // The count 07 fits the record: two address bytes, four data bytes and one checksum byte. What
    // stops the update is therefore the file's check, not the record format.
    const std::string firmware = files.write("powerc.s19", "S107BB000102030400\n");
    const CheckSumData wrong("19", {std::string(40, 'a')}, "524288", "CheckReadData", "");
    EXPECT_THROW(device->flash(firmware, "", wrong, tracker), std::runtime_error);
    EXPECT_EQ(1u, m_Bus.sentWithId(REQUEST).size());
    // The failed update leaves the device in the state it had after reading its version.
    EXPECT_EQ(PowerDevice::STATE_VERSION_READ, device->getState());
}

TEST(PowerDeviceImageTest, S1RecordsFillTheImageAndEverythingElseIsSkipped)
{
    // Bytes that no record sets stay 0xFF, so the whole image can be compared.
    Bytes expected(0x10000, 0xFF);
    expected[0xBB00] = 0x01;
    expected[0xBB01] = 0xA2;
    expected[0xBB02] = 0x03;
    expected[0x0000] = 0x7F;
    expected[0xFFFF] = 0x5A;
    // S106BB0001a20399 counts six bytes: two of address, three of data and one checksum, so 01 A2
    // 03 land at BB00 to BB02. The record ending in zz shows that the checksum digits are not
    // converted. The S0, S5 and S9 records leave no trace, and the line ends may be mixed. FFFF is
    // the last address that fits.
    const std::string text = "S00600004844521B\r\nS106BB0001a20399\r\nS10400007Fzz\nS5030002FA\n"
                             "S104FFFF5A00\nS9030000FC\n";
    EXPECT_TRUE(PowerDevice::imageFromRecords(Bytes(text.begin(), text.end())) == expected);

    // A count of 03 covers only address and checksum, and 00 not even those; both are a block of
    // no data. S107 needs twelve digits of address and data, but BB000102 has eight. Four bytes
    // from FFFE would end at 10001, past FFFF. That record and the one with 0G lack their checksum
    // digits and are still not called cut off. The byte in an error is the offset of the S, hence
    // 1 after a leading x.
    const struct
    {
        std::string text;
        std::string error;
    } refused[] = {
        {"S103BB0000", "0 Block size"},
        {"S100", "0 Block size"},
        {"S107BB000102", "S1 record at byte 0 is cut off"},
        {"xS107BB", "S1 record at byte 1 is cut off"},
        {"S107FFFE01020304", "S1 record at byte 0 runs past the image"},
        {"S107BB00010G0304", "utils::asciiHexToBin - invalid value"},
        {"S1G7BB00", "utils::asciiHexToBin - invalid value"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error,
                  errorOf([&] { PowerDevice::imageFromRecords(Bytes(c.text.begin(), c.text.end())); }));
    }
}

TEST_F(PowerDeviceTest, TheInputFileIsAtMost64KiBAndNotEmpty)
{
    std::unique_ptr<PowerDevice> device = deviceWithVersion("PWRC0110");

    TemporaryDirectory files;
    const std::string record = "S104BB10AB00\n";
    // The record takes 13 characters and line ends fill the rest, which makes the file exactly
    // 65536 bytes long, the largest size accepted.
    const std::string full = files.write("full", record + std::string(0x10000 - record.size(), '\n'));
    const Bytes image = device->readInputFile(full);
    EXPECT_EQ(0xABu, image.at(0xBB10));
    // The byte after the data keeps its fill value: the record's trailing 00 is its checksum and
    // is not written to the image.
    EXPECT_EQ(0xFFu, image.at(0xBB11));

    // One byte over the limit is already refused. The last path is the temporary directory itself,
    // which gets the same error as a missing file.
    const struct
    {
        std::string path;
        std::string error;
    } refused[] = {
        {files.write("long", std::string(0x10001, '\n')), "input file is too long"},
        {files.write("empty", ""), "input file length is 0 Byte"},
        {files.file("missing"), "invalid input file"},
        {files.getPath(), "invalid input file"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.error, errorOf([&] { device->readInputFile(c.path); }));
    }
}

// What the controller is given is the record's bytes: a record of none, one past the image, one
// longer than its file and bytes that differ from their checksums fail the update before the
// controller hears anything, under the check type that applies.
TEST_F(PowerDeviceTest, TheFirmwareIsExactlyTheBytesOfItsRecord)
{
    std::unique_ptr<PowerDevice> device = deviceWithVersion("PWRC0110");
    TemporaryDirectory files;
    const std::string image = "S104BB10AB00\n";
    const std::string path = files.write("powerc.s19", image);
    const auto record = [](const std::string& content, const char* checkType, uint64_t size)
    {
        CheckSumData sized = orv::sim::standin::test::checkRecordOf(content, checkType);
        // Replaces the size the record was made with, so that a case can claim a length that
        // differs from the content.
        sized.setFileSize(size);
        return sized;
    };
    // Has the same length as the real image and differs in one data byte, so only the checksum can
    // tell the two apart.
    const std::string changed = "S104BB10AC00\n";
    const struct
    {
        const char* name;
        CheckSumData record;
        std::string error; // the start of the update's error
    } cases[] = {
        {"a record of no bytes", CheckSumData(), "input file length is 0 Byte"},
        {"no bytes, checked", record(image, "CheckReadData", 0), "input file length is 0 Byte"},
        {"past the image", record(image, "skip", 0x10001), "input file is too long"},
        {"longer than its file", record(image, "skip", image.size() + 1), "FileReadError"},
        {"other bytes, checked while read", record(changed, "CheckReadData", image.size()), "Checksum Error"},
        {"other bytes, checked after writing", record(changed, "CheckWrittenData", image.size()),
         "Checksum Error"},
    };
    // Taken after construction, so it already includes the version request.
    const size_t sent = m_Bus.sentWithId(REQUEST).size();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeDownloadStatusTracker status("powerc");
        const std::string error = errorOf([&] { device->flash(path, "", c.record, status); });
        // rfind at position 0 gives 0 only if the error begins with the expected text. The full
        // error is printed when it does not.
        EXPECT_EQ(0u, error.rfind(c.error, 0)) << error;
    }
    EXPECT_EQ(sent, m_Bus.sentWithId(REQUEST).size());
    EXPECT_EQ(PowerDevice::STATE_VERSION_READ, device->getState());
}

// The image comes from the medium: one that is no regular file reached without a link fails
// the update before the controller hears anything, and nothing waits on it.
TEST_F(PowerDeviceTest, AnImageThatIsNoRegularFileIsRefusedBeforeTheControllerHearsOfIt)
{
    using orv::test::HostileEntry;
    std::unique_ptr<PowerDevice> device = deviceWithVersion("PWRC0110");
    TemporaryDirectory unit;
    TemporaryDirectory medium;
    // Holds a well-formed record outside the medium, so an entry that led to this file would find
    // content that can be read as an image.
    const std::string secret = unit.write("secret", "S104BB10AB00\n");
    const std::string path = medium.file("powerc.s19");
    FakeDownloadStatusTracker status("powerc");
    const size_t sent = m_Bus.sentWithId(REQUEST).size();
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        SCOPED_TRACE(HostileEntry::name(kind));
        // A kind that could not be made here is passed over rather than failed.
        if (!HostileEntry::make(kind, path, secret, unit.getPath()))
        {
            continue;
        }
        const std::string error = errorOf([&] { device->flash(path, "", CheckSumData(), status); });
        // The empty record would otherwise end in "input file length is 0 Byte". The expected text
        // therefore shows that the entry is refused before the length counts.
        EXPECT_EQ(0u, error.rfind("cannot read " + path + ": ", 0)) << error;
        // Reading the same path directly is refused too, but with its own shorter text, which does
        // not name the path.
        EXPECT_EQ("invalid input file", errorOf([&] { device->readInputFile(path); }));
    }
    EXPECT_EQ(sent, m_Bus.sentWithId(REQUEST).size());
}
