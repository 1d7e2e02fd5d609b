// The front, proximity and touch controller devices against the stand-in controller process,
// over the stand-in bus manager: whole firmware updates and the ways a controller fails them.
#include "control/api/DeviceCodes.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/cocontroller/FrontDevice.h"
#include "devices/cocontroller/ProximityControllerDevice.h"
#include "devices/cocontroller/TouchControllerDevice.h"
#include "devices/cocontroller/api/FrontControllerCommands.h"
#include "files/checksum/CheckSumData.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/cocontroller/ControllerKeys.h"
#include "sim/cocontroller/tests/CoControllerTestSupport.h"
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using orv::common::logging::LogCapture;
using orv::sim::cocontroller::test::Bytes;
using orv::sim::cocontroller::test::cipherOf;
using orv::sim::cocontroller::test::errorOf;
using orv::sim::cocontroller::test::hexRecord;
using orv::sim::cocontroller::test::TouchFirmware;
using orv::sim::cocontroller::test::touchFirmware;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::device::DownloadRetryCode;
using orv::velmora::system::swdownload::device::FrontControllerCommands;
using orv::velmora::system::swdownload::device::ProximityControllerDevice;
using orv::velmora::system::swdownload::device::TouchControllerDevice;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using Commands = FrontControllerCommands;

using orv::sim::standin::test::checkRecordOf;
using orv::sim::standin::test::hexText;

using CoControllerStandInTest = orv::sim::cocontroller::test::CoControllerStandInFixture;

// Each case runs a fresh controller and device, flashes one destination and compares the
// controller's image file with the same address range of the firmware. Default reaches the
// application, 0 the boot loader and Default#Application the legacy application.
TEST_F(CoControllerStandInTest, UpdatesOfEachAreaLandInTheControllersMemory)
{
    // The front device reports the four digits of the software switch as a plain decimal number,
    // so 0215 becomes 215.
    const struct
    {
        std::string software;
        std::string destination;
        uint32_t start;
        uint32_t end;
        std::string copied;
        uint32_t version;
    } cases[] = {
        {"0215", "Default", Commands::APPLICATION_START, Commands::APPLICATION_END, "copied application",
         215},
        {"0200", "0", Commands::BOOTLOADER_START, Commands::BOOTLOADER_END, "copied boot loader", 200},
        {"0150", "Default#Application", Commands::LEGACY_APPLICATION_START, Commands::LEGACY_APPLICATION_END,
         "copied legacy application", 150},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.destination);
        startController({"--software", c.software});
        startDevice();
        const auto modules = m_pDevice->getCurrentSwVersions();
        EXPECT_EQ(c.version, modules.at(1).getVersion());
        // False leaves the fake clock unmoved, so a healthy update has to finish without a
        // time-out having to pass.
        EXPECT_EQ("", errorOfUpdate(c.destination, false));
        expectLine("karvex-cocontroller " + c.copied);
        expectLine("karvex-cocontroller display on");
        // Firmware, image file and controller address share one offset, so the same start and end
        // cut both sides. Blank bytes that the S-record text leaves out must read as 0xFF in the
        // image too.
        EXPECT_TRUE(Bytes(m_Firmware.begin() + c.start, m_Firmware.begin() + c.end) ==
                    memory(c.start, c.end));
        // Calling back() on an empty list is undefined behaviour, so the test has to stop here if
        // no progress came.
        ASSERT_FALSE(m_Tracker.getProgress().empty());
        EXPECT_EQ(100.0, m_Tracker.getProgress().back());
        // startController builds the next ChildProgram before its assignment drops the old one, so
        // without these resets two controllers would share the bus and the image file for a while.
        m_pDevice.reset();
        m_pController.reset();
    }
    // After a boot loader target only a retry is offered; the legacy one leaves the base rule.
    startController({"--software", "0200"});
    startDevice();
    EXPECT_EQ("", errorOfUpdate("Default#Bootloader", false));
    // The whole mask is compared, so a further code offered besides retry fails the test as well.
    EXPECT_EQ(int(DownloadRetryCode::retry), m_pDevice->allowedDownloadRetryCodeMask());
    // startDevice hands the device a function that returns 0x03, so 0x92 shows that the version
    // came from the controller.
    EXPECT_EQ(0x92u, m_pDevice->getDeviceHwVersion());
    EXPECT_EQ(105u, m_pDevice->getCurrentSwVersions().at(0).getVersion());
}

TEST_F(CoControllerStandInTest, AControllerThatFailsACommandEndsTheUpdateAfterFifteenTries)
{
    // Has to exist before the update, because the number of tries shows only in the log and not in
    // the error.
    LogCapture capture;
    startController({"--fail", "0x11"});
    startDevice();
    // True moves the fake clock in steps of 3000 while the update waits, so the tries need not sit
    // out their time-outs in real time.
    EXPECT_EQ("no replay from front controller", errorOfUpdate("Default", true));
    EXPECT_TRUE(capture->contains("15. try of FrontDevice::sendMessageToFront fails!"));
    // Nothing was copied: the application area stays as it was.
    EXPECT_TRUE(Bytes(Commands::APPLICATION_END - Commands::APPLICATION_START, 0xFF) ==
                memory(Commands::APPLICATION_START, Commands::APPLICATION_END));
}

// With the stuck switch the application's version reads 0 and Default is refused, while
// Default#Application still goes through on the same device.
TEST_F(CoControllerStandInTest, AControllerStuckInItsBootLoaderTakesOnlyTheLegacyArea)
{
    startController({"--stuck"});
    startDevice();
    EXPECT_EQ(0u, m_pDevice->getCurrentSwVersions().at(1).getVersion());
    // The controller gives no hardware version here, so the device falls back on the 0x03 from the
    // function startDevice gave it.
    EXPECT_EQ(0x03u, m_pDevice->getDeviceHwVersion());
    EXPECT_EQ("unsupported operation: front flash for destination Default", errorOfUpdate("Default", false));
    EXPECT_EQ("", errorOfUpdate("Default#Application", false));
    expectLine("karvex-cocontroller copied legacy application");
}

// A controller that goes quiet after a set number of answers ends in the same error as one that
// keeps failing a command.
TEST_F(CoControllerStandInTest, AControllerThatFallsSilentEndsTheUpdate)
{
    // Three version reads, then the first erase, then nothing.
    startController({"--answer", "4"});
    startDevice();
    EXPECT_EQ("no replay from front controller", errorOfUpdate("Default", true));
    // Three reads and one erase use up the four answers, so request 5 is the first without one.
    expectLine("karvex-cocontroller silent from request 5");
}

namespace
{
const std::string PROX_KEY = orv::sim::cocontroller::PROX_KEY_TEXT;
} // namespace

// Flashes the same firmware file twice, first with good read-backs and then with a bad one at a
// single address, which has to fail the whole update.
TEST_F(CoControllerStandInTest, AProximityUpdateProgramsEveryFrameAndFailsOnABadReadBack)
{
    const std::string keyPath = m_Directory.write("prox.key", PROX_KEY);
    // Three record lengths, 16, 4 and 6 bytes. The last record ends exactly at the top of the 64
    // KiB memory: 0xFFFA + 6 = 0x10000.
    Bytes first(16), second{0xA1, 0xB2, 0xC3, 0xD4}, last{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    for (uint8_t i = 0; i < 16; ++i)
    {
        first[i] = static_cast<uint8_t>(0x40 + i);
    }
    const std::string text =
        hexRecord(0x0100, first) + hexRecord(0x0110, second) + hexRecord(0xFFFA, last) + ":00000001FF\r\n";
    // The check record is made from this cipher text and not from the plain text, because the
    // check covers the file as it is stored.
    const std::string cipherText = cipherOf(text, PROX_KEY);
    const std::string firmware = m_Directory.write("prox.bin", cipherText);

    for (const bool corrupt : {false, true})
    {
        SCOPED_TRACE(corrupt);
        // 0x110 is where the second record starts, so the first record, at 0x100 to 0x10F, lies
        // outside the bad address.
        startController(
            corrupt ? std::vector<std::string>{"--prox-software", "1222", "--prox-corrupt-read", "0x110"}
                    : std::vector<std::string>{"--prox-software", "1222"});
        auto device =
            std::make_unique<ProximityControllerDevice>("prox", keyPath, &m_Bus.m_Unit, &m_Bus.m_Serializer);
        // Unlike the front device's digits, 1222 is taken as two hex bytes: 0x12 is 18 and 0x22 is
        // 34, together 1834.
        EXPECT_EQ(1834u, device->getCurrentSwVersions().at(0).getVersion());
        FakeDownloadStatusTracker tracker;
        // The pause after flash-reset step 3 and the waits of a bad read-back run on the fake clock.
        const std::string error =
            errorOfFlash(*device, firmware, "", checkRecordOf(cipherText), tracker, 500);
        if (corrupt)
        {
            EXPECT_EQ("update failed", error);
        }
        else
        {
            EXPECT_EQ("", error);
            // One write and one read for each data record; the end record causes neither.
            expectLine("karvex-cocontroller programmed after 3 writes, 3 reads");
            const std::string memory = TemporaryDirectory::read(m_ProxMemoryPath);
            EXPECT_TRUE(first == Bytes(memory.begin() + 0x0100, memory.begin() + 0x0110));
            EXPECT_TRUE(second == Bytes(memory.begin() + 0x0110, memory.begin() + 0x0114));
            // Running to memory.end() also checks the length, since an image longer than 0x10000
            // bytes would give more than the six bytes of last.
            EXPECT_TRUE(last == Bytes(memory.begin() + 0xFFFA, memory.end()));
            EXPECT_EQ(100.0, tracker.getProgress().back());
        }
        device.reset();
        m_pController.reset();
    }
}

TEST_F(CoControllerStandInTest, ATouchUpdateSendsEveryFrameAndRepeatsOneWhoseStatusIsMissing)
{
    const std::string keyPath = m_Directory.write("touch.key", orv::sim::cocontroller::TOUCH_KEY_TEXT);
    // Three frames: 40 bytes (two blocks), 1 byte, 274 bytes (nine blocks).
    const TouchFirmware firmware = touchFirmware({40u, 1u, 274u});
    const std::string cipherText = cipherOf(firmware.m_Text, orv::sim::cocontroller::TOUCH_KEY_TEXT);
    const std::string path = m_Directory.write("touch.bin", cipherText);

    // Frames count from 1, so 2 is the frame with a single data byte.
    startController({"--touch-software", "0C22", "--touch-drop-status", "2"});
    TouchControllerDevice device("touch", keyPath, &m_Bus.m_Unit, &m_Bus.m_Serializer);
    // 0x0C is 12 and 0x22 is 34, read together as 1234.
    EXPECT_EQ(1234u, device.getCurrentSwVersions().at(0).getVersion());
    FakeDownloadStatusTracker tracker;
    // The pause before the initialisation and the wait for the missing status run on fake time.
    EXPECT_EQ("", errorOfFlash(device, path, "", checkRecordOf(cipherText), tracker, 500));
    expectLine("karvex-cocontroller touch left out the status of frame 2");
    // Still 3 although frame 2 had to be sent again: a repeat does not count as a further frame.
    expectLine("karvex-cocontroller touch programmed 3 frames");
    const std::string received = TemporaryDirectory::read(m_TouchFirmwarePath);
    // Each frame is kept as two length bytes and its data, so 42 + 3 + 276 = 321 bytes are due.
    // Comparing the size by itself prints both numbers on a mismatch, which the comparison below
    // does not.
    EXPECT_EQ(firmware.m_Frames.size(), received.size());
    EXPECT_TRUE(firmware.m_Frames == Bytes(received.begin(), received.end()));
    EXPECT_EQ(100.0, tracker.getProgress().back());
}

// An update that failed half way and is done again leaves the controller with the firmware
// once: each update starts the controller's image anew.
TEST_F(CoControllerStandInTest, ATouchUpdateDoneAgainAfterAFailureLeavesOneFirmware)
{
    const std::string keyPath = m_Directory.write("touch.key", orv::sim::cocontroller::TOUCH_KEY_TEXT);
    const TouchFirmware firmware = touchFirmware({40u, 1u, 274u});
    const std::string cipherText = cipherOf(firmware.m_Text, orv::sim::cocontroller::TOUCH_KEY_TEXT);
    const std::string path = m_Directory.write("touch.bin", cipherText);

    // The second frame's status is missing four times: more than the service repeats a frame.
    startController({"--touch-drop-status", "2", "--touch-drop-status-times", "4"});
    // Device and controller stay the same for both updates, since the second has to cope with what
    // the first left behind.
    TouchControllerDevice device("touch", keyPath, &m_Bus.m_Unit, &m_Bus.m_Serializer);
    // The order matters: the first update uses up the four missing statuses and fails, so the
    // second gets a status for each frame.
    for (const char* expected : {"update failed", ""})
    {
        SCOPED_TRACE(expected);
        FakeDownloadStatusTracker tracker;
        EXPECT_EQ(expected, errorOfFlash(device, path, "", checkRecordOf(cipherText), tracker, 500));
    }
    expectLine("karvex-cocontroller touch programmed 3 frames");
    const std::string received = TemporaryDirectory::read(m_TouchFirmwarePath);
    // Frames left over from the failed update would make this more than the 321 bytes of one
    // firmware.
    EXPECT_EQ(firmware.m_Frames.size(), received.size());
    EXPECT_TRUE(firmware.m_Frames == Bytes(received.begin(), received.end()));
}

// A firmware of more than 4096 frames fails its module with the frames' error before the
// controller hears of it.
TEST_F(CoControllerStandInTest, ATouchFirmwareOfMoreThan4096FramesIsRefused)
{
    const std::string keyPath = m_Directory.write("touch.key", orv::sim::cocontroller::TOUCH_KEY_TEXT);
    // Frames without data are enough, as the limit is on their number. 4097 is one above it, and
    // each frame adds only the four digits of its length to the text.
    const std::string cipherText = cipherOf(touchFirmware(std::vector<uint32_t>(4097, 0u)).m_Text,
                                            orv::sim::cocontroller::TOUCH_KEY_TEXT);
    const std::string path = m_Directory.write("many.bin", cipherText);
    startController({});
    TouchControllerDevice device("touch", keyPath, &m_Bus.m_Unit, &m_Bus.m_Serializer);
    FakeDownloadStatusTracker tracker;
    LogCapture capture;
    // errorOf runs the flash on this thread with nobody moving the fake clock, so the refusal has
    // to come without a wait on it. The error is a general one; the count stands in the log.
    EXPECT_EQ("unknown error", errorOf([&] { device.flash(path, "", checkRecordOf(cipherText), tracker); }));
    EXPECT_TRUE(capture->contains("Frame count 4097 above the 4096 taken."));
    EXPECT_EQ("", TemporaryDirectory::read(m_TouchFirmwarePath));
}

// Without its key file a controller takes no firmware: the module fails with an error that
// names the file, before anything is sent to the controller.
TEST_F(CoControllerStandInTest, AMissingOrShortKeyFileFailsTheUpdateByItsName)
{
    // The check record below matches these 32 bytes, so a failed check cannot be what causes the
    // error.
    const std::string firmware = m_Directory.write("firmware.bin", std::string(32, 'x'));
    const std::string missing = m_Directory.file("absent.key");
    // Eight characters, half of the 16 that cipherOf takes as a key.
    const std::string shortKey = m_Directory.write("short.key", "Qm3Vx8Rt");
    startController({});
    TouchControllerDevice touch("touch", missing, &m_Bus.m_Unit, &m_Bus.m_Serializer);
    ProximityControllerDevice prox("prox", missing, &m_Bus.m_Unit, &m_Bus.m_Serializer);
    TouchControllerDevice touchShort("touch", shortKey, &m_Bus.m_Unit, &m_Bus.m_Serializer);
    // Holding the devices by reference to their common interface lets one loop flash both kinds;
    // the three objects above have to outlive the table.
    const struct
    {
        orv::velmora::system::swdownload::device::IDefaultDownloadDevice& device;
        std::string error;
    } cases[] = {
        {touch, "key file " + missing + " is missing"},
        {prox, "key file " + missing + " is missing"},
        {touchShort, "key file " + shortKey + " cannot be used: key file is too short"},
    };
    for (const auto& c : cases)
    {
        FakeDownloadStatusTracker tracker;
        EXPECT_EQ(
            c.error,
            errorOf([&] { c.device.flash(firmware, "", checkRecordOf(std::string(32, 'x')), tracker); }));
    }
}

// The firmware comes from the medium: one that is no regular file reached without a link fails
// the module at once, before any controller hears of it, and nothing waits on it.
TEST_F(CoControllerStandInTest, AFirmwareThatIsNoRegularFileIsRefusedBeforeAnyControllerHearsOfIt)
{
    using orv::test::HostileEntry;
    // Holds the real front firmware, which matches the check record used below. A front device
    // that followed an entry to it would find contents that pass the check, so its refusal has to
    // come from the kind of entry.
    const std::string secret = m_Directory.write("unit/secret", m_FirmwareText);
    const std::string path = m_Directory.file("medium/firmware.bin");
    startController({});
    startDevice();
    // Tells a file that does not exist from an empty one, so a controller file that first appears
    // during the updates counts as a change.
    const auto contentOf = [](const std::string& file)
    { return std::filesystem::exists(file) ? TemporaryDirectory::read(file) : std::string("<none>"); };
    // Taken once the controller is ready, so that what it writes while starting is not mistaken
    // for an effect of the updates.
    const std::string front = contentOf(m_MemoryPath);
    const std::string prox = contentOf(m_ProxMemoryPath);
    const std::string received = contentOf(m_TouchFirmwarePath);
    TouchControllerDevice touch("touch",
                                m_Directory.write("touch.key", orv::sim::cocontroller::TOUCH_KEY_TEXT),
                                &m_Bus.m_Unit, &m_Bus.m_Serializer);
    ProximityControllerDevice proximity("prox", m_Directory.write("prox.key", PROX_KEY), &m_Bus.m_Unit,
                                        &m_Bus.m_Serializer);
    // The front device puts the reason in its error; the other two only say that the file can't be
    // opened and leave the reason to the log.
    const struct
    {
        const char* name;
        orv::velmora::system::swdownload::device::IDefaultDownloadDevice& device;
        std::string error; // the start of the module's error
    } devices[] = {{"front", *m_pDevice, "cannot read " + path + ": "},
                   {"touch", touch, "can't open file"},
                   {"prox", proximity, "can't open file"}};
    for (const auto& d : devices)
    {
        for (const HostileEntry::Kind kind : HostileEntry::all())
        {
            SCOPED_TRACE(std::string(d.name) + " from " + HostileEntry::name(kind));
            // A kind that make reports as not set up is skipped and does not count as a failure.
            if (!HostileEntry::make(kind, path, secret, m_Directory.file("unit")))
            {
                continue;
            }
            FakeDownloadStatusTracker tracker;
            LogCapture capture;
            // The flash runs on the test's own thread with no deadline, so a device that waited on
            // the entry would block the test here.
            const std::string error =
                errorOf([&] { d.device.flash(path, "Default", checkRecordOf(m_FirmwareText), tracker); });
            EXPECT_EQ(d.error, error.substr(0, d.error.size())) << error;
            // The reason, in the error or else in the log.
            EXPECT_TRUE(error.rfind("cannot read " + path + ": ", 0) == 0 ||
                        capture->contains("cannot read " + path + ": "));
        }
    }
    // Compared after all the updates, so a change made by one device to another controller's file
    // is noticed too.
    EXPECT_EQ(front, contentOf(m_MemoryPath));
    EXPECT_EQ(prox, contentOf(m_ProxMemoryPath));
    EXPECT_EQ(received, contentOf(m_TouchFirmwarePath));
}
