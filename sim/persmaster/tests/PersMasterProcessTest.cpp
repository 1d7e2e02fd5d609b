// The stand-in master as a process of its own, reached through the persistence client and,
// for the engineering-menu requests, through the event bus.
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/persistence/client/GEMClient.h"
#include "bus/persistence/client/GEMEvents.h"
#include "bus/persistence/client/PersClient.h"
#include "bus/persistence/common/IGEM.h"
#include "bus/persistence/common/PersMessage.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/qnx/testsupport/RawChannelClient.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/testsupport/BusManagerProcess.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using orv::common::ipc::RpcBuffer;
using orv::sim::busmgr::testsupport::BusManagerProcess;
using orv::test::ChildProgram;
using orv::velmora::persistence::client::GEMClient;
using orv::velmora::persistence::client::GEMEvents;
using orv::velmora::persistence::client::PersClient;
using Bytes = std::vector<uint8_t>;

// The same program serves as the master and, when its first argument is "client" or "gem", as a
// command-line tool, so startMaster and runTool both start it.
const std::string MASTER = "sim/persmaster/karvex-persmaster";

// The master serving, its store inside the test's unit root.
std::unique_ptr<ChildProgram> startMaster(const std::vector<std::string>& arguments)
{
    // Returns after reading the ready line, so a caller can connect a client straight away. The
    // checks are EXPECT because gtest's ASSERT macros need a function that returns void.
    auto pMaster = std::make_unique<ChildProgram>(ChildProgram::builtProgram(MASTER), arguments);
    std::string line;
    EXPECT_TRUE(pMaster->readLine(line));
    // rfind with position 0 can match only at the very start, which makes this a prefix test; the
    // rest of the line is left open.
    EXPECT_EQ(0u, line.rfind("karvex-persmaster ready: ", 0)) << line;
    return pMaster;
}

// A program run to its end: exit code and first output line.
std::pair<int, std::string> runTool(const std::vector<std::string>& arguments)
{
    ChildProgram tool(ChildProgram::builtProgram(MASTER), arguments);
    std::string line;
    // A tool that prints nothing leaves the line empty, and the test of bad arguments relies on
    // that.
    tool.readLine(line);
    return {tool.wait(), line};
}

Bytes bytesOf(const RpcBuffer& buffer)
{
    // getSize() is the length of the value held, not the capacity: the buffer made with 64 in the
    // restart test yields the 8 bytes that were loaded.
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

// gtest builds a new fixture for each test, so no stored value carries over from one test to the
// next. Within a test, masters started with rootArguments() share one root and therefore one
// store.
class PersMasterProcessTest : public ::testing::Test
{
protected:
    std::vector<std::string> rootArguments() const { return {"--root", m_Root.getPath()}; }

    orv::qnx::testsupport::ScopedChannelDirectory m_Channels;
    orv::test::TemporaryDirectory m_Root;
};

// Stores one value through the tool and one through a client in this process, kills the master,
// then reads both from a second master on the same root.
TEST_F(PersMasterProcessTest, AStoredValueIsReadBackByANewClientAfterTheMasterWasKilledAndRestarted)
{
    auto pMaster = startMaster(rootArguments());
    // Stored by a client process of its own, which is gone before the master is killed.
    EXPECT_EQ(std::make_pair(0, std::string("store status=0")),
              runTool({"client", "store", "0x02CC0121", "401", "hex:150000004e616d65"}));
    {
        // The block destroys the writer before the kill. Once syncStore has returned 0, the value
        // has to outlive the master.
        PersClient writer(GEMEvents::SWDOWNLOAD_BASE);
        writer.init();
        RpcBuffer value;
        value.storeInt(2);
        EXPECT_EQ(0, writer.syncStore(0x80000001, 7, value, -1));
    }
    // SIGKILL cannot be caught, so the master gets no chance to save on its way out and the values
    // must already be in the file. wait() reports 128 plus the signal number, here 128 + 9 = 137.
    pMaster->signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, pMaster->wait());
    pMaster.reset();
    EXPECT_FALSE(orv::test::TemporaryDirectory::read(m_Root.file("orv/var/persmaster/values.txt")).empty());

    pMaster = startMaster(rootArguments());
    PersClient reader(GEMEvents::SWDOWNLOAD_BASE);
    reader.init();
    RpcBuffer name(64);
    EXPECT_EQ(0, reader.syncLoad(0x02CC0121, 401, name, -1));
    // The tool's hex digits come back byte for byte: 15 00 00 00, then 4e 61 6d 65, which spells
    // Name.
    EXPECT_EQ((Bytes{0x15, 0, 0, 0, 'N', 'a', 'm', 'e'}), bytesOf(name));
    RpcBuffer version(4);
    EXPECT_EQ(0, reader.syncLoad(0x80000001, 7, version, -1));
    EXPECT_EQ(2, version.getInt());
    RpcBuffer missing(4);
    // Key 8 was never stored, so its status is 5, while its neighbour key 7 loads with 0.
    EXPECT_EQ(5, reader.syncLoad(0x80000001, 8, missing, -1));
}

// Each case starts a master with its own switches and an empty root, then runs its check through a
// connected client.
TEST_F(PersMasterProcessTest, InitialValuesAndTestSwitches)
{
    // Two cases use this file. The # line is skipped, which leaves a single value of the four
    // bytes 00 00 04 01.
    const std::string initial =
        m_Root.write("initial.txt", "# brand and region\n0x80000001 4 hex:00000401\n");
    struct Case
    {
        const char* m_Name;
        std::vector<std::string> m_Switches;
        std::function<void(PersClient&)> m_Check;
    };
    const std::vector<Case> cases = {
        {"initial values",
         {"--initial", initial},
         [](PersClient& client)
         {
             RpcBuffer value(4);
             EXPECT_EQ(0, client.syncLoad(0x80000001, 4, value, -1));
             EXPECT_EQ((Bytes{0, 0, 4, 1}), bytesOf(value));
         }},
        {"no answer",
         {"--no-answer"},
         [](PersClient& client)
         {
             RpcBuffer value(4);
             // The master stays silent here, so the calls pass a limit of 50 instead of the -1
             // used elsewhere. The load then ends with 42, and the one configured key counts as
             // failed.
             EXPECT_EQ(42, client.syncLoad(0x80000001, 4, value, 50));
             EXPECT_EQ((std::vector<bool>{false}), client.syncConfigure({{1, 2, 2, 4, 0}}, 50));
         }},
        {"fixed status for one key",
         {"--fixed-status", "0x80000001", "0", "35"},
         [](PersClient& client)
         {
             RpcBuffer value;
             value.storeInt(1);
             // The fixed status 35 holds for key 0 alone, for stores, loads and configuring alike.
             // Key 1 still stores with 0, and syncConfigure gives its results in the order of the
             // items: false for key 0, true for key 1.
             EXPECT_EQ(35, client.syncStore(0x80000001, 0, value, -1));
             EXPECT_EQ(0, client.syncStore(0x80000001, 1, value, -1));
             RpcBuffer loaded(4);
             EXPECT_EQ(35, client.syncLoad(0x80000001, 0, loaded, -1));
             EXPECT_EQ((std::vector<bool>{false, true}),
                       client.syncConfigure({{0x80000001, 0, 2, 4, 52}, {0x80000001, 1, 2, 10, 52}}, -1));
         }},
        {"short reply",
         {"--short-reply", "10", "--initial", initial},
         [](PersClient& client)
         {
             RpcBuffer value(4);
             // The initial file gives this key a value, so the failure comes from the reply cut to
             // 10 bytes and not from a missing value. The synchronous call reports it as 42, the
             // asynchronous one below as 6.
             EXPECT_EQ(42, client.syncLoad(0x80000001, 4, value, -1));
             int status = -1;
             // load() returns before the answer is in and fills status through the pointer, so
             // status may be read only after the semaphore has been taken.
             ASSERT_TRUE(
                 orv::common::ipc::takeSemaphore(client.load(0x80000001, 4, value, &status, -1), 20000));
             EXPECT_EQ(6, status);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Destruction runs in reverse order: the client goes first, then its master, then the root
        // folder the master stores into.
        orv::test::TemporaryDirectory root;
        std::vector<std::string> arguments = {"--root", root.getPath()};
        arguments.insert(arguments.end(), c.m_Switches.begin(), c.m_Switches.end());
        auto pMaster = startMaster(arguments);
        PersClient client(GEMEvents::SWDOWNLOAD_BASE);
        client.init();
        c.m_Check(client);
    }
}

// One client sends 30000 loads and leaves the answers unread; a second client must still be served
// afterwards.
TEST_F(PersMasterProcessTest, AClientThatNeverReadsItsAnswersStallsNobody)
{
    auto pMaster = startMaster(rootArguments());
    orv::qnx::testsupport::RawChannelClient silent(
        orv::velmora::persistence::common::PersMessage::MASTER_NAME);
    const std::vector<uint8_t> load =
        orv::velmora::persistence::common::PersMessage::makeLoadRequest(0x80000001, 4);
    // Far more answers than its socket holds.
    for (int i = 0; i < 30000; ++i)
    {
        // Each send must succeed, so the master has to go on taking requests while the answers to
        // this client pile up.
        ASSERT_TRUE(silent.sendRequest(load.data(), load.size(), 64)) << "request " << i;
    }
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();
    RpcBuffer value(4);
    // The store is empty, so status 5 is the proper answer here and proves that the master
    // replied.
    EXPECT_EQ(5, client.syncLoad(0x80000001, 4, value, -1));
}

TEST_F(PersMasterProcessTest, BadArgumentsAndFilesAreRefused)
{
    // The third field is neither quoted text nor hex:, which makes this a bad value line.
    const std::string bad = m_Root.write("bad.txt", "1 2 3\n");
    // A missing file counts as empty for PersValueFile::read, yet naming one with --initial must
    // fail. The other cases include no arguments, a negative reply length, a status that is not a
    // number and a value without quotes.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {},
             {"--root", m_Root.getPath(), "--initial", bad},
             {"--root", m_Root.getPath(), "--initial", m_Root.file("missing.txt")},
             {"--root", m_Root.getPath(), "--short-reply", "-3"},
             {"--root", m_Root.getPath(), "--fixed-status", "1", "2", "ok"},
             {"gem", "tcp://127.0.0.1:1", "erase", "1", "2"},
             {"client", "store", "1", "2", "unquoted"}})
    {
        const std::pair<int, std::string> result = runTool(arguments);
        EXPECT_NE(0, result.first) << ::testing::PrintToString(arguments);
        // No line may appear at all, so a refused start can never be mistaken for a ready master.
        EXPECT_EQ("", result.second);
    }
}

// The service's end: answers reads with a fixed value and records writes.
class Service : public orv::velmora::persistence::common::IGEM
{
public:
    // The client needs its service when it is built, and the service needs the client to reply.
    // Holding a reference to the test's pointer breaks the circle: the pointer is filled in once
    // the client exists.
    explicit Service(GEMClient*& pClient) : m_pClient(pClient) {}

    void receiveGEMRead(uint32_t nameSpace, uint32_t key) override
    {
        RpcBuffer value;
        value.storeInt(1);
        m_pClient->sendReadReply(nameSpace, key, value, 0);
        record(key);
    }
    void receiveGEMWrite(uint32_t nameSpace, uint32_t key, RpcBuffer& value) override
    {
        // The status depends on the value: 2 is accepted with 0, anything else gives 1. Writes are
        // recorded by value, reads by key.
        const int32_t written = value.getInt();
        m_pClient->sendWriteReply(nameSpace, key, written == 2 ? 0 : 1);
        record(static_cast<uint32_t>(written));
    }
    void waitFor(size_t count)
    {
        // Polls for up to 20 seconds until at least count requests have been recorded.
        ASSERT_TRUE(orv::test::eventually(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                return m_Seen.size() >= count;
            },
            std::chrono::seconds(20)));
    }
    std::vector<uint32_t> seen()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Seen;
    }

private:
    void record(uint32_t what)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Seen.push_back(what);
    }

    GEMClient*& m_pClient;
    // Guards m_Seen, which the receive callbacks fill while the test polls and reads it.
    std::mutex m_Mutex;
    std::vector<uint32_t> m_Seen;
};

TEST_F(PersMasterProcessTest, EngineeringMenuRequestsTravelTheBusAndTheAnswersArePrinted)
{
    BusManagerProcess manager;
    orv::communication::OrvEventSerializer serializer;
    orv::communication::CommunicationClient bus(&serializer);
    bus.connect("ZURU", manager.getTcpUrl().c_str(), false);
    GEMClient* pClient = nullptr;
    Service service(pClient);
    GEMClient client(GEMEvents::SWDOWNLOAD_BASE, &service, &bus, &serializer);
    // Must be set before start(), because the callbacks reply through this pointer.
    pClient = &client;
    char storage[16];
    RpcBuffer value(0);
    value.init(storage, sizeof storage);
    client.start(value);
    // A request to itself: once it is back, the manager routes the block's ids here.
    orv::communication::event::OrvEventPtr self(
        new GEMEvents::ReadRequest(GEMEvents::SWDOWNLOAD_BASE + 3, 0, 99));
    bus.send(self);
    // The self request carries key 99, so 99 is the first entry recorded.
    service.waitFor(1);

    // The service answers with storeInt(1), printed as 01000000: four bytes, lowest first. The
    // namespace is printed without its leading zero.
    EXPECT_EQ(std::make_pair(0, std::string("read answer: ns=0x1c100e7 key=34 status=0 value=hex:01000000")),
              runTool({"gem", manager.getTcpUrl(), "read", "0x01C100E7", "34"}));
    // The bytes 02000000 read back as the integer 2, which the service accepts with status 0. This
    // request goes in through the manager's other URL, so both ways onto the bus are used.
    EXPECT_EQ(
        std::make_pair(0, std::string("write answer: ns=0x1c100e7 key=34 status=0")),
        runTool({"gem", manager.getQnxUrl(), "write", "0x01C100E7", "34", "hex:02000000", "0x07010140"}));
    // 99 is the key of the self request, 34 the key the tool read, and 2 the value it wrote.
    EXPECT_EQ((std::vector<uint32_t>{99, 34, 2}), service.seen());
}

} // namespace
