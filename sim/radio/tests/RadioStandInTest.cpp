// The SDARS tuner device against the stand-in radio service process, over the stand-in bus
// manager: registration by the tuner's firmware, whole updates and the ways they fail.
#include "sim/radio/RadioStandIn.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/SdarsDevice.h"
#include "devices/local/SdarsUpdateEventReceiver.h"
#include "files/checksum/CheckSumData.h"
#include "metainfo/testsupport/MediumBuilder.h"
#include "metainfo/testsupport/TestFiles.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/common/utils/FileUtils.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "sim/standin/testsupport/UnitBus.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using orv::common::types::SmartPtr;
using orv::sim::radio::RadioStandIn;
using orv::test::ChildProgram;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::device::GuardedDownloadDeviceList;
using orv::velmora::system::swdownload::device::IDefaultDownloadDevice;
using orv::velmora::system::swdownload::device::SdarsDevice;
using orv::velmora::system::swdownload::device::SdarsUpdateEventReceiver;
using orv::velmora::system::swdownload::metainfo::test::MediumBuilder;
using orv::velmora::system::swdownload::metainfo::test::TestFiles;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;

namespace
{
// The thread the test runs the device's calls on, for the fake time they wait on.
const char* const CALLER_THREAD = "test.radio.call";

// Read at run time: the constant is a static of another file.
std::string folder()
{
    return SdarsDevice::FIRMWARE_BASE_DIR;
}

class RadioStandInTest : public ::testing::Test
{
protected:
    ~RadioStandInTest() override
    {
        m_pReceiver.reset();
        if (m_pRadio)
        {
            m_pRadio->terminate();
        }
    }

    // The radio service, then the device and its receiver as the start-up makes them.
    void start(const std::vector<std::string>& switches)
    {
        std::vector<std::string> arguments = {m_Bus.m_Url};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        m_pRadio =
            std::make_unique<ChildProgram>(ChildProgram::builtProgram("sim/radio/karvex-radio"), arguments);
        expectLine("karvex-radio ready");
        m_pDevice = new SdarsDevice("sdars", &m_Bus.m_Unit);
        m_Device = SmartPtr<IDefaultDownloadDevice>(m_pDevice);
        m_pReceiver = std::make_unique<SdarsUpdateEventReceiver>(m_Device, &m_Registry, &m_Bus.m_Unit,
                                                                 &m_Bus.m_Serializer);
    }

    // Reads the radio service's lines up to the one that starts with text.
    void expectLine(const std::string& text)
    {
        std::string line;
        while (m_pRadio->readLine(line))
        {
            m_Lines.push_back(line);
            if (line.compare(0, text.size(), text) == 0)
            {
                return;
            }
        }
        std::string seen;
        for (const std::string& earlier : m_Lines)
        {
            seen += "\n  " + earlier;
        }
        ADD_FAILURE() << "no line " << text << "; lines so far:" << seen;
    }

    static std::string archive(const std::vector<std::string>& names)
    {
        TestFiles::run("rm", {"-rf", "/media/radio/tree"});
        for (const std::string& name : names)
        {
            TestFiles::write("/media/radio/tree" + folder() + "/" + name, "firmware " + name, 0644);
        }
        TestFiles::run(
            "tar", {"-czf", "/media/radio/fw.tar.gz", "--format=ustar", "-C", "/media/radio/tree", "orv"});
        return "/media/radio/fw.tar.gz";
    }

    static CheckSumData record(const std::string& content)
    {
        std::vector<std::string> sums;
        for (const auto& key : MediumBuilder::checkSumKeys(content))
        {
            sums.push_back(key.second);
        }
        return CheckSumData(std::to_string(content.size()), sums, "", "CheckReadData", "");
    }

    size_t logged(const std::string& fragment) const
    {
        size_t count = 0;
        for (const orv::common::logging::LogEvent& event : m_Capture->getEvents())
        {
            count += event.m_Message.find(fragment) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // The update of the source on the caller's thread; its error.
    std::future<std::string> updateAsync(const std::string& source)
    {
        return orv::test::asyncNamed(CALLER_THREAD,
                                     [this, source]
                                     {
                                         try
                                         {
                                             m_pDevice->flash(source, "", record(TestFiles::read(source)),
                                                              m_Tracker);
                                         }
                                         catch (const std::exception& e)
                                         {
                                             return std::string(e.what());
                                         }
                                         return std::string("<no error>");
                                     });
    }

    // The update's error. Fake time moves on only while the update pauses between two files, so
    // no answer of the radio service is ever late.
    std::string errorOfUpdate(const std::string& source)
    {
        std::future<std::string> update = updateAsync(source);
        orv::test::driveFakeTime(
            m_Clock, CALLER_THREAD, 1000, update, orv::test::FakeTimeSteps::NO_FAKE_LIMIT,
            [&]
            { return logged("flash - update successful!") == logged("path to SDARS firmware file is "); });
        return update.get();
    }

    bool registered() const { return static_cast<bool>(m_Registry.getDownloadDevices().getDevice("sdars")); }

    orv::common::time::FakeClock m_Clock;
    orv::common::logging::LogCapture m_Capture;
    orv::sim::standin::test::UnitBus m_Bus;
    GuardedDownloadDeviceList m_Registry;
    FakeDownloadStatusTracker m_Tracker{"sdarsfirmware"};
    std::unique_ptr<ChildProgram> m_pRadio;
    std::vector<std::string> m_Lines; // every line of the radio services so far
    SdarsDevice* m_pDevice = nullptr;
    SmartPtr<IDefaultDownloadDevice> m_Device;
    std::unique_ptr<SdarsUpdateEventReceiver> m_pReceiver;
};
} // namespace

TEST_F(RadioStandInTest, ATunerFrom10_16_4IsRegisteredAndGetsEveryNewerFileInOrder)
{
    start({"--version", "10.16.4"});
    EXPECT_TRUE(m_pDevice->waitForReady(10));
    EXPECT_TRUE(orv::test::eventually([this] { return registered(); }));

    const std::string source = archive({"tuner_v10.16.3.bin", "tuner_v10.17.0.bin", "tuner_v10.16.5.bin"});
    EXPECT_EQ("<no error>", errorOfUpdate(source));
    expectLine("karvex-radio flashed " + folder() + "/tuner_v10.16.5.bin, 27 bytes");
    expectLine("karvex-radio flashed " + folder() + "/tuner_v10.17.0.bin, 27 bytes");
    const std::vector<double>& progress = m_Tracker.getProgress();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(100.0, progress.back());
    EXPECT_FALSE(orv::common::utils::isDirectory(folder()));
}

TEST_F(RadioStandInTest, AnOlderTunerAnswersButIsNeverRegistered)
{
    start({"--version", "10.16.3"});
    EXPECT_TRUE(m_pDevice->waitForReady(10));
    const auto versions = m_pDevice->getCurrentSwVersions();
    ASSERT_EQ(1u, versions.size());
    EXPECT_EQ(RadioStandIn::parseVersion("10.16.3"), versions[0].getVersion());
    EXPECT_FALSE(registered());
}

TEST_F(RadioStandInTest, AFailedOrSilentUpdateEndsWithTheDevicesErrors)
{
    const std::string source = archive({"tuner_v10.17.0.bin"});
    start({"--fail", "9"});
    ASSERT_TRUE(m_pDevice->waitForReady(10));
    EXPECT_EQ("Unknown Error during SDARS Update!", errorOfUpdate(source));
    expectLine("karvex-radio failed " + folder() + "/tuner_v10.17.0.bin");

    m_pReceiver.reset();
    m_pRadio->terminate();
    start({"--silent"});
    ASSERT_TRUE(m_pDevice->waitForReady(10));
    std::future<std::string> update = updateAsync(source);
    // Each message waited for in vain ends its wait MESSAGE_WAIT_MS after it began, the next
    // wait beginning as the last ends. The unit's own value, written here so that a change of it
    // fails.
    constexpr uint64_t MESSAGE_WAIT_MS = 8000;
    orv::test::driveToDeadlines(m_Clock, CALLER_THREAD,
                                [this] { return logged("Update of SDARS device failed - Retry 3") == 1; });
    EXPECT_EQ("", orv::test::timeOutAt(m_Clock, CALLER_THREAD, m_Clock.nowMillis(), MESSAGE_WAIT_MS,
                                       [this]
                                       { return logged("Update of SDARS device failed - Retry 2") == 1; }));
    orv::test::driveFakeTime(m_Clock, CALLER_THREAD, 1000, update);
    EXPECT_EQ("Download was aborted", update.get());
    expectLine("karvex-radio silent on " + folder() + "/tuner_v10.17.0.bin");
    EXPECT_FALSE(orv::common::utils::isDirectory(folder()));
}

TEST_F(RadioStandInTest, WithoutAVersionTheWaitEndsAndTheDeviceStaysUnregistered)
{
    start({"--no-version"});
    // The wait ends with the first version query that ends at or after its deadline: never
    // before it, and at most one query later. Over fifty seconds, queries end both within a
    // tenth before the deadline and within a tenth after it. A version query is three requests of
    // 3 s each: the unit's own values, written here so that a change of them fails.
    constexpr uint64_t VERSION_QUERY_MS = 3 * 3000;
    for (const unsigned int seconds : {10u, 50u})
    {
        SCOPED_TRACE(seconds);
        const uint64_t begin = m_Clock.nowMillis();
        std::future<bool> ready = orv::test::asyncNamed(CALLER_THREAD, [this, seconds]
                                                        { return m_pDevice->waitForReady(seconds); });
        orv::test::driveToDeadlines(m_Clock, CALLER_THREAD, [&ready] { return orv::test::isReady(ready); });
        EXPECT_FALSE(ready.get());
        const uint64_t waited = m_Clock.nowMillis() - begin;
        EXPECT_GE(waited, seconds * 1000u) << "the wait ended before its deadline";
        EXPECT_LE(waited, seconds * 1000u + VERSION_QUERY_MS)
            << "the wait ended more than one version query after its deadline";
    }
    expectLine("karvex-radio left the version request unanswered");
    EXPECT_FALSE(registered());
}
