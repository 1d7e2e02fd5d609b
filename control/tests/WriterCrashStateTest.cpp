// The crash states of the writers whose files say what an update did: the shadow writer, the
// journal and the device table. Each write runs in a child that is ended at every kill point
// its trace reached, once as a reset (what reached the files stays) and once as a power loss
// (the changes no sync made durable undone); the reader must then see the old state or the new
// one, never a mix.

#include "control/api/ExternalDeviceInfoList.h"
#include "control/api/IDefaultDownloadDevice.h"
#include "control/tests/CrashChild.h"
#include "foundation/FileFactory.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/DownloadJournal.h"
#include "state/DownloadJournalWriter.h"
#include "state/testsupport/HardwareFacts.h"

#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using namespace orv::velmora::system::swdownload;
#ifdef KARVEX_FAILPOINTS
using namespace orv::velmora::system::swdownload::test;
#endif
using orv::test::TemporaryDirectory;

namespace
{

#ifdef KARVEX_FAILPOINTS

struct Writer
{
    const char* m_Name;
    std::function<void(const std::string& path)> m_Prepare; ///< the old state, durable
    std::function<void(const std::string& path)> m_Write;   ///< old -> new, in the child
    /// What the reader makes of the file; the test wants the old or the new answer.
    std::function<std::string(const std::string& path)> m_Read;
};

std::string repeated(const std::string& line, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
    {
        text += line + std::to_string(i) + "\n";
    }
    return text;
}

// The shadow writer over a file the size of a selection file.
const std::string OLD_TEXT = repeated("old line ", 300);
const std::string NEW_TEXT = repeated("the new content ", 400);

void writeThroughShadow(const std::string& path, const std::string& text)
{
    orv::common::utils::FileFactory file(path,
                                         std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    file.getStream() << text;
    if (!file.close())
    {
        throw std::runtime_error("not written: " + path);
    }
}

std::string readAll(const std::string& path)
{
    return TemporaryDirectory::read(path);
}

// The journal: results of three modules as the reader gives them.
std::string journalResults(const std::string& path)
{
    const DownloadJournal journal(path);
    std::string text;
    for (const char* module : {"a%3", "b%3", "c%3"})
    {
        text += std::to_string(journal.getDownloadResult("cpuplus", module)) + " ";
    }
    return text;
}

const orv::velmora::common::test::HardwareFacts& factsWithoutCanDisplay()
{
    static const orv::velmora::common::test::HardwareFacts facts(1, 0, 0);
    return facts;
}

device::ExternalDeviceInfoList table(int modules)
{
    device::ExternalDeviceInfoList list;
    for (const char* name : {"radio", "amp"})
    {
        std::vector<module::ModuleIdentifier> identifiers;
        for (int i = 0; i < modules; ++i)
        {
            identifiers.emplace_back("fw" + std::to_string(i), device::DeviceIdentifier(name), 0,
                                     static_cast<uint32_t>(100 + modules), 3);
        }
        list.add(
            device::ExternalDeviceInfo(device::DeviceIdentifier(name), device::BUS_KIND_MOST, identifiers));
    }
    return list;
}

std::string describeTable(const std::string& path)
{
    const device::ExternalDeviceInfoList list(path);
    std::ostringstream text;
    for (const device::ExternalDeviceInfo& info : list)
    {
        text << info.getIdentifier().toString() << ":" << info.getModules().size() << " ";
    }
    return text.str();
}

const Writer WRITERS[] = {
    {"shadow writer", [](const std::string& path) { writeThroughShadow(path, OLD_TEXT); },
     [](const std::string& path) { writeThroughShadow(path, NEW_TEXT); }, readAll},
    {"journal", [](const std::string& path) { DownloadJournalWriter(path).writeStart("cpuplus", "a%3"); },
     [](const std::string& path)
     {
         const DownloadJournalWriter writer(path);
         writer.writeFinish("cpuplus", "a%3", 2);
         writer.writeStart("cpuplus", "b%3");
         writer.writeStartFinish({{"cpuplus", "b%3"}, {"cpuplus", "c%3"}}, 3);
     },
     journalResults},
    {"device table",
     [](const std::string& path) { ASSERT_TRUE(table(1).store(path, factsWithoutCanDisplay().getHandle())); },
     [](const std::string& path)
     {
         if (!table(3).store(path, factsWithoutCanDisplay().getHandle()))
         {
             throw std::runtime_error("table not stored");
         }
     },
     describeTable},
};

TEST(WriterCrashStateTest, EveryPrefixReadsAsTheOldOrTheNewState)
{
    TemporaryDirectory dir;
    const CrashChild child(dir.getPath());
    const std::string path = dir.file("target.txt");
    for (const Writer& writer : WRITERS)
    {
        SCOPED_TRACE(writer.m_Name);
        const auto prepare = [&]
        {
            std::remove(path.c_str());
            std::remove((path + ".new").c_str());
            writer.m_Prepare(path);
        };
        prepare();
        const std::string oldState = writer.m_Read(path);
        const ChildEnd reference = child.run(
            [&]
            {
                writer.m_Write(path);
                return 0;
            },
            KillMode::TRACE);
        ASSERT_EQ(0, reference.m_ExitCode);
        const std::string newState = writer.m_Read(path);
        ASSERT_NE(oldState, newState);
        ASSERT_FALSE(reference.m_Trace.empty());
        std::set<std::string> between = {oldState, newState};
        if (std::string(writer.m_Name) == "journal")
        {
            // Line by line: a cut inside the entries of one write keeps those before it.
            between = {"255 255 255 ", "2 255 255 ", "2 3 255 ", "2 3 3 "};
        }
        for (const KillPoint& point : reference.m_Trace)
        {
            for (const KillMode mode : {KillMode::RESET, KillMode::POWER})
            {
                SCOPED_TRACE(point.text() + (mode == KillMode::POWER ? " power loss" : " reset"));
                prepare();
                const ChildEnd end = child.run(
                    [&]
                    {
                        writer.m_Write(path);
                        return 0;
                    },
                    mode, point);
                ASSERT_TRUE(end.m_Killed) << "ended with " << end.m_ExitCode;
                const std::string state = writer.m_Read(path);
                EXPECT_TRUE(between.count(state) == 1) << state;
                // What a later write makes of the cut state: the new state, whole.
                writer.m_Write(path);
                EXPECT_EQ(newState, writer.m_Read(path));
            }
        }
    }
}

TEST(WriterCrashStateTest, PowerLossUndoesWhatNoSyncMadeDurable)
{
    TemporaryDirectory dir;
    const CrashChild child(dir.getPath());
    const std::string path = dir.file("plain.txt");
    dir.write("plain.txt", "before");
    // A plain write without fsync is lost; the same write as a reset stays.
    const auto body = [&]
    {
        KARVEX_UNSYNCED_WRITE(path);
        std::ofstream(path) << "after";
        KARVEX_FAILPOINT("test.written");
        return 0;
    };
    ASSERT_TRUE(child.run(body, KillMode::RESET, KillPoint{"test.written", 1}).m_Killed);
    EXPECT_EQ("after", readAll(path));
    dir.write("plain.txt", "before");
    ASSERT_TRUE(child.run(body, KillMode::POWER, KillPoint{"test.written", 1}).m_Killed);
    EXPECT_EQ("before", readAll(path));
    // A file created and synced whose folder was not synced is gone; after the folder sync it stays.
    const std::string created = dir.file("created.txt");
    for (const bool folderSynced : {false, true})
    {
        const auto create = [&]
        {
            KARVEX_UNSYNCED_WRITE(created);
            std::ofstream(created) << "new";
            KARVEX_SYNCED_FILE(created);
            if (folderSynced)
            {
                KARVEX_SYNCED_FOLDER(dir.getPath());
            }
            KARVEX_FAILPOINT("test.created");
            return 0;
        };
        std::remove(created.c_str());
        ASSERT_TRUE(child.run(create, KillMode::POWER, KillPoint{"test.created", 1}).m_Killed);
        EXPECT_EQ(folderSynced ? "new" : "<missing>", readAll(created));
    }
    // A durable file renamed: after the folder sync its data is under the new name, before
    // it under the old one.
    const std::string moved = dir.file("moved.txt");
    for (const bool folderSynced : {false, true})
    {
        const auto move = [&]
        {
            KARVEX_UNSYNCED_NAME(path);
            KARVEX_UNSYNCED_NAME(moved);
            std::rename(path.c_str(), moved.c_str());
            KARVEX_RENAMED(path, moved);
            if (folderSynced)
            {
                KARVEX_SYNCED_FOLDER(dir.getPath());
            }
            KARVEX_FAILPOINT("test.moved");
            return 0;
        };
        dir.write("plain.txt", "durable");
        std::remove(moved.c_str());
        ASSERT_TRUE(child.run(move, KillMode::POWER, KillPoint{"test.moved", 1}).m_Killed);
        EXPECT_EQ(folderSynced ? "<missing>" : "durable", readAll(path));
        EXPECT_EQ(folderSynced ? "durable" : "<missing>", readAll(moved));
    }
}

#else

TEST(WriterCrashStateTest, NeedsAFailpointBuild)
{
    GTEST_SKIP() << "built without KARVEX_FAILPOINTS";
}

#endif

} // namespace
