// A child process updates modules as the service does (journal entry, stored state, journal
// entry) and is killed at a random point; what a restarted service reads back must be
// exactly what was last stored and journalled, never a torn or mixed value.
#include "bus/persistence/client/GEMEvents.h"
#include "bus/persistence/client/PersClient.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/DownloadJournal.h"
#include "state/DownloadJournalWriter.h"
#include "state/PersistentDownloadSystem.h"
#include "state/api/PersistenceKeys.h"
#include "state/testsupport/InProcessPersistenceClient.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using orv::common::logging::LogCapture;
using orv::test::ChildProgram;
using orv::test::TemporaryDirectory;
using orv::velmora::persistence::client::PersClient;
using orv::velmora::persistence::common::PersistenceKey;
using orv::velmora::system::swdownload::DownloadJournal;
using orv::velmora::system::swdownload::DownloadJournalWriter;
using orv::velmora::system::swdownload::PersistentDownloadSystem;
using orv::velmora::system::swdownload::testsupport::InProcessPersistenceClient;

using orv::velmora::persistence::client::GEMEvents;
namespace keys = orv::velmora::system::swdownload::persistencekeys;

namespace
{

// What iteration i of the child stores; iteration -1 is the state before the first.
struct Values
{
    std::string m_Version;
    std::string m_Train;
    int m_State;
    std::string m_Customer;

    static Values of(int i)
    {
        if (i < 0)
        {
            return {"----", "", 0, ""};
        }
        char version[8];
        std::snprintf(version, sizeof(version), "%04d", i % 10000);
        std::string train = "TRAIN_" + std::to_string(i);
        train.resize(21, ' ');
        std::string customer = "C" + std::to_string(i);
        customer.resize(16, ' ');
        return {version, train, i % 4, customer};
    }
};

std::string moduleOf(int i)
{
    return "module" + std::to_string(i) + "%2";
}

std::vector<std::string> expectedLines(int count)
{
    std::vector<std::string> lines;
    for (int i = 0; static_cast<int>(lines.size()) < count; ++i)
    {
        lines.push_back("Start cpuplus::" + moduleOf(i));
        lines.push_back("Finish cpuplus::" + moduleOf(i) + ": " + std::to_string(i % 6));
    }
    lines.resize(count);
    return lines;
}

using StoreFactory = std::function<std::unique_ptr<PersistentDownloadSystem>()>;

[[noreturn]] void runChild(const StoreFactory& newStore, const std::string& journalPath)
{
    try
    {
        const std::unique_ptr<PersistentDownloadSystem> pStore = newStore();
        PersistentDownloadSystem& store = *pStore;
        const DownloadJournalWriter journal(journalPath);
        std::string message;
        for (int i = 0;; ++i)
        {
            const Values values = Values::of(i);
            journal.writeStart("cpuplus", moduleOf(i));
            store.setSoftwareVersion(values.m_Version);
            store.setTrainName(values.m_Train, values.m_Version);
            store.setDownloadState(values.m_State);
            store.setCustomerUpdateVersion("bluetooth", values.m_Customer, message);
            journal.writeFinish("cpuplus", moduleOf(i), i % 6);
        }
    }
    catch (...)
    {
    }
    _exit(3);
}

// Runs the child with the stores newStore makes and kills it at a random point, any moment
// within its first few module updates.
void runAndKill(const StoreFactory& newStore, const std::string& journalPath, std::mt19937& random)
{
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        runChild(newStore, journalPath);
    }
    usleep(std::uniform_int_distribution<useconds_t>(0, 150000)(random));
    ASSERT_EQ(0, kill(child, SIGKILL));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
}

// The journal, and the values a store over the master's store file reads.
void checkReadBack(const std::string& journalPath, const std::string& storePath)
{
    // The journal: whole lines in the order written, the last one possibly cut.
    const std::string text = TemporaryDirectory::read(journalPath);
    std::vector<std::string> lines;
    std::string cut;
    if (text != "<missing>")
    {
        std::istringstream stream(text);
        std::string line;
        while (std::getline(stream, line))
        {
            if (stream.eof())
            {
                cut = line;
            }
            else
            {
                lines.push_back(line);
            }
        }
    }
    const int complete = static_cast<int>(lines.size());
    EXPECT_EQ(expectedLines(complete), lines);
    EXPECT_EQ(0u, expectedLines(complete + 1).back().rfind(cut, 0)) << "cut line: " << cut;
    {
        LogCapture capture(4);
        const DownloadJournal journal(journalPath);
        for (int i = 0; i < (complete + 1) / 2; ++i)
        {
            EXPECT_EQ(2 * i + 1 < complete ? i % 6 : 255, journal.getDownloadResult("cpuplus", moduleOf(i)));
        }
        EXPECT_EQ(255, journal.getDownloadResult("cpuplus", moduleOf((complete + 1) / 2)));
        EXPECT_TRUE(capture->getMessages().empty());
    }

    // The stored values: those of the last finished module, or, while one was under
    // way, each value either still the old or already the new, in the order stored.
    InProcessPersistenceClient::Options options;
    options.m_StorePath = storePath;
    PersistentDownloadSystem store(std::make_shared<InProcessPersistenceClient>(options));
    std::string message;
    const Values read = {store.getSoftwareVersion(), store.getTrainName(), store.getDownloadState(),
                         store.getCustomerUpdateVersion("bluetooth", message)};
    const int last = complete / 2 - 1;       // last finished iteration
    const bool underWay = complete % 2 == 1; // iteration last + 1 started
    const Values before = Values::of(last);
    const Values after = underWay ? Values::of(last + 1) : before;
    const bool differs[] = {after.m_Version != before.m_Version, after.m_Train != before.m_Train,
                            after.m_State != before.m_State, after.m_Customer != before.m_Customer};
    const bool newer[] = {read.m_Version == after.m_Version, read.m_Train == after.m_Train,
                          read.m_State == after.m_State, read.m_Customer == after.m_Customer};
    EXPECT_TRUE(read.m_Version == before.m_Version || newer[0]) << read.m_Version;
    EXPECT_TRUE(read.m_Train == before.m_Train || newer[1]) << read.m_Train;
    EXPECT_TRUE(read.m_State == before.m_State || newer[2]) << read.m_State;
    EXPECT_TRUE(read.m_Customer == before.m_Customer || newer[3]) << read.m_Customer;
    // A value stored later is new only if every one stored before it is.
    bool oldSeen = false;
    for (int i = 0; i < 4; ++i)
    {
        if (differs[i])
        {
            EXPECT_FALSE(newer[i] && oldSeen) << "value " << i;
            oldSeen = oldSeen || !newer[i];
        }
    }
}

const std::vector<uint8_t> HW_PART_NUMBER = {'H', 'W', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(KillRecoveryTest, AStoreOverTheMastersHandlingInTheSameProcess)
{
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE(round);
        TemporaryDirectory dir;
        InProcessPersistenceClient::Options options;
        options.m_StorePath = dir.file("persmaster.store");
        {
            // The master accepts software versions only beside a valid hardware part number.
            InProcessPersistenceClient seed(
                options, {{PersistenceKey(keys::PART_NUMBER_NAMESPACE, keys::HW_SPARE_PART_NUMBER_KEY),
                           HW_PART_NUMBER}});
        }
        const StoreFactory newStore = [&options] {
            return std::make_unique<PersistentDownloadSystem>(
                std::make_shared<InProcessPersistenceClient>(options));
        };
        runAndKill(newStore, dir.file("swdljournal.tmp"), random);
        checkReadBack(dir.file("swdljournal.tmp"), options.m_StorePath);
    }
}

TEST(KillRecoveryTest, AStoreOverThePersistenceClientAndTheMasterAsAProcess)
{
    orv::qnx::testsupport::ScopedChannelDirectory channels;
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(round);
        TemporaryDirectory root;
        const std::string initial = root.write("initial.txt", "0x80000000 406 \"HW123456789\"\n");
        ChildProgram master(ChildProgram::builtProgram("sim/persmaster/karvex-persmaster"),
                            {"--root", root.getPath(), "--initial", initial});
        std::string line;
        ASSERT_TRUE(master.readLine(line));
        ASSERT_EQ(0u, line.rfind("karvex-persmaster ready: ", 0)) << line;
        // The client and its threads live in the child only; the test reads the master's
        // store file after the master has ended.
        const StoreFactory newStore = []
        {
            return std::make_unique<PersistentDownloadSystem>(
                std::make_shared<PersClient>(GEMEvents::SWDOWNLOAD_BASE));
        };
        runAndKill(newStore, root.file("swdljournal.tmp"), random);
        master.terminate();
        master.wait();
        checkReadBack(root.file("swdljournal.tmp"), root.file("orv/var/persmaster/values.txt"));
    }
}

} // namespace
