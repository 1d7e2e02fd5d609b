// The power controller device against the stand-in controller process, over the stand-in
// bus manager: whole firmware updates and the ways a controller fails them.
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/PowerControllerFrames.h"
#include "devices/local/PowerDevice.h"
#include "files/checksum/CheckSumData.h"
#include "foundation/ThreadControl.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/standin/testsupport/FirmwareTexts.h"
#include "sim/standin/testsupport/UnitBus.h"
#include "state/testsupport/GpioServer.h"
#include "state/testsupport/PersistenceMasterServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using orv::common::logging::LogCapture;
using orv::test::ChildProgram;
using orv::test::Tampering;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::device::PowerControllerFrames;
using orv::velmora::system::swdownload::device::PowerDevice;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::utils::ThreadControl;
using Bytes = std::vector<uint8_t>;

using orv::sim::standin::test::checkRecordOf;
using orv::sim::standin::test::hexText;
using orv::sim::standin::test::sRecordsOf;

namespace
{
// The thread the test runs the update on, for the fake time it waits on.
const char* const UPDATE_THREAD = "test.powerc.update";
// The controller's reply time-out: the unit's own value, written here so that a change of it fails.
constexpr uint64_t REPLY_TIMEOUT_MS = 3000;
const uint32_t AREA_START = PowerControllerFrames::AREA_START;
const uint32_t AREA_END = AREA_START + PowerControllerFrames::AREA_SIZE;
const uint32_t BLOCK = PowerControllerFrames::BLOCK_SIZE;

// A firmware of the update area: a pattern everywhere except a gap without records and one
// record of 0xFF bytes; a record outside the area and S0/S9 records around them.
Bytes firmwareImage()
{
    Bytes image(PowerControllerFrames::IMAGE_SIZE, 0xFF);
    for (uint32_t a = AREA_START; a < AREA_END; ++a)
    {
        image[a] = static_cast<uint8_t>((a * 7) ^ (a >> 8));
    }
    std::fill(image.begin() + 0xC000, image.begin() + 0xC100, 0xFF);
    std::fill(image.begin() + 0xD000, image.begin() + 0xD010, 0xFF);
    for (uint32_t a = 0x1000; a < 0x1010; ++a)
    {
        image[a] = 0x42;
    }
    return image;
}

std::string sRecords(const Bytes& image)
{
    return sRecordsOf(image,
                      [](uint32_t a, bool blank)
                      {
                          const bool gap = a >= 0xC000 && a < 0xC100;
                          return !gap && (!blank || a == 0xD000);
                      });
}

uint32_t nonBlankBlocks(const Bytes& image)
{
    uint32_t count = 0;
    for (uint32_t a = AREA_START + BLOCK; a < AREA_END; a += BLOCK)
    {
        count +=
            std::all_of(image.begin() + a, image.begin() + a + BLOCK, [](uint8_t b) { return b == 0xFF; })
                ? 0
                : 1;
    }
    return count;
}

std::vector<std::string> linesWith(const LogCapture& capture, uint32_t level, const std::string& text)
{
    std::vector<std::string> lines;
    for (const orv::common::logging::LogEvent& event : capture->getEvents())
    {
        if (event.m_Level == level && event.m_Message.find(text) != std::string::npos)
        {
            lines.push_back(event.m_Message);
        }
    }
    return lines;
}

// The controller's memory after a successful update with image: the update area as the image
// has it, marked valid, and erased memory everywhere else.
Bytes updatedMemory(const Bytes& image)
{
    Bytes memory(PowerControllerFrames::IMAGE_SIZE, 0xFF);
    std::copy(image.begin() + AREA_START, image.begin() + AREA_END, memory.begin() + AREA_START);
    std::copy(PowerControllerFrames::VALID_MARK.begin(), PowerControllerFrames::VALID_MARK.end(),
              memory.begin() + AREA_START);
    return memory;
}

class PowerControllerStandInTest : public ::testing::Test
{
protected:
    PowerControllerStandInTest()
        : m_MemoryPath(m_Directory.file("powerc.img")), m_Firmware(firmwareImage()),
          m_FirmwareText(sRecords(m_Firmware)),
          m_FirmwarePath(m_Directory.write("powerc.s19", m_FirmwareText))
    {
        ThreadControl::clearFlags(0xFF);
    }
    ~PowerControllerStandInTest() override { ThreadControl::clearFlags(0xFF); }

    void startController(const std::vector<std::string>& switches)
    {
        std::vector<std::string> arguments = {m_Bus.m_Url, "--image", m_MemoryPath};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        m_pController =
            std::make_unique<ChildProgram>(ChildProgram::builtProgram("sim/powerc/karvex-powerc"), arguments);
        expectLine("karvex-powerc ready");
        m_pDevice = std::make_unique<PowerDevice>("powerc", &m_Bus.m_Unit, &m_Bus.m_Serializer);
    }

    // Reads the controller's lines up to the one that starts with text.
    void expectLine(const std::string& text)
    {
        EXPECT_TRUE(m_pController->skipToLine(text)) << "no line " << text;
    }

    Bytes memory() const
    {
        const std::string content = TemporaryDirectory::read(m_MemoryPath);
        return Bytes(content.begin(), content.end());
    }

    // The update's error; the fake clock moves on while the update waits, once told to.
    std::string errorOfUpdate(const std::string& lineBeforeTimeOut,
                              const std::function<bool()>& readyForTimeOut)
    {
        std::future<std::string> update = orv::test::asyncNamed(
            UPDATE_THREAD,
            [this]
            {
                try
                {
                    m_pDevice->flash(m_FirmwarePath, "", checkRecordOf(m_FirmwareText), m_Tracker);
                }
                catch (const std::exception& e)
                {
                    return std::string(e.what());
                }
                return std::string("<no error>");
            });
        if (!lineBeforeTimeOut.empty())
        {
            expectLine(lineBeforeTimeOut);
            EXPECT_TRUE(orv::test::eventually(readyForTimeOut));
            // The controller has taken the request it leaves unanswered: only that wait runs, and
            // the update ends when its time-out passes, not before, fake time standing still until
            // then.
            EXPECT_EQ("", orv::test::timeOutAt(m_Clock, UPDATE_THREAD, m_Clock.nowMillis(), REPLY_TIMEOUT_MS,
                                               [&update] { return orv::test::isReady(update); }));
        }
        return update.get();
    }

    orv::common::time::FakeClock m_Clock;
    // The unit's hardware facts, which give the module's hardware index.
    const orv::qnx::testsupport::ScopedChannelDirectory m_Channels;
    TemporaryDirectory m_Directory;
    const orv::velmora::common::test::PersistenceMasterServer m_Master{m_Directory.file("persmaster.store"),
                                                                       {}};
    const orv::velmora::common::test::GpioServer m_Gpio{{{0, 3}, {1, 34}, {2, 0}}};
    orv::sim::standin::test::UnitBus m_Bus;
    const std::string m_MemoryPath;
    const Bytes m_Firmware;
    const std::string m_FirmwareText;
    const std::string m_FirmwarePath;
    FakeDownloadStatusTracker m_Tracker;
    std::unique_ptr<ChildProgram> m_pController;
    std::unique_ptr<PowerDevice> m_pDevice;
};
} // namespace

TEST_F(PowerControllerStandInTest, AWholeUpdateWritesTheAreaReadsItBackAndMarksItValidLast)
{
    LogCapture capture;
    startController({"--version", "PWRC013c", "--status", "1,2,3,4,5,6"});
    const auto versions = m_pDevice->getCurrentSwVersions();
    ASSERT_EQ(1u, versions.size());
    EXPECT_EQ(132u, versions[0].getVersion());

    m_pDevice->flash(m_FirmwarePath, "", checkRecordOf(m_FirmwareText), m_Tracker);
    expectLine("karvex-powerc marked valid after 21 erases, " + std::to_string(nonBlankBlocks(m_Firmware)) +
               " writes, 2015 reads");

    EXPECT_TRUE(memory() == updatedMemory(m_Firmware));

    const std::vector<double>& progress = m_Tracker.getProgress();
    // The file check moves the progress to 0.1 at most; erasing starts again at 0.
    const auto erasing = std::find(progress.begin(), progress.end(), 0.0);
    ASSERT_NE(progress.end(), erasing);
    EXPECT_TRUE(std::all_of(progress.begin(), erasing, [](double p) { return p <= 0.1; }));
    EXPECT_TRUE(std::is_sorted(erasing, progress.end()));
    EXPECT_DOUBLE_EQ(100.0, progress.back());
    EXPECT_EQ(ThreadControl::FLAG_RESTART_MODE, ThreadControl::getFlags() & ThreadControl::FLAG_RESTART_MODE);
    EXPECT_EQ(PowerDevice::STATE_MARKING_VALID, m_pDevice->getState());
    EXPECT_TRUE(m_pDevice->getCurrentSwVersions().empty());
    // Published before every answer, logged once.
    EXPECT_EQ(1u, linesWith(capture, 1,
                            "Power Management Status: 1 Mode: 2 Zuru Mode: 3 Customer Zuru Mode: 4 Inic Zuru "
                            "Request: 5 Inic Zuru Mode: 6")
                      .size());
}

TEST_F(PowerControllerStandInTest, AFailedUpdateIsReportedAndLeavesTheFirmwareUnmarked)
{
    const struct
    {
        std::vector<std::string> switches;
        std::string lineBeforeTimeOut; // the controller's line after which the device waits in vain
        std::string notice;            // logged at level 4 before the time-out
        std::string error;
        std::string warning; // level 4, at the time-out
    } cases[] = {
        // 1 version, 21 erases, 8 writes: the ninth write, of the block at 0xBB48, gets no answer.
        {{"--answer", "30"},
         "karvex-powerc silent from request 31",
         "",
         "no reply from power controller",
         "no reply from power controller, after write to BinDataAddress 47944"},
        // The ninth erase, of the sector at 0x1800, is lost on the bus.
        {{"--lose", "10"},
         "karvex-powerc lost request 10",
         "PowerControllerEventReceiver lost event 134808951 with error 5.",
         "no reply from power controller",
         "no reply from power controller, after erase sector at address 6144"},
        {{"--corrupt-read", "0x100"}, "", "", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.switches[0]);
        LogCapture capture;
        startController(c.switches);
        const std::string error =
            errorOfUpdate(c.lineBeforeTimeOut,
                          [&] { return c.notice.empty() || linesWith(capture, 4, c.notice).size() == 1; });
        if (c.lineBeforeTimeOut.empty())
        {
            // The read-back names both sides of the block that differs.
            EXPECT_EQ(0u, error.find("\nreceived data:")) << error;
            EXPECT_NE(std::string::npos, error.find("\nexpected data at bc00: ")) << error;
            expectLine("karvex-powerc corrupted the read of 0x0100");
        }
        else
        {
            EXPECT_EQ(c.error, error);
            EXPECT_EQ(1u, linesWith(capture, 4, c.warning).size()) << c.warning;
        }
        const Bytes after = memory();
        EXPECT_TRUE(std::all_of(after.begin() + AREA_START, after.begin() + AREA_START + BLOCK,
                                [](uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(0, ThreadControl::getFlags() & ThreadControl::FLAG_RESTART_MODE);
        m_pDevice.reset();
        m_pController.reset();
    }
}

// Whatever the medium file becomes, a record after its signed bytes, the file rewritten once it
// was checked or another file renamed over it, the controller takes the signed image alone,
// under every check type.
TEST_F(PowerControllerStandInTest, TheControllerTakesExactlyTheSignedRecordsWhateverTheFileBecomes)
{
    startController({});
    // An S1 record of the update area that the signed image does not hold.
    const std::string foreign = "S107BE10DEADBEEF00\r\n";
    ASSERT_NE(0xDEu, m_Firmware[0xBE10]);
    const Bytes expected = updatedMemory(m_Firmware);
    for (const char* checkType : {"CheckReadData", "CheckWrittenData", "skip"})
    {
        for (const Tampering how : orv::test::ALL_TAMPERINGS)
        {
            SCOPED_TRACE(std::string(checkType) + " " + orv::test::nameOf(how));
            m_Directory.write("powerc.s19", m_FirmwareText);
            bool tampered = false;
            const auto change = [&]
            {
                tampered = true;
                orv::test::tamper(m_FirmwarePath, how,
                                  how == Tampering::Renamed ? m_FirmwareText + foreign : foreign);
            };
            if (how == Tampering::Tail)
            {
                change(); // a tail needs no race: it lies after the signed bytes from the start
            }
            // Otherwise at the first step reported once the file was read: the end of its check,
            // or the first erase.
            m_Tracker.setProgressHook(
                [&](double)
                {
                    if (!tampered)
                    {
                        change();
                    }
                });
            m_pDevice->flash(m_FirmwarePath, "", checkRecordOf(m_FirmwareText, checkType), m_Tracker);
            m_Tracker.setProgressHook(nullptr);
            EXPECT_TRUE(tampered);
            const Bytes after = memory();
            EXPECT_TRUE(after == expected) << "0xBE10 holds " << hexText(after[0xBE10], 2);
        }
    }
}
