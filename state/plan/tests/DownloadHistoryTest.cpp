// Runs in a fresh unit root: the history lives at the unit's own paths.
#include "state/plan/DownloadHistory.h"

#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/testsupport/HardwareFacts.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using namespace orv::velmora::system::swdownload;
using device::DeviceIdentifier;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using orv::test::TemporaryDirectory;
using schedule::DeviceDownloadPlan;
using schedule::DownloadPlan;

namespace
{

// These must match the paths the history itself uses, since the tests prepare and inspect its
// files directly.
const std::string FOLDER = "/orv/var/swdownload/swdlhistory";
const std::string BACKUP = "/orv/var/swdownload/.swdownload.conf";
const std::string INITIAL = "/swdownload.conf";

std::string historyFile(int number)
{
    return FOLDER + "/swdownload" + std::to_string(number) + ".conf";
}

// Prepares the real paths of the unit. The members are public because the table's functions reach
// them through a DownloadHistoryTest reference, which protected access from the derived test class
// would not allow; for the same reason the helpers are const.
class DownloadHistoryTest : public ::testing::Test
{
public:
    // The initial file lies outside the folder and has to be removed separately. loadTable also
    // calls this between its rows.
    void SetUp() override
    {
        std::filesystem::remove_all("/orv/var/swdownload");
        std::filesystem::remove(INITIAL);
    }

    DownloadPlan plan(const std::string& releaseName) const
    {
        DownloadPlan result;
        result.setReleaseName(releaseName);
        return result;
    }

    // Writes through DownloadPlan itself, so the file has the format the history reads; missing
    // parent folders are created first.
    void writePlan(const std::string& path, const std::string& releaseName) const
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        plan(releaseName).writeToFile(path, m_Facts.getHandle());
    }

    std::vector<std::string> names(const DownloadHistory& history) const { return history.getReleaseNames(); }

    orv::velmora::common::test::HardwareFacts m_Facts{1, 0, 0};
};

// Each row sets up files, loads a history and compares the names, newest first, and the expected
// log lines.
TEST_F(DownloadHistoryTest, loadTable)
{
    const struct
    {
        const char* scenario;
        std::function<void(const DownloadHistoryTest&)> prepare;
        std::vector<std::string> expected;
        std::vector<std::string> logged;
    } cases[] = {
        {"nothing at all",
         [](const DownloadHistoryTest&) {},
         {"undefined"},
         {"No backup file present! Need to create a new one!",
          "Can not copy history file! Source file does not exist!", "history consists of 1 download plans"}},
        {"backup only",
         [](const DownloadHistoryTest& t) { t.writePlan(BACKUP, "B"); },
         {"B"},
         {"No history files present. Try to recover from backup file!"}},
        {"initial file only",
         [](const DownloadHistoryTest& t) { t.writePlan(INITIAL, "I"); },
         {"I"},
         {"No history file and no backup available. First startup of Software Download?",
          "Move initial history file from /swdownload.conf to " + historyFile(1) + "!",
          "No backup file present! Need to create a new one!"}},
        {"a gap ends the history",
         [](const DownloadHistoryTest& t)
         {
             // File 4 is missing, so loading stops after P3 and P5 is not reached.
             for (int n : {1, 2, 3, 5})
             {
                 t.writePlan(historyFile(n), "P" + std::to_string(n));
             }
         },
         {"P1", "P2", "P3"},
         {}},
        {"a damaged file ends the history",
         [](const DownloadHistoryTest& t)
         {
             t.writePlan(historyFile(1), "P1");
             // "Type" needs a number, so the 'x' makes the parser fail. The intact file 3 is not
             // loaded either, because reading ends at the first file that fails.
             std::ofstream(historyFile(2)) << "[downloadplan]\r\n[cpu\\a\\2\\Task\\1]\r\nType = x\r\n";
             t.writePlan(historyFile(3), "P3");
         },
         {"P1"},
         {"history file " + historyFile(2) +
          " cannot be read, history ends before it: Invalid number value"}},
        {"an empty newest file",
         [](const DownloadHistoryTest&)
         {
             // The file exists but has no content. That counts as a damaged newest file, and the
             // history falls back to the default plan.
             std::filesystem::create_directories(FOLDER);
             std::ofstream(historyFile(1));
         },
         {"undefined"},
         {"cannot be read, history ends before it: failed to parse download plan"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        // Runs once more for each row, as the framework calls it only once for the whole test.
        SetUp();
        c.prepare(*this);
        // The constructor does the loading, so the capture has to be in place before the history.
        orv::common::logging::LogCapture capture;
        const DownloadHistory history(m_Facts.getHandle());
        EXPECT_EQ(c.expected, names(history));
        EXPECT_EQ(c.expected.size(), history.getNumberOfDownloadPlans());
        for (const std::string& line : c.logged)
        {
            EXPECT_TRUE(capture->contains(line)) << line;
        }
        // The default plan lives only in memory: neither a newest file nor a backup may come from
        // it.
        if (std::string(c.scenario) == "nothing at all")
        {
            EXPECT_FALSE(std::filesystem::exists(historyFile(1)));
            EXPECT_FALSE(std::filesystem::exists(BACKUP));
        }
        else
        {
            // The newest file and its backup hold the same bytes.
            EXPECT_EQ(TemporaryDirectory::read(historyFile(1)), TemporaryDirectory::read(BACKUP));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(INITIAL));
}

TEST_F(DownloadHistoryTest, additionsRotateTheFilesAndDropTheOldest)
{
    // Exactly MAX_PLANS files, so that a single addition has to drop one.
    for (int n = 1; n <= 20; ++n)
    {
        writePlan(historyFile(n), "P" + std::to_string(n));
    }
    DownloadHistory history(m_Facts.getHandle());
    ASSERT_EQ(20u, history.getNumberOfDownloadPlans());
    // Taken before the addition, to show that rotation moves file 19 to 20 byte for byte.
    const std::string file19 = TemporaryDirectory::read(historyFile(19));

    DownloadPlan added = plan("NEW");
    DeviceDownloadPlan device(DeviceIdentifier("cpu", 0));
    ModuleUpdate module(ModuleIdentifier("app", DeviceIdentifier("cpu", 0), 2));
    module.addTask(module::UpdateTask(1, "a", "b", checksum::CheckSumData(), 0));
    device.addModule(module);
    added.addDevicePlan(device);
    // Copied before the addition; the copy shares its module updates with the added plan, so it
    // must lose the tasks as well.
    const DownloadPlan otherCopy = added;
    history.addDownloadPlan(added);

    EXPECT_EQ(20u, history.getNumberOfDownloadPlans());
    EXPECT_EQ("NEW", history.getLatestDownloadPlan().getReleaseName());
    // With NEW at index 0 each old plan moves back by one: P18 is now at 18, P19 at 19, and P20 is
    // gone.
    EXPECT_EQ("P18", history.getDownloadPlan(18).getReleaseName());
    EXPECT_EQ("P19", history.getDownloadPlan(19).getReleaseName());
    EXPECT_EQ(file19, TemporaryDirectory::read(historyFile(20)));
    EXPECT_EQ("P1", DownloadPlan::readFromFile(historyFile(2)).getReleaseName());
    EXPECT_EQ(TemporaryDirectory::read(historyFile(1)), TemporaryDirectory::read(BACKUP));
    // Plans enter without tasks, also as seen through another copy.
    EXPECT_TRUE(otherCopy.findModuleUpdate(ModuleIdentifier("app", DeviceIdentifier("cpu", 0), 2))
                    ->getTasks()
                    .empty());
    EXPECT_EQ(std::string::npos, TemporaryDirectory::read(historyFile(1)).find("Task"));

    // Out of range, and unknown names, give the one empty plan.
    EXPECT_EQ("undefined", history.getDownloadPlan(20).getReleaseName());
    EXPECT_EQ("undefined", history.findDownloadPlan("P20").getReleaseName());
    // Both calls must return the same object, not equal copies.
    EXPECT_EQ(&DownloadHistory::emptyDownloadPlan(), &DownloadHistory::emptyDownloadPlan());
}

TEST_F(DownloadHistoryTest, firstAdditionsAndRepeatedNames)
{
    {
        // The block ends this history before the next one loads the same files, as a restart
        // would.
        DownloadHistory history(m_Facts.getHandle());
        DownloadPlan first = plan("R");
        history.addDownloadPlan(first);
        // The default plan stays in the list and moves back like any other.
        EXPECT_EQ((std::vector<std::string>{"R", "undefined"}), names(history));
        DownloadPlan second = plan("R");
        second.setMuVersion("2");
        history.addDownloadPlan(second);
        // Both plans are called "R"; the search starts at the newest, so it finds the one with
        // version "2".
        EXPECT_EQ("2", history.findDownloadPlan("R").getMuVersion());
        EXPECT_EQ((std::vector<std::string>{"R", "R", "undefined"}), names(history));
    }
    // The default plan was never written: the next start loads only the added ones.
    const DownloadHistory restarted(m_Facts.getHandle());
    EXPECT_EQ((std::vector<std::string>{"R", "R"}), names(restarted));
}

// Shows the order of the steps in an addition: the files are rotated first, then the write fails,
// then the list is extended.
TEST_F(DownloadHistoryTest, aPlanThatCannotBeWrittenStillEntersTheList)
{
    writePlan(historyFile(1), "OLD");
    DownloadHistory history(m_Facts.getHandle());
    orv::common::logging::LogCapture capture;
    // The '#' in the release name is what makes the write fail.
    DownloadPlan unwritable = plan("bad#name");
    history.addDownloadPlan(unwritable);
    EXPECT_TRUE(capture->contains("download plan not written to the history"));
    EXPECT_EQ((std::vector<std::string>{"bad#name", "OLD"}), names(history));
    // Rotation already moved OLD to file 2, and the failed write leaves no newest file behind.
    EXPECT_EQ("OLD", DownloadPlan::readFromFile(historyFile(2)).getReleaseName());
    EXPECT_FALSE(std::filesystem::exists(historyFile(1)));
}

} // namespace
