// What the front, touch and proximity controllers are given is exactly the signed bytes of
// their firmware file, read once: a file changed on the medium once its check has read it (a
// tail appended, rewritten in place, another file renamed over it) changes nothing they get;
// one changed before its check fails the module and leaves the controller as it was.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/cocontroller/FrontDevice.h"
#include "devices/cocontroller/ProximityControllerDevice.h"
#include "devices/cocontroller/TouchControllerDevice.h"
#include "devices/cocontroller/api/FrontControllerCommands.h"
#include "files/checksum/CheckSumData.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/cocontroller/ControllerKeys.h"
#include "sim/cocontroller/tests/CoControllerTestSupport.h"
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using orv::sim::cocontroller::test::Bytes;
using orv::sim::cocontroller::test::cipherOf;
using orv::sim::cocontroller::test::CoControllerStandInFixture;
using orv::sim::cocontroller::test::errorOf;
using orv::sim::cocontroller::test::hexRecord;
using orv::sim::cocontroller::test::TouchFirmware;
using orv::sim::cocontroller::test::touchFirmware;
using orv::sim::standin::test::checkRecordOf;
using orv::sim::standin::test::sRecordsOf;
using orv::test::ALL_TAMPERINGS;
using orv::test::nameOf;
using orv::test::tamper;
using orv::test::Tampering;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::device::FrontDevice;
using orv::velmora::system::swdownload::device::IDefaultDownloadDevice;
using orv::velmora::system::swdownload::device::ProximityControllerDevice;
using orv::velmora::system::swdownload::device::TouchControllerDevice;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using Commands = orv::velmora::system::swdownload::device::FrontControllerCommands;

namespace
{
enum class Moment
{
    AfterTheCheck,
    BeforeTheCheck
};

const char* const CHECK_TYPES[] = {"CheckReadData", "CheckWrittenData"};

// The module goes through when the file was changed after its check, or before it only by a
// tail, which is never read; otherwise the check fails it.
bool passes(Tampering how, Moment when)
{
    return when == Moment::AfterTheCheck || how == Tampering::Tail;
}

/**
 * Changes the file at path the first time the update reports progress above 0: the end of the
 * check, before the firmware is parsed, deciphered or sent. Returns whether it was done.
 */
std::shared_ptr<bool> tamperAfterTheCheck(FakeDownloadStatusTracker& tracker, const std::string& path,
                                          Tampering how, const std::string& bytes)
{
    auto done = std::make_shared<bool>(false);
    tracker.setProgressHook(
        [=](double percent)
        {
            if (percent > 0.0 && !*done)
            {
                *done = true;
                tamper(path, how, bytes);
            }
        });
    return done;
}

std::string caseName(Tampering how, Moment when, const std::string& checkType)
{
    return std::string(nameOf(how)) +
           (when == Moment::AfterTheCheck ? "_AfterTheCheck_" : "_BeforeTheCheck_") + checkType;
}

const auto MOMENTS = ::testing::Values(Moment::AfterTheCheck, Moment::BeforeTheCheck);
} // namespace

// The front-panel controller: S-record text whose appended or rewritten records would put
// DE AD BE EF at 0xBE10, where the signed application holds other bytes.
class FrontTamperingTest : public CoControllerStandInFixture,
                           public ::testing::WithParamInterface<std::tuple<Tampering, Moment, const char*>>
{
};

TEST_P(FrontTamperingTest, TheControllerHoldsTheSignedApplicationOrKeepsItsOwn)
{
    const auto [how, when, checkType] = GetParam();
    Bytes evil = m_Firmware;
    const Bytes planted{0xDE, 0xAD, 0xBE, 0xEF};
    std::copy(planted.begin(), planted.end(), evil.begin() + 0xBE10);
    ASSERT_FALSE(std::equal(planted.begin(), planted.end(), m_Firmware.begin() + 0xBE10));
    const std::string evilText = sRecordsOf(evil, [](uint32_t, bool blank) { return !blank; });
    // Rewritten in place, the evil text covers the signed one whole.
    ASSERT_EQ(m_FirmwareText.size(), evilText.size());
    const std::string bytes = how == Tampering::Tail ? "S107BE10DEADBEEFF2\r\n" : evilText;

    // The controller's memory before: another firmware everywhere.
    const std::string before(Commands::MEMORY_SIZE, '\x5A');
    m_Directory.write("front.img", before);
    startController({"--software", "0215"});
    startDevice();
    if (when == Moment::BeforeTheCheck)
    {
        tamper(m_FirmwarePath, how, bytes);
    }
    const std::shared_ptr<bool> tampered =
        when == Moment::AfterTheCheck ? tamperAfterTheCheck(m_Tracker, m_FirmwarePath, how, bytes) : nullptr;

    const std::string error = errorOf(
        [&] {
            m_pDevice->flash(m_FirmwarePath, "Default", checkRecordOf(m_FirmwareText, checkType), m_Tracker);
        });
    if (tampered)
    {
        EXPECT_TRUE(*tampered);
    }
    std::string expected = before;
    if (passes(how, when))
    {
        EXPECT_EQ("", error);
        expectLine("karvex-cocontroller copied application");
        std::copy(m_Firmware.begin() + Commands::APPLICATION_START,
                  m_Firmware.begin() + Commands::APPLICATION_END,
                  expected.begin() + Commands::APPLICATION_START);
    }
    else
    {
        EXPECT_EQ(0u, error.rfind("Checksum Error", 0)) << error;
    }
    EXPECT_TRUE(expected == TemporaryDirectory::read(m_MemoryPath));
}

INSTANTIATE_TEST_SUITE_P(
    Front, FrontTamperingTest,
    ::testing::Combine(::testing::ValuesIn(ALL_TAMPERINGS), MOMENTS, ::testing::ValuesIn(CHECK_TYPES)),
    [](const auto& info)
    { return caseName(std::get<0>(info.param), std::get<1>(info.param), std::get<2>(info.param)); });

// The front firmware file is taken as its record says: exactly FileSize bytes, checked, and
// refused before the controller hears of the update.
using FrontFirmwareFileTest = CoControllerStandInFixture;

TEST_F(FrontFirmwareFileTest, IsTakenAsItsRecordSays)
{
    const std::string before(Commands::MEMORY_SIZE, '\x5A');
    m_Directory.write("front.img", before);
    startController({"--software", "0215"});
    startDevice();
    const std::string image = "S105BE10010200\r\n";
    // A record cut off at the very end: a text that reached the parser says so.
    const std::string longest = std::string(FrontDevice::MAX_FILE_SIZE - 8, '\n') + "S107BE10";
    const std::string other = "S105BE10DEAD00\r\n";
    const struct
    {
        const char* name;
        std::string onMedium;
        CheckSumData record;
        std::string error; // its start
    } cases[] = {
        {"the largest file", longest, checkRecordOf(longest),
         "S1 record at byte " + std::to_string(FrontDevice::MAX_FILE_SIZE - 8) + " is cut off"},
        {"a record above the largest", longest + "\n", checkRecordOf(longest + "\n"),
         "input file is to long"},
        {"shorter than its record", image.substr(0, 6), checkRecordOf(image), "FileReadError"},
        {"other bytes", other, checkRecordOf(image), "Checksum Error"},
        {"other bytes, checked after writing", other, checkRecordOf(image, "CheckWrittenData"),
         "Checksum Error"},
        {"a record of no bytes", image, CheckSumData(), "input file length is 0 Byte"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = m_Directory.write("image.s19", c.onMedium);
        FakeDownloadStatusTracker tracker;
        const std::string error = errorOf([&] { m_pDevice->flash(path, "Default", c.record, tracker); });
        EXPECT_EQ(c.error, error.substr(0, c.error.size())) << error;
    }
    const std::string missing = m_Directory.file("missing.s19");
    FakeDownloadStatusTracker tracker;
    const std::string error =
        errorOf([&] { m_pDevice->flash(missing, "Default", checkRecordOf(image), tracker); });
    EXPECT_EQ(0u, error.rfind("cannot read " + missing + ": ", 0)) << error;
    EXPECT_TRUE(before == TemporaryDirectory::read(m_MemoryPath));
}

namespace
{
enum class Controller
{
    Touch,
    Prox
};

// A controller's signed firmware, an evil one of the same length, frames an appended tail
// would add, and what the controller holds before and after an update of the signed one.
struct Firmware
{
    std::string m_KeyText;
    std::string m_Text;
    std::string m_EvilText;
    std::string m_TailText;
    std::string m_Before;
    std::string m_After;
};

Firmware touchFirmwares()
{
    const TouchFirmware signedOne = touchFirmware({40u, 1u, 274u});
    // The stand-in starts with no frames.
    return {orv::sim::cocontroller::TOUCH_KEY_TEXT,
            signedOne.m_Text,
            touchFirmware({40u, 1u, 274u}, 29).m_Text,
            touchFirmware({4u}, 29).m_Text,
            "",
            std::string(signedOne.m_Frames.begin(), signedOne.m_Frames.end())};
}

Firmware proxFirmwares()
{
    const Bytes first{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                      0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};
    const Bytes second{0xA1, 0xB2, 0xC3, 0xD4};
    const Bytes planted{0xDE, 0xAD, 0xBE, 0xEF};
    // An update erases the whole memory, then programs the records.
    std::string after(0x10000, '\xFF');
    std::copy(first.begin(), first.end(), after.begin() + 0x0100);
    std::copy(second.begin(), second.end(), after.begin() + 0x0110);
    // No end record: the end of the text ends the records, so deciphered appended blocks
    // would be records as well.
    return {orv::sim::cocontroller::PROX_KEY_TEXT,
            hexRecord(0x0100, first) + hexRecord(0x0110, second),
            hexRecord(0x0100, first) + hexRecord(0x0110, planted),
            hexRecord(0x0110, planted),
            std::string(0x10000, '\x5A'),
            after};
}
} // namespace

// The touch and proximity controllers: ciphertext whose appended blocks or rewritten bytes
// would give them other frames.
class CoControllerTamperingTest
    : public CoControllerStandInFixture,
      public ::testing::WithParamInterface<std::tuple<Controller, Tampering, Moment, const char*>>
{
};

TEST_P(CoControllerTamperingTest, TheControllerHoldsTheSignedFirmwareOrKeepsItsOwn)
{
    const auto [controller, how, when, checkType] = GetParam();
    const bool touch = controller == Controller::Touch;
    const Firmware firmware = touch ? touchFirmwares() : proxFirmwares();
    const std::string cipherText = cipherOf(firmware.m_Text, firmware.m_KeyText);
    std::string evilCipher = cipherOf(firmware.m_EvilText, firmware.m_KeyText);
    ASSERT_EQ(cipherText.size(), evilCipher.size());
    if (how == Tampering::Tail)
    {
        // Blocks that go on from the signed ones, as anyone holding the unit's key could append.
        evilCipher =
            cipherOf(firmware.m_TailText, firmware.m_KeyText, Bytes(cipherText.end() - 16, cipherText.end()));
    }
    const std::string path = m_Directory.write("firmware.bin", cipherText);
    const std::string keyPath = m_Directory.write("controller.key", firmware.m_KeyText);
    const std::string& held = touch ? m_TouchFirmwarePath : m_ProxMemoryPath;
    if (!touch)
    {
        m_Directory.write("prox.img", firmware.m_Before);
    }
    startController({});
    std::unique_ptr<IDefaultDownloadDevice> device;
    if (touch)
    {
        device =
            std::make_unique<TouchControllerDevice>("touch", keyPath, &m_Bus.m_Unit, &m_Bus.m_Serializer);
    }
    else
    {
        device =
            std::make_unique<ProximityControllerDevice>("prox", keyPath, &m_Bus.m_Unit, &m_Bus.m_Serializer);
    }
    ASSERT_EQ(firmware.m_Before, TemporaryDirectory::read(held));

    if (when == Moment::BeforeTheCheck)
    {
        tamper(path, how, evilCipher);
    }
    FakeDownloadStatusTracker tracker;
    const std::shared_ptr<bool> tampered =
        when == Moment::AfterTheCheck ? tamperAfterTheCheck(tracker, path, how, evilCipher) : nullptr;
    // The controllers' pauses run on fake time.
    const std::string error =
        errorOfFlash(*device, path, "", checkRecordOf(cipherText, checkType), tracker, 500);
    if (tampered)
    {
        EXPECT_TRUE(*tampered);
    }
    if (passes(how, when))
    {
        EXPECT_EQ("", error);
        EXPECT_TRUE(firmware.m_After == TemporaryDirectory::read(held));
    }
    else
    {
        EXPECT_EQ("invalid input file", error);
        EXPECT_TRUE(firmware.m_Before == TemporaryDirectory::read(held));
    }
}

INSTANTIATE_TEST_SUITE_P(
    CoController, CoControllerTamperingTest,
    ::testing::Combine(::testing::Values(Controller::Touch, Controller::Prox),
                       ::testing::ValuesIn(ALL_TAMPERINGS), MOMENTS, ::testing::ValuesIn(CHECK_TYPES)),
    [](const auto& info)
    {
        return std::string(std::get<0>(info.param) == Controller::Touch ? "Touch_" : "Prox_") +
               caseName(std::get<1>(info.param), std::get<2>(info.param), std::get<3>(info.param));
    });
