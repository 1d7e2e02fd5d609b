// Runs in a fresh unit root: the journal lines go to the unit's own journal.
#include "control/api/DownloadDeviceAdapter.h"

#include "control/api/DeviceCodes.h"
#include "control/api/PopupWaiter.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "files/checksum/CheckSumData.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/DownloadJournalWriter.h"
#include "state/api/ServicePaths.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace orv::velmora::system::swdownload;
using device::DownloadDeviceAdapter;
using device::test::FakeDefaultDownloadDevice;
using module::ModuleUpdate;
using module::UpdateTask;
using orv::common::logging::LogCapture;
using orv::common::types::SmartPtr;
using progress::test::ScriptedProgressTracker;
using Outcome = FakeDefaultDownloadDevice::Outcome;
using Lines = std::vector<std::string>;

// Queued as an answer, it plays a popup that nobody answers; the popup lines show it as 32768.
const int NO = progress::PopupWaiter::NO_ANSWER;

// A module of "cpuplus" whose tasks are given as (type, source) pairs; the destination is "/d/" + source.
struct ModuleCase
{
    const char* name;
    uint32_t moduleType;
    // The type picks the device operation: 0 flashes, 1 copies a file, 2 copies a directory, 3 and
    // 4 delete a file or a directory, 8 and 9 run a script, and 6 is one the adapter does not
    // support.
    std::vector<std::pair<int, const char*>> tasks;
    bool critical;
};

// The 30 handed to each task comes back as the last argument of the runScript calls; the lines of
// the other operations do not show it.
SmartPtr<ModuleUpdate> makeModule(const ModuleCase& entry)
{
    SmartPtr<ModuleUpdate> pModule(new ModuleUpdate(
        module::ModuleIdentifier(entry.name, device::DeviceIdentifier("cpuplus"), entry.moduleType)));
    for (const auto& [type, source] : entry.tasks)
    {
        pModule->addTask(UpdateTask(type, source, std::string("/d/") + source, checksum::CheckSumData(), 30));
    }
    pModule->setCritical(entry.critical);
    return pModule;
}

// A journal that was not created reads as an empty string, because streaming from an unopened file
// adds no characters.
std::string readJournal()
{
    std::ifstream file(api::getJournalPath());
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

class DownloadDeviceAdapterTest : public ::testing::Test
{
protected:
    // The tests share one journal path, so what an earlier test left there is removed first.
    // Neither call minds a directory that exists or a file that does not.
    void SetUp() override
    {
        std::filesystem::create_directories(std::filesystem::path(api::getJournalPath()).parent_path());
        std::filesystem::remove(api::getJournalPath());
    }
};

// Runs flashModules() once per row with a new device, tracker and module list, then compares
// everything the run left behind.
TEST_F(DownloadDeviceAdapterTest, tasksFailuresAnswersAndResultsAsTheUserAndTheDeviceDecide)
{
    const struct
    {
        const char* name;
        std::vector<ModuleCase> modules;
        // Outcomes are listed by task source and used up one per call; after the last one the
        // operation succeeds. Three errors for a1 therefore mean four fileCopy calls and a module
        // result of 2.
        std::vector<std::pair<const char*, std::vector<Outcome>>> script;
        // With 16 outside the mask, the answers 16, NO, 16, NO, NO give five popups for three
        // failures: the refused 16 asks again, and NO then retries. Counted per popup, the retries
        // would run out before the fourth copy succeeds. The row with an unsupported type shows
        // the limit: its fourth unanswered failure ends the device with 16.
        std::vector<int> answers; // error popups of type 3, in order; NO once they are used up
        bool deviceOption;
        // The set of retry code bits the user may choose. 0x2E is 0x2, 0x4, 0x8 and 0x20, which
        // lets success through; 0x3E adds 0x10, so that skip_device is accepted at once where the
        // base mask asks again.
        int allowedMask; // -1: the base mask
        // Names the module as the tracker does, without the %2 that the journal adds. The abort
        // takes effect between modules: a keeps its result 2, b does not start, and the update
        // returns 32.
        const char* abortAfterModule;
        // Uses the values of the retry codes: 2 when the modules were gone through, 16 when the
        // rest of this device was given up, 32 when the whole update ends. A module left by
        // skip_module does not change the 2.
        int expected;
        // 2 stands for a module whose tasks were gone through, 3 for one given up by a skip or an
        // abort.
        std::vector<int> moduleResults; // 1: never ran
        // A module that was started and ended has a Start and a Finish line, with the module type
        // behind the percent sign and the result behind the colon. One that never ran leaves no
        // line.
        const char* journal;
        Lines popups;
        Lines deviceCalls;
    } cases[] = {
        {"no modules", {}, {}, {}, false, -1, nullptr, 2, {}, "", {}, {}},
        {"a module without tasks",
         {{"ifs", 2, {}, false}},
         {},
         {},
         false,
         -1,
         nullptr,
         2,
         {2},
         "Start cpuplus::ifs%2\nFinish cpuplus::ifs%2: 2\n",
         {},
         {}},
        {"task types go to their operations",
         {{"all", 2, {{0, "f"}, {1, "c"}, {2, "dc"}, {3, "fd"}, {4, "dd"}, {8, "pre"}, {9, "post"}}, false}},
         {},
         {},
         false,
         -1,
         nullptr,
         2,
         {2},
         "Start cpuplus::all%2\nFinish cpuplus::all%2: 2\n",
         {},
         {"flash f /d/f", "fileCopy c /d/c", "dirCopy dc /d/dc", "fileDelete fd /d/fd", "dirDelete dd /d/dd",
          "runScript pre /d/pre 30", "runScript post /d/post 30"}},
        {"an unsupported type, never answered: three retries, then the device's skip_device",
         {{"odd", 2, {{6, "x"}}, false}, {"next", 2, {{1, "n"}}, false}},
         {},
         {},
         false,
         -1,
         nullptr,
         16,
         {3, 1},
         "Start cpuplus::odd%2\nFinish cpuplus::odd%2: 3\n",
         {"task type not supported|cpuplus|odd%2|3|0|0|15 -> 32768",
          "task type not supported|cpuplus|odd%2|3|0|0|15 -> 32768",
          "task type not supported|cpuplus|odd%2|3|0|0|15 -> 32768",
          "task type not supported|cpuplus|odd%2|3|0|0|15 -> 32768"},
         {}},
        {"skip_module with the device option set: no time-out, the next module goes on",
         {{"a", 2, {{1, "a1"}, {1, "a2"}}, false}, {"b", 2, {{1, "b1"}}, false}},
         {{"a1", {Outcome::error("disk full")}}},
         {8},
         true,
         -1,
         nullptr,
         2,
         {3, 2},
         "Start cpuplus::a%2\nFinish cpuplus::a%2: 3\nStart cpuplus::b%2\nFinish cpuplus::b%2: 2\n",
         {"disk full|cpuplus|a%2|3|0|0|0 -> 8"},
         {"setDeviceOption 1", "fileCopy a1 /d/a1", "fileCopy b1 /d/b1"}},
        {"a masked-out answer asks again; the failure count grows once per failure",
         {{"a", 2, {{1, "a1"}}, false}},
         {{"a1", {Outcome::error("e"), Outcome::error("e"), Outcome::error("e")}}},
         {16, NO, 16, NO, NO},
         false,
         -1,
         nullptr,
         2,
         {2},
         "Start cpuplus::a%2\nFinish cpuplus::a%2: 2\n",
         {"e|cpuplus|a%2|3|0|0|15 -> 16", "e|cpuplus|a%2|3|0|0|15 -> 32768", "e|cpuplus|a%2|3|0|0|15 -> 16",
          "e|cpuplus|a%2|3|0|0|15 -> 32768", "e|cpuplus|a%2|3|0|0|15 -> 32768"},
         {"fileCopy a1 /d/a1", "fileCopy a1 /d/a1", "fileCopy a1 /d/a1", "fileCopy a1 /d/a1"}},
        {"a critical module ends the whole update even on skip_module",
         {{"a", 2, {{1, "a1"}}, true}, {"b", 2, {{1, "b1"}}, false}},
         {{"a1", {Outcome::error("e")}}},
         {8},
         false,
         -1,
         nullptr,
         32,
         {3, 1},
         "Start cpuplus::a%2\nFinish cpuplus::a%2: 3\n",
         {"e|cpuplus|a%2|3|0|0|15 -> 8"},
         {"fileCopy a1 /d/a1"}},
        {"the user's abort in a task ends the module and the update, no popup",
         {{"a", 2, {{1, "a1"}, {1, "a2"}}, false}, {"b", 2, {{1, "b1"}}, false}},
         {{"a1", {Outcome::abort()}}},
         {},
         false,
         -1,
         nullptr,
         32,
         {3, 1},
         "Start cpuplus::a%2\nFinish cpuplus::a%2: 3\n",
         {},
         {"fileCopy a1 /d/a1"}},
        {"an abort reported by the tracker after the first module",
         {{"a", 2, {{1, "a1"}}, false}, {"b", 2, {{1, "b1"}}, false}},
         {},
         {},
         false,
         -1,
         "cpuplus::a",
         32,
         {2, 1},
         "Start cpuplus::a%2\nFinish cpuplus::a%2: 2\n",
         {},
         {"fileCopy a1 /d/a1"}},
        {"a popup error shows its own popup; success goes on with the next task where the device allows it",
         {{"a", 2, {{1, "a1"}, {1, "a2"}}, false}},
         {{"a1", {Outcome::popup("Can not find the correct medium!", 2, 22)}}},
         {2},
         false,
         0x2E,
         nullptr,
         2,
         {2},
         "Start cpuplus::a%2\nFinish cpuplus::a%2: 2\n",
         {"Can not find the correct medium!|cpuplus|a%2|2|22|0|15 -> 2"},
         {"fileCopy a1 /d/a1", "fileCopy a2 /d/a2"}},
        {"skip_device where the device allows it: the module is written, the rest of the device given up",
         {{"boot", 1, {{0, "b1"}}, false}, {"b", 2, {{1, "x"}}, false}},
         {{"b1", {Outcome::error("e")}}},
         {16},
         false,
         0x3E,
         nullptr,
         16,
         {3, 1},
         "Start cpuplus::boot%1\nFinish cpuplus::boot%1: 3\n",
         {"e|cpuplus|boot%1|3|0|0|15 -> 16"},
         {"flash b1 /d/b1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // SetUp() runs once for the whole table, so each row has to clear the journal itself.
        std::filesystem::remove(api::getJournalPath());
        SmartPtr<FakeDefaultDownloadDevice> pDevice(new FakeDefaultDownloadDevice("cpuplus"));
        for (const auto& [source, outcomes] : c.script)
        {
            pDevice->script(source, outcomes);
        }
        if (c.deviceOption)
        {
            pDevice->setDeviceOption(true);
        }
        pDevice->setAllowedRetryCodeMask(c.allowedMask);
        ScriptedProgressTracker tracker;
        for (const int answer : c.answers)
        {
            // Plain errors ask with popup type 3, while Outcome::popup() brings its own type, here
            // 2. Queuing the answer for both serves either kind of row; the other queue is left
            // over.
            tracker.queueAnswer(3, answer);
            tracker.queueAnswer(2, answer);
        }
        if (c.abortAfterModule != nullptr)
        {
            tracker.abortWhenModuleFinishes(c.abortAfterModule);
        }
        std::vector<SmartPtr<ModuleUpdate>> modules;
        for (const ModuleCase& entry : c.modules)
        {
            modules.push_back(makeModule(entry));
        }
        DownloadDeviceAdapter adapter(pDevice);
        DownloadJournalWriter journal;

        // The list passed in shares the module objects with modules, so the results set during the
        // run can be read from there afterwards.
        EXPECT_EQ(c.expected, adapter.flashModules({modules.begin(), modules.end()}, journal, tracker));

        std::vector<int> results;
        for (const auto& pModule : modules)
        {
            results.push_back(pModule->getUpdateResult());
        }
        EXPECT_EQ(c.moduleResults, results);
        EXPECT_EQ(c.journal, readJournal());
        EXPECT_EQ(c.popups, tracker.getPopupLines());
        EXPECT_EQ(c.deviceCalls, pDevice->getCalls());
        // Every module started on the tracker finished there with its result.
        EXPECT_EQ(tracker.getCalls("startModuleUpdate").size(),
                  tracker.getCalls("finishModuleUpdate").size());
    }
}

// The tracker sees the device index and a boot loader mark, the journal has the module type in
// place of that mark, and the log line names the device as most without #2.
TEST_F(DownloadDeviceAdapterTest, progressScopeNamesTheModuleAndMarksBootLoaders)
{
    SmartPtr<FakeDefaultDownloadDevice> pDevice(new FakeDefaultDownloadDevice("most#2"));
    ScriptedProgressTracker tracker;
    DownloadJournalWriter journal;
    SmartPtr<ModuleUpdate> pBoot(
        new ModuleUpdate(module::ModuleIdentifier("bl", device::DeviceIdentifier("most#2"), 1)));
    pBoot->addTask(UpdateTask(0, "img", "Default#Bootloader", checksum::CheckSumData(), 0));
    LogCapture capture;
    EXPECT_EQ(2, DownloadDeviceAdapter(pDevice).flashModules({pBoot}, journal, tracker));
    EXPECT_EQ((Lines{"startModuleUpdate most#2::bl (Bootloader)",
                     "updateModuleProgress most#2::bl (Bootloader) 100",
                     "finishModuleUpdate most#2::bl (Bootloader) 2"}),
              tracker.getCalls());
    EXPECT_EQ("Start most#2::bl%1\nFinish most#2::bl%1: 2\n", readJournal());
    EXPECT_TRUE(capture->contains("Do update tasks for device most:"));
    EXPECT_TRUE(capture->contains("Task destination: Default#Bootloader"));
}

// An int thrown by the device passes through flashModules(). On the way out the tracker still gets
// its finish call, with 0, so start and finish stay paired, but neither the journal nor the module
// receives a result.
TEST_F(DownloadDeviceAdapterTest, anExceptionThatIsNoStdExceptionLeavesWithTheModuleFinishedAsZero)
{
    SmartPtr<FakeDefaultDownloadDevice> pDevice(new FakeDefaultDownloadDevice("cpuplus"));
    pDevice->script("a1", {Outcome::foreign()});
    ScriptedProgressTracker tracker;
    DownloadJournalWriter journal;
    const SmartPtr<ModuleUpdate> pModule = makeModule({"a", 2, {{1, "a1"}}, false});
    DownloadDeviceAdapter adapter(pDevice);
    EXPECT_THROW(adapter.flashModules({pModule}, journal, tracker), int);
    EXPECT_EQ((Lines{"startModuleUpdate cpuplus::a", "finishModuleUpdate cpuplus::a 0"}), tracker.getCalls());
    EXPECT_EQ("Start cpuplus::a%2\n", readJournal());
    EXPECT_EQ(module::UPDATE_RESULT_NOT_UPDATED, pModule->getUpdateResult());
}

TEST_F(DownloadDeviceAdapterTest, questionsGoToTheAdaptedDevice)
{
    SmartPtr<FakeDefaultDownloadDevice> pDevice(new FakeDefaultDownloadDevice("front#1"));
    pDevice->readiness().setDeviceState(device::DeviceState::not_ready);
    pDevice->setDownloadType("fw", device::DownloadType::system_flash);
    pDevice->setHwVersion(7);
    pDevice->setInstalledVersion("fw", 2, 300);
    // The plain fake is no external device, yet the adapter hands the claim on unchanged.
    pDevice->setClaimsExternal(true);
    DownloadDeviceAdapter adapter(pDevice);

    EXPECT_EQ(pDevice.get(), adapter.getDevice());
    EXPECT_EQ(device::DeviceIdentifier("front", 1), adapter.getDeviceIdentifier());
    EXPECT_EQ(1, adapter.getDeviceState());
    const module::ModuleIdentifier fw("fw", device::DeviceIdentifier("front", 1), 2);
    EXPECT_EQ(2, adapter.getDownloadType(fw, "/x"));
    // No type was set for this module, and it comes back as 9, the code named application; fw has
    // the 2 set above.
    EXPECT_EQ(9,
              adapter.getDownloadType(module::ModuleIdentifier("other%2", fw.getDeviceIdentifier()), "/x"));
    EXPECT_EQ(7u, adapter.getDeviceHwVersion());
    ASSERT_EQ(1u, adapter.getCurrentSwVersions().size());
    EXPECT_EQ(300u, adapter.getCurrentSwVersions()[0].getVersion());
    EXPECT_TRUE(adapter.isExternal());
    adapter.setDeviceFlag(true);
    EXPECT_TRUE(pDevice->getDeviceOption());
}

// The constructor refuses an empty pointer by aborting. EXPECT_EXIT runs it in a child process, so
// the abort ends that child and the signal can be checked here.
TEST_F(DownloadDeviceAdapterTest, anEmptyDeviceEndsTheProcess)
{
    // The assertion names "m_Device" on the standard output, which the death test does not see.
    EXPECT_EXIT(DownloadDeviceAdapter(SmartPtr<device::IDefaultDownloadDevice>()),
                testing::KilledBySignal(SIGABRT), "");
}

} // namespace
