#include "devices/local/BluetoothDevice.h"

#include "control/api/DeviceCodes.h"
#include "control/api/progress/ProgressRange.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/BluetoothUpdater.h"
#include "files/checksum/CheckSumData.h"
#include "platform/common/dispatch/TimerEvent.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/time/FakeClock.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/ScopedUmask.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

using orv::test::ChildProgram;
using orv::test::HostileEntry;
using orv::test::ScopedUmask;
using orv::test::Tampering;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::device::BluetoothDevice;
using orv::velmora::system::swdownload::device::BluetoothUpdater;
using orv::velmora::system::swdownload::device::DeviceState;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::progress::ProgressRange;
using orv::velmora::system::swdownload::progress::ZuruAbortedException;

namespace
{

constexpr const char* FIRMWARE = "bt-firmware-image";
// The thread a flash runs on beside the test, as download control's update thread would.
constexpr const char* FLASH_THREAD = "test.flash";
// Ten seconds for an answer other than StartAdapter's: the unit's own value, written here so
// that a change of it fails.
constexpr uint64_t ANSWER_TIMEOUT_MS = 10000;

class BluetoothDeviceTest : public ::testing::Test
{
protected:
    /// Starts the stand-in adapter with the switches; the device connects to it.
    void startAdapter(const std::vector<std::string>& arguments = {})
    {
        m_pDevice.reset();
        m_pAdapter.reset();
        m_pAdapter = std::make_unique<ChildProgram>(
            ChildProgram::builtProgram("sim/wireless/karvex-wireless"), arguments);
        std::string line;
        ASSERT_TRUE(m_pAdapter->readLine(line));
        ASSERT_EQ("karvex-wireless ready: orv.velmora.swdownload.wirelessadapter", line);
        m_pDevice = std::make_unique<BluetoothDevice>("bluetooth");
    }

    /// The next request the adapter received, as it prints it.
    std::string nextRequest()
    {
        std::string line;
        return m_pAdapter->readLine(line) ? line : "(none)";
    }

    std::string firmwarePath() { return m_Files.getPath() + "/" + FIRMWARE; }

    /// Writes the firmware file and returns the checksum record of its content.
    CheckSumData firmware(const std::string& content = "bluetooth firmware payload")
    {
        m_Files.write(FIRMWARE, content);
        return orv::sim::standin::test::checkRecordOf(content);
    }

    /// Runs a flash on FLASH_THREAD.
    std::future<void> flashAsync(const CheckSumData& record, FakeDownloadStatusTracker& status)
    {
        return orv::test::asyncNamed(FLASH_THREAD, [this, record, &status]
                                     { m_pDevice->flash(firmwarePath(), "", record, status); });
    }

    static std::string failureOf(std::future<void>& flash)
    {
        try
        {
            flash.get();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "";
    }

    orv::common::time::FakeClock m_Clock;
    orv::qnx::testsupport::ScopedChannelDirectory m_Channels;
    orv::test::TemporaryDirectory m_Files;
    orv::common::logging::LogCapture m_Log;
    std::unique_ptr<ChildProgram> m_pAdapter;
    std::unique_ptr<BluetoothDevice> m_pDevice;
};

TEST_F(BluetoothDeviceTest, WithoutTheAdapterTheDeviceIsNotCreated)
{
    try
    {
        BluetoothDevice device("bluetooth");
        FAIL() << "created without an adapter";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ("connect WirelessAdapter failed", e.what());
    }
    EXPECT_TRUE(m_Log->contains(
        "Could not obtain connection orv.velmora.swdownload.wirelessadapter for Receiver, start=0"));
}

TEST_F(BluetoothDeviceTest, ModuleStateAndFirmwareVersionComeFromTestModule)
{
    struct Case
    {
        std::vector<std::string> m_Arguments;
        int m_State;
        uint32_t m_Version;
    };
    const Case cases[] = {
        {{"--firmware", "0xA123"}, DeviceState::ready, 1123},
        {{"--firmware", "0x1234"}, DeviceState::ready, 14660},
        {{"--module", "not_ready"}, DeviceState::not_ready, 0},
        {{"--error", "206"}, DeviceState::not_ready, 0},
        {{"--module", "waiting"}, DeviceState::waiting_for_update, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Arguments[0] + " " + c.m_Arguments[1]);
        startAdapter(c.m_Arguments);
        ASSERT_EQ(0u, m_pDevice->getCurrentSwVersions().at(0).getVersion());
        EXPECT_EQ(c.m_State, m_pDevice->getDeviceState());
        EXPECT_EQ("request 206 4", nextRequest());
        const auto modules = m_pDevice->getCurrentSwVersions();
        ASSERT_EQ(1u, modules.size());
        EXPECT_EQ("btfirmware", modules[0].getModuleName());
        EXPECT_EQ(c.m_Version, modules[0].getVersion());
        EXPECT_EQ(2u, modules[0].getModuleType());
    }
    EXPECT_TRUE(m_Log->contains(
        "BluetoothUpdater::getFirmwareVersion: no successfully getDeviceState before, return 0"));
}

TEST(BluetoothUpdaterTest, FirmwareWordsBecomeServiceNumbers)
{
    const std::pair<uint16_t, uint32_t> cases[] = {{0xA000, 1000},  {0xA123, 1123},  {0xF999, 6999},
                                                   {0x9999, 49321}, {0xA1B2, 51394}, {0x1234, 14660}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.second, BluetoothUpdater::toUpdaterFirmwareVersion(c.first)) << std::hex << c.first;
    }
}

TEST_F(BluetoothDeviceTest, FirmwareUpdateRunsThroughTheAdapter)
{
    startAdapter({"--progress", "0,50,100"});
    const CheckSumData record = firmware();
    FakeDownloadStatusTracker status("btfirmware");
    m_pDevice->flash(firmwarePath(), "unused", record, status);

    EXPECT_EQ("request 400 24 custom=0", nextRequest());
    EXPECT_EQ("request 203 260 path=" + BluetoothDevice::getFirmwareCopyPath(), nextRequest());
    EXPECT_EQ("request 401 12 aborted=0", nextRequest());
    // The checksum read fills 0 to 10 percent, the adapter's progress 10 to 100.
    const std::vector<double>& progress = status.getProgress();
    ASSERT_GE(progress.size(), 4u);
    EXPECT_DOUBLE_EQ(10.0, progress[progress.size() - 4]);
    EXPECT_DOUBLE_EQ(10.0, progress[progress.size() - 3]);
    EXPECT_DOUBLE_EQ(55.0, progress[progress.size() - 2]);
    EXPECT_DOUBLE_EQ(100.0, progress.back());
    EXPECT_TRUE(m_Log->contains(
        "BluetoothUpdater::TestModuleInd: module_ok=1, firmware=0xa123, m_UpdateState=update"));

    // The option flag of the device becomes the custom-update flag.
    m_pDevice->setDeviceOption(true);
    m_pDevice->flash(firmwarePath(), "", record, status);
    EXPECT_EQ("request 400 24 custom=1", nextRequest());
}

TEST_F(BluetoothDeviceTest, AnswersArriveInEverySizeClass)
{
    const CheckSumData record = firmware();
    for (const char* size : {"64", "65", "768", "769", "16384"})
    {
        SCOPED_TRACE(size);
        startAdapter({"--answer-size", size});
        EXPECT_EQ(DeviceState::ready, m_pDevice->getDeviceState());
        FakeDownloadStatusTracker status;
        m_pDevice->flash(firmwarePath(), "", record, status);
        EXPECT_DOUBLE_EQ(55.0, status.getProgress().back()); // the progress push of 50 came through
    }
}

TEST_F(BluetoothDeviceTest, WriteResultsAreRetriedOnlyForSyncFlashAndCrcErrors)
{
    struct Case
    {
        const char* m_Results;
        int m_Writes;
        bool m_Ok;
    };
    const Case cases[] = {
        {"6,6,6", 3, false}, {"5,0", 2, true}, {"7,5,0", 3, true}, {"3", 1, false}, {"0", 1, true}};
    const CheckSumData record = firmware();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Results);
        startAdapter({"--write-results", c.m_Results});
        FakeDownloadStatusTracker status;
        std::string failure;
        try
        {
            m_pDevice->flash(firmwarePath(), "", record, status);
        }
        catch (const std::runtime_error& e)
        {
            failure = e.what();
        }
        EXPECT_EQ(c.m_Ok ? "" : "bluetooth firmware update failed", failure);
        EXPECT_EQ("request 400 24 custom=0", nextRequest());
        for (int i = 0; i < c.m_Writes; ++i)
        {
            EXPECT_EQ("request 203 260 path=" + BluetoothDevice::getFirmwareCopyPath(), nextRequest());
        }
        EXPECT_EQ("request 401 12 aborted=0", nextRequest());
    }
}

TEST_F(BluetoothDeviceTest, FailuresBeforeTheUpdateSendNothingOrNoStop)
{
    startAdapter({"--start-result", "0"});
    FakeDownloadStatusTracker status;
    try
    {
        m_pDevice->flash(firmwarePath(), "", CheckSumData(), status);
        FAIL() << "flash of a missing file succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ("firmware file '" + firmwarePath() + "' not found", std::string(e.what()));
    }

    // A firmware that is no regular file of the medium: neither its size nor its bytes are
    // read, and the adapter is never handed its path.
    TemporaryDirectory unit;
    const std::string secret = unit.write("secret", "bluetooth firmware payload");
    const CheckSumData ofTheSecret = firmware();
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        SCOPED_TRACE(HostileEntry::name(kind));
        if (!HostileEntry::make(kind, firmwarePath(), secret, unit.getPath()))
        {
            continue;
        }
        try
        {
            m_pDevice->flash(firmwarePath(), "", ofTheSecret, status);
            FAIL() << "flash of a hostile file succeeded";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(0u, std::string(e.what()).rfind("cannot read " + firmwarePath() + ": ", 0)) << e.what();
        }
    }
    std::filesystem::remove(firmwarePath());

    CheckSumData record = firmware();
    m_Files.write(FIRMWARE, "bluetooth firmware pAyload");
    EXPECT_THROW(m_pDevice->flash(firmwarePath(), "", record, status), std::exception);

    // A start refused by the adapter ends the update without a stop request.
    record = firmware();
    try
    {
        m_pDevice->flash(firmwarePath(), "", record, status);
        FAIL() << "flash succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ("bluetooth firmware update failed", e.what());
    }
    EXPECT_EQ("request 400 24 custom=0", nextRequest());
    EXPECT_EQ(DeviceState::ready, m_pDevice->getDeviceState());
    EXPECT_EQ("request 206 4", nextRequest());
}

// The adapter is named the service's copy of the firmware: a medium path of any length does.
// A path that does not fit the WriteFirmware request is refused by the updater before the
// adapter hears anything.
TEST_F(BluetoothDeviceTest, PathTooLongForTheWriteRequestSendsNothing)
{
    startAdapter();
    const std::string content = "bluetooth firmware payload";
    const std::string name(240, 'f');
    const std::string path = m_Files.write(name, content);
    ASSERT_GT(path.size(), 255u);
    FakeDownloadStatusTracker status;
    m_pDevice->flash(path, "", orv::sim::standin::test::checkRecordOf(content), status);
    EXPECT_EQ("request 400 24 custom=0", nextRequest());
    EXPECT_EQ("request 203 260 path=" + BluetoothDevice::getFirmwareCopyPath(), nextRequest());
    EXPECT_EQ("request 401 12 aborted=0", nextRequest());

    m_pDevice.reset();
    orv::common::logging::Logger logger("orv.system.zuru.device");
    BluetoothUpdater updater(logger);
    EXPECT_FALSE(updater.updateFirmware(nullptr, ProgressRange(0.0, 1.0), path, false));
    EXPECT_EQ(DeviceState::ready, updater.getDeviceState());
    EXPECT_EQ("request 206 4", nextRequest()); // the first request that reached the adapter
}

// Whatever the medium file becomes, a tail after the signed firmware, the file rewritten once
// it was checked or another renamed over it, the module takes the signed firmware alone; a
// file that differs before its check fails the update before the adapter is named anything.
// The adapter's copy is gone once the update ended.
TEST_F(BluetoothDeviceTest, TheModuleTakesExactlyTheSignedFirmwareWhateverTheFileBecomes)
{
    const std::string memory = m_Files.file("module.memory");
    startAdapter({"--memory", memory});
    const std::string signedFirmware = std::string("BTFW\xA1\x24", 6) + std::string(3000, 'f');
    const std::string foreign = std::string("BTFW\xB9\x99", 6) + "foreign";
    // What an update cut short might have left at the copy's name is replaced, not written through.
    const std::string unitFile = m_Files.write("unit-file", "kept");
    std::filesystem::create_directories(BluetoothDevice::FIRMWARE_COPY_DIR);
    std::filesystem::create_symlink(unitFile, BluetoothDevice::getFirmwareCopyPath());
    struct Case
    {
        std::optional<Tampering> before; // done to the file before the flash
        std::optional<Tampering> after;  // done at the first progress, once the file was checked
        bool taken;
    };
    const Case cases[] = {
        {Tampering::Tail, std::nullopt, true},
        {std::nullopt, Tampering::InPlace, true},
        {std::nullopt, Tampering::Renamed, true},
        {Tampering::InPlace, std::nullopt, false},
    };
    for (const Case& c : cases)
    {
        const Tampering how = c.before ? *c.before : *c.after;
        SCOPED_TRACE(std::string(c.before ? "before: " : "after the check: ") + orv::test::nameOf(how));
        const CheckSumData record = firmware(signedFirmware);
        m_Files.write("module.memory", "the module's old firmware");
        const auto change = [&] {
            orv::test::tamper(firmwarePath(), how,
                              how == Tampering::Renamed ? foreign + signedFirmware : foreign);
        };
        if (c.before)
        {
            change();
        }
        FakeDownloadStatusTracker status;
        bool changed = false;
        status.setProgressHook(
            [&](double)
            {
                if (c.after && !changed)
                {
                    changed = true;
                    change();
                }
            });
        std::string error;
        try
        {
            m_pDevice->flash(firmwarePath(), "", record, status);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        EXPECT_EQ(c.after.has_value(), changed);
        EXPECT_FALSE(std::filesystem::exists(BluetoothDevice::getFirmwareCopyPath()));
        if (c.taken)
        {
            EXPECT_EQ("", error);
            EXPECT_TRUE(TemporaryDirectory::read(memory) == signedFirmware) << "the module took other bytes";
            EXPECT_EQ("request 400 24 custom=0", nextRequest());
            EXPECT_EQ("request 203 260 path=" + BluetoothDevice::getFirmwareCopyPath(), nextRequest());
            EXPECT_EQ("request 401 12 aborted=0", nextRequest());
        }
        else
        {
            EXPECT_EQ(0u, error.rfind("Checksum Error", 0)) << error;
            EXPECT_EQ("the module's old firmware", TemporaryDirectory::read(memory));
        }
    }
    EXPECT_EQ("kept", TemporaryDirectory::read(unitFile));
    // Nothing more reached the adapter: its next request is this one.
    EXPECT_EQ(DeviceState::ready, m_pDevice->getDeviceState());
    EXPECT_EQ("request 206 4", nextRequest());
}

// The adapter may run as another user: the copy it is named is readable by all and writable by
// none but the service, whatever the service's umask.
TEST_F(BluetoothDeviceTest, TheAdaptersCopyIsReadableByAllWhateverTheUmask)
{
    startAdapter();
    const CheckSumData record = firmware();
    std::filesystem::remove_all(BluetoothDevice::FIRMWARE_COPY_DIR); // made under the umask below
    const ScopedUmask umask(077);
    FakeDownloadStatusTracker status;
    std::optional<mode_t> mode; // of the copy, first seen while the update runs
    status.setProgressHook(
        [&](double)
        {
            struct stat info = {};
            if (!mode && ::lstat(BluetoothDevice::getFirmwareCopyPath().c_str(), &info) == 0)
            {
                mode = info.st_mode;
            }
        });
    m_pDevice->flash(firmwarePath(), "", record, status);
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(S_IFREG | 0644u, *mode);
    struct stat folder = {};
    ASSERT_EQ(0, ::stat(BluetoothDevice::FIRMWARE_COPY_DIR, &folder));
    EXPECT_EQ(S_IFDIR | 0755u, folder.st_mode);
    EXPECT_EQ("request 400 24 custom=0", nextRequest());
    EXPECT_EQ("request 203 260 path=" + BluetoothDevice::getFirmwareCopyPath(), nextRequest());
}

TEST_F(BluetoothDeviceTest, StateAskedDuringAnUpdateWaitsForItsEnd)
{
    startAdapter({"--silent", "203"});
    FakeDownloadStatusTracker status;
    auto flash = flashAsync(firmware(), status);
    EXPECT_EQ("request 400 24 custom=0", nextRequest());
    EXPECT_EQ("request 203 260 path=" + BluetoothDevice::getFirmwareCopyPath(), nextRequest());
    auto state = std::async(std::launch::async, [this] { return m_pDevice->getDeviceState(); });
    // The write times out: the update fails.
    EXPECT_EQ("", orv::test::timeOutAt(m_Clock, orv::common::dispatch::TimerEvent::THREAD_NAME,
                                       m_Clock.nowMillis(), ANSWER_TIMEOUT_MS,
                                       [&flash] { return orv::test::isReady(flash); }));
    EXPECT_EQ("bluetooth firmware update failed", failureOf(flash));
    EXPECT_EQ(DeviceState::ready, state.get());
    EXPECT_EQ("request 206 4", nextRequest());
}

TEST_F(BluetoothDeviceTest, SilentAdapterEndsTestModuleAfterTenSeconds)
{
    startAdapter({"--silent", "206"});
    auto state = std::async(std::launch::async, [this] { return m_pDevice->getDeviceState(); });
    EXPECT_EQ("request 206 4", nextRequest());
    EXPECT_EQ("", orv::test::timeOutAt(m_Clock, orv::common::dispatch::TimerEvent::THREAD_NAME,
                                       m_Clock.nowMillis(), ANSWER_TIMEOUT_MS,
                                       [&state] { return orv::test::isReady(state); }));
    EXPECT_EQ(DeviceState::not_ready, state.get());
    EXPECT_TRUE(
        m_Log->contains("BluetoothUpdater::consumeTimer: id=30 (wladapter_timeout), m_UpdateState=empty"));

    // The device stays usable: an update still runs.
    FakeDownloadStatusTracker status;
    m_pDevice->flash(firmwarePath(), "", firmware(), status);
    EXPECT_EQ("request 400 24 custom=0", nextRequest());
}

// An indication that comes after an update has ended moves nothing: the time-out of the state
// question still runs and ends it.
TEST_F(BluetoothDeviceTest, IndicationAfterAnUpdateLeavesTheStateQuestionItsTimeOut)
{
    startAdapter({"--silent", "206", "--indicate", "206"});
    FakeDownloadStatusTracker status;
    m_pDevice->flash(firmwarePath(), "", firmware(), status);
    EXPECT_EQ("request 400 24 custom=0", nextRequest());
    EXPECT_EQ("request 203 260 path=" + BluetoothDevice::getFirmwareCopyPath(), nextRequest());
    EXPECT_EQ("request 401 12 aborted=0", nextRequest());
    auto state = std::async(std::launch::async, [this] { return m_pDevice->getDeviceState(); });
    EXPECT_EQ("request 206 4", nextRequest());
    EXPECT_TRUE(orv::test::eventually(
        [this]
        { return m_Log->contains("BluetoothUpdater::UpdateProgress: progress=50, m_UpdateState=empty"); }));
    EXPECT_TRUE(m_Clock.waitForWaiters(2)); // the answer's time-out and the caller's limit
    m_Clock.advance(10000);
    EXPECT_EQ(std::future_status::ready, state.wait_for(std::chrono::seconds(10)));
    m_Clock.advance(10000); // a cancelled time-out leaves the caller to its own limit
    EXPECT_EQ(DeviceState::not_ready, state.get());
    EXPECT_TRUE(
        m_Log->contains("BluetoothUpdater::consumeTimer: id=30 (wladapter_timeout), m_UpdateState=empty"));
}

// Progress ends the write's ten-second time-out, but an adapter that then stays silent for two
// minutes ends the update as failed instead of holding it for ever.
TEST_F(BluetoothDeviceTest, SilenceAfterProgressEndsTheUpdateAfterTwoMinutes)
{
    startAdapter({"--silent", "203", "--indicate", "203"});
    FakeDownloadStatusTracker status;
    auto flash = flashAsync(firmware(), status);
    EXPECT_EQ("request 400 24 custom=0", nextRequest());
    EXPECT_EQ("request 203 260 path=" + BluetoothDevice::getFirmwareCopyPath(), nextRequest());
    EXPECT_TRUE(orv::test::eventually(
        [this]
        { return m_Log->contains("BluetoothUpdater::UpdateProgress: progress=50, m_UpdateState=update"); }));
    // The progress armed the silence limit on the timer thread, fake time standing where it began.
    // Two minutes: the unit's own value, written here so that a change of it fails.
    constexpr uint64_t PROGRESS_SILENCE_MS = 120000;
    EXPECT_EQ("", orv::test::timeOutAt(m_Clock, orv::common::dispatch::TimerEvent::THREAD_NAME,
                                       m_Clock.nowMillis(), PROGRESS_SILENCE_MS,
                                       [&flash] { return orv::test::isReady(flash); }));
    EXPECT_EQ("bluetooth firmware update failed", failureOf(flash));
}

// The adapter has gone: whether the answer's time-out is ever armed depends on how the request's
// send ends, but the state question ends within its own limit all the same.
TEST_F(BluetoothDeviceTest, StateQuestionToAGoneAdapterEndsWithinItsLimit)
{
    startAdapter();
    m_pAdapter->terminate();
    EXPECT_EQ(0, m_pAdapter->wait());
    auto state = std::async(std::launch::async, [this] { return m_pDevice->getDeviceState(); });
    EXPECT_TRUE(m_Clock.waitForWaiters(1));
    m_Clock.advance(20000);
    ASSERT_EQ(std::future_status::ready, state.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(DeviceState::not_ready, state.get());
}

TEST_F(BluetoothDeviceTest, SilentStartEndsTheUpdateAfterFortySeconds)
{
    startAdapter({"--silent", "400"});
    FakeDownloadStatusTracker status;
    const CheckSumData record = firmware();
    auto flash = flashAsync(record, status);
    EXPECT_EQ("request 400 24 custom=0", nextRequest());
    // Forty seconds: the unit's own value, written here so that a change of it fails.
    constexpr uint64_t START_ADAPTER_TIMEOUT_MS = 40000;
    EXPECT_EQ("", orv::test::timeOutAt(m_Clock, orv::common::dispatch::TimerEvent::THREAD_NAME,
                                       m_Clock.nowMillis(), START_ADAPTER_TIMEOUT_MS,
                                       [&flash] { return orv::test::isReady(flash); }));
    EXPECT_EQ("bluetooth firmware update failed", failureOf(flash));
    EXPECT_EQ(DeviceState::ready, m_pDevice->getDeviceState());
    EXPECT_EQ("request 206 4", nextRequest());
}

TEST_F(BluetoothDeviceTest, MalformedMessagesAreDroppedAndTheDeviceGoesOn)
{
    startAdapter({"--garbage"});
    EXPECT_EQ(DeviceState::ready, m_pDevice->getDeviceState());
    FakeDownloadStatusTracker status;
    m_pDevice->flash(firmwarePath(), "", firmware(), status);
    EXPECT_EQ(1123u, m_pDevice->getCurrentSwVersions().at(0).getVersion());
    EXPECT_TRUE(
        m_Log->contains("BluetoothUpdater::processWirelessAdapterResponse: dropped a response of 5 bytes"));
    EXPECT_TRUE(
        m_Log->contains("BluetoothUpdater::processWirelessAdapterResponse: unhandled response.id=999"));
}

TEST_F(BluetoothDeviceTest, ShortAnswerIsDroppedAndTheTimeOutStillEndsTheJob)
{
    startAdapter({"--short", "206"});
    auto state = std::async(std::launch::async, [this] { return m_pDevice->getDeviceState(); });
    EXPECT_EQ("request 206 4", nextRequest());
    ASSERT_TRUE(orv::test::eventually(
        [this] { return m_Log->contains("dropped a response of 4 bytes, response.id=206"); }));
    // The time-out still runs.
    EXPECT_EQ("", orv::test::timeOutAt(m_Clock, orv::common::dispatch::TimerEvent::THREAD_NAME,
                                       m_Clock.nowMillis(), ANSWER_TIMEOUT_MS,
                                       [&state] { return orv::test::isReady(state); }));
    EXPECT_EQ(DeviceState::not_ready, state.get());
}

TEST_F(BluetoothDeviceTest, LateAnswerAfterItsTimeOutIsDropped)
{
    // The adapter answers StartAdapter only after the service gave up on it, with the next
    // request's answer: the answer must not start a firmware write nobody waits for.
    startAdapter({"--late", "400"});
    FakeDownloadStatusTracker status;
    auto flash = flashAsync(firmware(), status);
    EXPECT_EQ("request 400 24 custom=0", nextRequest());
    // Forty seconds: the unit's own value, written here so that a change of it fails.
    constexpr uint64_t START_ADAPTER_TIMEOUT_MS = 40000;
    EXPECT_EQ("", orv::test::timeOutAt(m_Clock, orv::common::dispatch::TimerEvent::THREAD_NAME,
                                       m_Clock.nowMillis(), START_ADAPTER_TIMEOUT_MS,
                                       [&flash] { return orv::test::isReady(flash); }));
    EXPECT_EQ("bluetooth firmware update failed", failureOf(flash));
    // The state question carries the late answer before its own; the next request after it
    // shows that no write went out in between.
    EXPECT_EQ(DeviceState::ready, m_pDevice->getDeviceState());
    EXPECT_EQ("request 206 4", nextRequest());
    EXPECT_TRUE(m_Log->contains("no pending request for response.id=400 (ARQT_MC_StartAdapter), dropped"));
    EXPECT_EQ(DeviceState::ready, m_pDevice->getDeviceState());
    EXPECT_EQ("request 206 4", nextRequest());
}

TEST_F(BluetoothDeviceTest, AbortDuringTheUpdateStopsTheAdapter)
{
    struct Case
    {
        std::vector<std::string> m_Arguments;
        const char* m_Line;
    };
    const Case cases[] = {{{"--silent", "203"}, "stop request was acknowledged"},
                          {{"--silent", "203", "--silent", "401"}, "stop request was not acknowledged"}};
    // The caller looks for the abort every second and waits three seconds for the stop's
    // acknowledgement: the unit's own values, written here so that a change of them fails.
    constexpr uint64_t ABORT_POLL_MS = 1000;
    constexpr uint64_t STOP_ACKNOWLEDGE_MS = 3000;
    const CheckSumData record = firmware();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Line);
        startAdapter(c.m_Arguments);
        m_Log->clear();
        FakeDownloadStatusTracker status;
        status.abortAfterQueries(1); // the question after the checksum read
        auto flash = flashAsync(record, status);
        EXPECT_EQ("request 400 24 custom=0", nextRequest());
        EXPECT_EQ("request 203 260 path=" + BluetoothDevice::getFirmwareCopyPath(), nextRequest());
        ASSERT_TRUE(m_Clock.waitForWaiters(2)); // the caller's slice and the write's time-out
        EXPECT_EQ("", orv::test::timeOutAt(
                          m_Clock, FLASH_THREAD, m_Clock.nowMillis(), ABORT_POLL_MS,
                          [this] { return m_Log->contains("send request.id=ARQT_MC_StopAdapter"); }));
        EXPECT_EQ("request 401 12 aborted=1", nextRequest());
        if (std::string(c.m_Line).find("not") != std::string::npos)
        {
            EXPECT_EQ("",
                      orv::test::timeOutAt(m_Clock, FLASH_THREAD, m_Clock.nowMillis(), STOP_ACKNOWLEDGE_MS,
                                           [&flash] { return orv::test::isReady(flash); }));
        }
        EXPECT_EQ("Download was aborted", failureOf(flash));
        EXPECT_TRUE(m_Log->contains(std::string("BluetoothUpdater::updateFirmware: ") + c.m_Line));
    }

    // The unanswered stop's own time-out ends its job later; the next job throws that
    // release away before it waits. Its timer is armed by the updater's thread once the stop
    // went out, which may be after the move above, so time moves on in steps, each once the
    // timers' thread waits again, until it fires (at most 10 s after the 3 s of the
    // acknowledgement).
    const auto fired = [this] { return m_Log->contains("BluetoothUpdater::consumeTimer: id=30"); };
    int steps = 0;
    ASSERT_TRUE(orv::test::eventually(
        [&]
        {
            if (!fired() && steps < 10 &&
                m_Clock.waitForWaiter(orv::common::dispatch::TimerEvent::THREAD_NAME, 10))
            {
                ++steps;
                m_Clock.advance(1000);
            }
            return fired();
        }));
    EXPECT_EQ(DeviceState::ready, m_pDevice->getDeviceState());
    EXPECT_TRUE(m_Log->contains(
        "BluetoothUpdater::getDeviceState: first release 1-time signaled m_FinishedJobSem semaphore"));
}

TEST_F(BluetoothDeviceTest, DefaultAnswersOfTheDevice)
{
    startAdapter();
    // A device made again, as after a restart of the service, finds the adapter as before.
    m_pDevice = std::make_unique<BluetoothDevice>("bluetooth");
    EXPECT_EQ(DeviceState::ready, m_pDevice->getDeviceState());
    EXPECT_EQ("bluetooth", m_pDevice->getDeviceIdentifier().getName());
    EXPECT_EQ(1u, m_pDevice->getDeviceHwVersion());
    EXPECT_FALSE(m_pDevice->isExternalDevice());
    EXPECT_EQ(4, m_pDevice->defaultDownloadRetryCode(2));
    EXPECT_EQ(16, m_pDevice->defaultDownloadRetryCode(3));
    EXPECT_EQ(44, m_pDevice->allowedDownloadRetryCodeMask());
    EXPECT_TRUE(m_Log->contains(
        "BluetoothDevice::allowedDownloadRetryCodeMask: retry_code=0x2c (retry,skip_module,skip_all)"));
}

} // namespace
