/*
 * Runs PersClient against FakeMaster, a server in the same process that records requests and
 * answers, holds or fails them. Synchronous calls return a status; asynchronous ones return the
 * calling thread's semaphore at once and fill in status and data before it is released. The
 * fixture's channel directory has to exist before the master registers its name, and the master
 * before client.init() connects to it. Timeout tests put a FakeClock in front and advance it only
 * after the request has reached the master.
 */
#include "bus/persistence/client/PersClient.h"

#include "bus/persistence/client/GEMEvents.h"
#include "bus/persistence/common/PersMessage.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/ObjectServer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

using orv::velmora::persistence::client::GEMEvents;
using namespace orv::velmora::persistence;
using client::PersClient;
using common::PersistenceKeyConfig;
using common::PersMessage;
using orv::common::ipc::CountingSemaphore;
using orv::common::ipc::ObjectServer;
using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogCapture;
using orv::common::time::Clock;
using orv::common::time::FakeClock;
using Bytes = std::vector<uint8_t>;

namespace
{

// Real-time bound of the test's own waits: only reached when something is broken.
const std::chrono::seconds TEST_WAIT(20);

Bytes bytesOf(const RpcBuffer& buffer)
{
    const uint8_t* pData = reinterpret_cast<const uint8_t*>(buffer.getData());
    return Bytes(pData, pData + buffer.getSize());
}

RpcBuffer bufferOf(const Bytes& bytes)
{
    RpcBuffer buffer(static_cast<uint32_t>(bytes.size()));
    // An empty value skips the store and yields a buffer of size 0.
    if (!bytes.empty())
    {
        buffer.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    return buffer;
}

/**
 * The master's end of "orv.persmaster.tx" in this process. By default it keeps values in
 * memory and answers like the master; a test may script the answer to each request, or
 * hold requests and answer them later.
 */
class FakeMaster
{
public:
    /// The reply bytes, or nothing to hold the request.
    using Answer = std::function<std::optional<Bytes>(const Bytes& request)>;

    FakeMaster()
        : m_Server(PersMessage::MASTER_NAME,
                   [this](ObjectServer& server, ObjectServer::Request& request) { receive(server, request); })
    {
    }

    void setAnswer(Answer answer)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // An empty function brings back the default answers, which is how tests end a hold().
        m_Answer = std::move(answer);
    }
    void hold()
    {
        setAnswer([](const Bytes&) { return std::nullopt; });
    }
    void fail()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Nothing resets this flag, and receive() looks at it before a scripted answer, so the
        // master fails requests for the rest of its life.
        m_Fail = true;
    }
    void put(uint32_t nameSpace, uint32_t key, const Bytes& value)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Places a value without a request, so getRequests() does not show it.
        m_Values[{nameSpace, key}] = value;
    }

    /// Waits until count requests have come.
    void waitForRequests(size_t count)
    {
        // The count runs from the master's start, not from the last call, so a test with several
        // requests has to keep a running total. A failed assertion leaves only this function, not
        // the calling test.
        ASSERT_TRUE(orv::test::eventually(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                return m_Requests.size() >= count;
            },
            TEST_WAIT));
    }
    std::vector<Bytes> getRequests()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }
    /// Answers the held requests like the master does.
    void answerHeld()
    {
        std::vector<std::pair<uint64_t, Bytes>> held;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Swapping under the lock takes each held request out once, so a second call does not
            // answer it again. The replies come from the default answer(), which is why this works
            // while hold() is still in force; newer requests stay held.
            held.swap(m_Held);
        }
        for (const auto& entry : held)
        {
            const Bytes reply = answer(entry.second);
            m_Server.reply(entry.first, reply.data(), reply.size());
        }
    }

private:
    void receive(ObjectServer& server, ObjectServer::Request& request)
    {
        std::optional<Bytes> reply;
        bool fail = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Recorded before the outcome is decided, so failed and held requests are counted too.
            m_Requests.push_back(request.m_Data);
            fail = m_Fail;
            if (!fail)
            {
                // The scripted function runs with m_Mutex held, so it must not call the locking
                // methods of this class: std::mutex is not recursive.
                reply = m_Answer ? m_Answer(request.m_Data) : std::optional<Bytes>(answer(request.m_Data));
            }
            if (!fail && !reply)
            {
                // Happens under the same lock as the recording above. Once waitForRequests() has
                // seen a request, answerHeld() is therefore sure to find it.
                m_Held.emplace_back(request.m_ReplyId, request.m_Data);
                return;
            }
        }
        if (fail)
        {
            // Failure and reply are sent after the lock is released; request.m_ReplyId ties them
            // to the waiting caller.
            server.fail(request.m_ReplyId, EIO);
            return;
        }
        server.reply(request.m_ReplyId, reply->data(), reply->size());
    }

    // Guarded by m_Mutex when called from receive.
    Bytes answer(const Bytes& request)
    {
        PersMessage::Header header;
        PersMessage::readHeader(request.data(), static_cast<uint32_t>(request.size()), header);
        if (header.m_Operation == PersMessage::OP_STORE)
        {
            // A store request is the header followed directly by the value. There is no length
            // field, so the rest of the message is the value, which may be empty.
            m_Values[{header.m_Namespace, header.m_Key}] =
                Bytes(request.begin() + PersMessage::HEADER_SIZE, request.end());
            return PersMessage::makeStoreReply(header, 0);
        }
        if (header.m_Operation == PersMessage::OP_LOAD)
        {
            const auto found = m_Values.find({header.m_Namespace, header.m_Key});
            return found == m_Values.end()
                       ? PersMessage::makeLoadReply(header, PersMessage::STATUS_NO_VALUE, {})
                       : PersMessage::makeLoadReply(header, 0, found->second);
        }
        // Operations other than store and load are treated as a configure request.
        std::vector<PersistenceKeyConfig> items;
        PersMessage::readConfigureRequest(request.data(), static_cast<uint32_t>(request.size()), items);
        std::vector<common::PersistenceKeyStatus> records;
        for (const PersistenceKeyConfig& item : items)
        {
            // Key 13 gets status 7, so that a test can have one failing record among good ones;
            // other keys get 0.
            records.push_back({item.m_Namespace, item.m_Key, item.m_Key == 13 ? 7 : 0});
        }
        return PersMessage::makeConfigureReply(records);
    }

    std::mutex m_Mutex;
    Answer m_Answer;
    bool m_Fail = false;
    std::map<std::pair<uint32_t, uint32_t>, Bytes> m_Values;
    std::vector<Bytes> m_Requests;
    std::vector<std::pair<uint64_t, Bytes>> m_Held;
    ObjectServer m_Server; // last: its thread calls into the members above
};

/// Takes the semaphore, bounded in real time.
bool completes(CountingSemaphore* pSemaphore)
{
    // The bound of 20000 keeps a lost completion from blocking the test run for good.
    return orv::common::ipc::takeSemaphore(pSemaphore, 20000);
}

class PersClientTest : public ::testing::Test
{
protected:
    // A fixture member, so it is built before the masters and clients in the test bodies and
    // destroyed after them.
    orv::qnx::testsupport::ScopedChannelDirectory m_Channels;
};

const PersistenceKeyConfig ITEM_A{0x80000000, 405, 2, 11, 212};
const PersistenceKeyConfig ITEM_B{0x02CC0121, 401, 16, 25, 0x254};

TEST_F(PersClientTest, RequestsHaveTheirExactBytesSynchronousAndAsynchronous)
{
    // Header of 12 bytes: operation 1, namespace 0x80000001 and key 6, each a little-endian
    // integer of four bytes. A load sends nothing else.
    const Bytes load = {1, 0, 0, 0, 0x01, 0x00, 0x00, 0x80, 6, 0, 0, 0};
    // Operation 2 with key 401, which is 0x191 and so appears as 0x91, 0x01. The value follows the
    // header unchanged, including its final zero.
    const Bytes store = {2, 0, 0, 0, 0x21, 0x01, 0xCC, 0x02, 0x91, 0x01, 0, 0, 'A', 'B', 0};
    // The header is all zero, then come the count 2 and five integers per item: 12 + 4 + 2 * 20 =
    // 56 bytes.
    const Bytes configure = {0,  0, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    2,    0,
                             0,  0, 0x00, 0x00, 0x00, 0x80, 0x95, 0x01, 0,    0,    2,    0,    0,    0,
                             11, 0, 0,    0,    212,  0,    0,    0,    0x21, 0x01, 0xCC, 0x02, 0x91, 0x01,
                             0,  0, 16,   0,    0,    0,    25,   0,    0,    0,    0x54, 0x02, 0,    0};
    FakeMaster master;
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();
    RpcBuffer value(16);
    const RpcBuffer text = bufferOf({'A', 'B', 0});
    client.syncLoad(0x80000001, 6, value, -1);
    client.syncStore(0x02CC0121, 401, text, -1);
    client.syncConfigure({ITEM_A, ITEM_B}, -1);
    int status = -1;
    std::vector<bool> results;
    // Each request has to complete before the next one starts, because a thread can have only one
    // outstanding.
    ASSERT_TRUE(completes(client.load(0x80000001, 6, value, &status, -1)));
    ASSERT_TRUE(completes(client.store(0x02CC0121, 401, text, &status, -1)));
    ASSERT_TRUE(completes(client.configure({ITEM_A, ITEM_B}, results, -1)));

    // Comparing the whole list also shows that no extra request was sent and that both ways of
    // calling produce the same bytes.
    EXPECT_EQ((std::vector<Bytes>{load, store, configure, load, store, configure}), master.getRequests());
}

TEST_F(PersClientTest, SynchronousStoreLoadAndConfigure)
{
    LogCapture capture;
    FakeMaster master;
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();

    EXPECT_EQ(0, client.syncStore(0x02CC0121, 401, bufferOf({1, 2, 3}), -1));
    RpcBuffer value(32);
    EXPECT_EQ(0, client.syncLoad(0x02CC0121, 401, value, -1));
    EXPECT_EQ((Bytes{1, 2, 3}), bytesOf(value));
    // The position is back at 0, so the caller can read the value straight away.
    EXPECT_EQ(0u, value.getPos());
    RpcBuffer missing(32);
    EXPECT_EQ(PersMessage::STATUS_NO_VALUE, client.syncLoad(0x02CC0121, 402, missing, -1));
    EXPECT_EQ(0u, missing.getSize());
    // The second item has key 13, for which the fake master reports status 7; a status other than
    // 0 becomes false.
    EXPECT_EQ((std::vector<bool>{true, false}), client.syncConfigure({ITEM_A, {1, 13, 2, 4, 0}}, -1));

    EXPECT_TRUE(capture->contains("syncLoad: NS=2cc0121 Key=401"));
    // 12 bytes of header, 4 of status and the 3 value bytes make 19. The store reply carries no
    // value and so has 16.
    EXPECT_TRUE(capture->contains("syncLoad reply len=19 status=0"));
    EXPECT_TRUE(capture->contains("syncStore reply len=16 status=0"));
    EXPECT_TRUE(capture->contains("ns=1 key=13 status=7"));
}

TEST_F(PersClientTest, ConfigureResultHasOneEntryPerRecordTheReplyReallyHolds)
{
    struct Case
    {
        const char* m_Name;
        Bytes m_Reply;
        std::vector<bool> m_Expected;
    };
    const Bytes oneRecord = PersMessage::makeConfigureReply({{0x80000000, 405, 0}});
    Bytes overclaimed = oneRecord;
    // Byte 12 is the low byte of the record count, which follows the 12-byte header.
    overclaimed[12] = 200; // claims 200 records, carries one
    // The result follows the records in the reply, not the two items asked for: one record gives
    // one entry, none gives an empty result, and a claimed 200 is limited to the one that is
    // there. Only a reply too short for its header falls back to one false entry per item.
    const std::vector<Case> cases = {
        {"fewer records than items", oneRecord, {true}},
        {"no record", PersMessage::makeConfigureReply({}), {}},
        {"count above the bytes", overclaimed, {true}},
        {"shorter than its header", Bytes(oneRecord.begin(), oneRecord.begin() + 10), {false, false}},
    };
    FakeMaster master;
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();
    for (const Case& c : cases)
    {
        // Capturing the case by reference is fine because both requests below finish within this
        // loop pass.
        master.setAnswer([&c](const Bytes&) { return c.m_Reply; });
        EXPECT_EQ(c.m_Expected, client.syncConfigure({ITEM_A, ITEM_B}, -1)) << c.m_Name;
        std::vector<bool> results;
        ASSERT_TRUE(completes(client.configure({ITEM_A, ITEM_B}, results, -1)));
        EXPECT_EQ(c.m_Expected, results) << c.m_Name << " (asynchronous)";
    }
}

TEST_F(PersClientTest, ARequestWithoutUsableReplyGives42SynchronouslyAnd6Asynchronously)
{
    LogCapture capture;
    FakeMaster master;
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();
    RpcBuffer value(16);
    int status = -1;

    // A usable reply needs at least 16 bytes, 12 for the header and 4 for the status; this one has
    // 10.
    master.setAnswer([](const Bytes&) { return Bytes(10, 1); }); // shorter than header and status
    EXPECT_EQ(42, client.syncLoad(1, 2, value, -1));
    EXPECT_EQ(42, client.syncStore(1, 2, bufferOf({1}), -1));
    ASSERT_TRUE(completes(client.load(1, 2, value, &status, -1)));
    EXPECT_EQ(6, status);
    EXPECT_EQ(0u, value.getSize());

    // From here on the server reports an error instead of sending bytes, which must lead to the
    // same two codes.
    master.fail();
    EXPECT_EQ(42, client.syncLoad(1, 2, value, -1));
    // Reset, so that the 6 below can only come from this request and not from the load before it.
    status = -1;
    ASSERT_TRUE(completes(client.store(1, 2, bufferOf({1}), &status, -1)));
    EXPECT_EQ(6, status);
    EXPECT_TRUE(capture->contains("syncLoad request timed out"));
    EXPECT_TRUE(capture->contains("syncStore request timed out"));
    EXPECT_TRUE(capture->contains("PersClient call failed with Transfer::m_Status: 4"));
}

TEST_F(PersClientTest, SynchronousTimeoutFollowsArgumentAndDefault)
{
    struct Case
    {
        int32_t m_Default; // -1: not set
        int32_t m_Argument;
        uint32_t m_Wait; // 0: without limit
    };
    // 3000 without default and argument: the unit's own value, written here so that a change of
    // it fails.
    const std::vector<Case> cases = {
        {-1, -1, 3000}, {500, -1, 500}, {-1, 0, 0}, {500, 0, 0}, {500, 200, 200}};
    const std::string caller = "test.caller";
    FakeClock fake;
    FakeMaster master;
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();
    master.hold();
    size_t sent = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "default " << c.m_Default << ", argument " << c.m_Argument);
        // Called in each pass, also with -1, so that the 500 of an earlier case does not carry
        // over.
        client.setDefaultTimeout(c.m_Default);
        // The call blocks until reply or timeout, so it runs in a thread of its own. The thread's
        // name is handed to timeOutAt() again below.
        std::future<int32_t> status =
            orv::test::asyncNamed(caller,
                                  [&]
                                  {
                                      RpcBuffer value(16);
                                      return client.syncLoad(1, 2, value, c.m_Argument);
                                  });
        // Time may only move once the request is with the master; advancing earlier could miss the
        // start of the wait.
        master.waitForRequests(++sent);
        if (c.m_Wait == 0)
        {
            // Far beyond the limits in the table, so a call that wrongly had one would return 42
            // here.
            fake.advance(100000000);
            // Also answers the requests held in earlier cases, whose callers have already timed
            // out.
            master.answerHeld();
            // Nothing is stored under 1/2, so this status proves that a real answer arrived.
            EXPECT_EQ(PersMessage::STATUS_NO_VALUE, status.get());
            continue;
        }
        EXPECT_EQ("", orv::test::timeOutAt(fake, caller, fake.nowMillis(), c.m_Wait,
                                           [&status] { return orv::test::isReady(status); }));
        EXPECT_EQ(42, status.get());
    }
}

TEST_F(PersClientTest, SynchronousLoadTakesAtMost32768BytesTheAsynchronousOneTheWholeCapacity)
{
    FakeMaster master;
    Bytes large(40000);
    for (size_t i = 0; i < large.size(); ++i)
    {
        // As 7 is odd, the pattern runs through 256 different byte values before it repeats, so a
        // small shift in the data would be noticed.
        large[i] = static_cast<uint8_t>(i * 7);
    }
    master.put(1, 2, large);
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();

    RpcBuffer value(40000);
    ASSERT_EQ(40000u, value.getCapacity());
    // The status is 0 although the value is cut: the caller gets no sign that 7232 of the 40000
    // bytes are missing.
    EXPECT_EQ(0, client.syncLoad(1, 2, value, -1));
    EXPECT_EQ(Bytes(large.begin(), large.begin() + 32768), bytesOf(value));

    RpcBuffer whole(40000);
    int status = -1;
    ASSERT_TRUE(completes(client.load(1, 2, whole, &status, -1)));
    EXPECT_EQ(0, status);
    EXPECT_EQ(large, bytesOf(whole));
    EXPECT_EQ(0u, whole.getPos());
}

TEST_F(PersClientTest, AsynchronousRequestsCompleteOnceEach)
{
    LogCapture capture;
    FakeMaster master;
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();

    int status = -1;
    CountingSemaphore* pSemaphore = client.store(5, 6, bufferOf({9, 8}), &status, -1);
    ASSERT_TRUE(completes(pSemaphore));
    EXPECT_EQ(0, status);
    // A timeout of 0 only tests the semaphore. A second release would let the thread's next wait
    // end before its request is done.
    EXPECT_FALSE(orv::common::ipc::takeSemaphore(pSemaphore, 0)) << "released once";

    RpcBuffer value(8);
    status = -1;
    EXPECT_EQ(pSemaphore, client.load(5, 6, value, &status, -1)) << "one semaphore per thread";
    ASSERT_TRUE(completes(pSemaphore));
    EXPECT_EQ(0, status);
    EXPECT_EQ((Bytes{9, 8}), bytesOf(value));

    std::vector<bool> results;
    ASSERT_TRUE(completes(client.configure({ITEM_A, {1, 13, 2, 4, 0}}, results, -1)));
    EXPECT_EQ((std::vector<bool>{true, false}), results);
    EXPECT_FALSE(orv::common::ipc::takeSemaphore(pSemaphore, 0));

    EXPECT_TRUE(capture->contains("AsyncReply store with status=0"));
    EXPECT_TRUE(capture->contains("AsyncReply load, data length=2 status=0"));
}

TEST_F(PersClientTest, ASecondRequestWhileOneIsOutstandingGetsBusyAndTheSameSemaphore)
{
    LogCapture capture;
    FakeMaster master;
    master.put(1, 2, {7});
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();
    // Holding the answer keeps the first load outstanding while the other three calls are made.
    master.hold();

    RpcBuffer first(8);
    int firstStatus = -1;
    CountingSemaphore* pSemaphore = client.load(1, 2, first, &firstStatus, -1);
    RpcBuffer second(8);
    int secondStatus = -1;
    EXPECT_EQ(pSemaphore, client.load(1, 2, second, &secondStatus, -1));
    // Set before load() returns: a refused request has no later completion that could report it.
    EXPECT_EQ(50, secondStatus);
    int storeStatus = -1;
    EXPECT_EQ(pSemaphore, client.store(1, 2, bufferOf({1}), &storeStatus, -1));
    EXPECT_EQ(50, storeStatus);
    // Starts with different content, so the test sees it replaced by one false per item.
    std::vector<bool> results = {true};
    EXPECT_EQ(pSemaphore, client.configure({ITEM_A, ITEM_B}, results, -1));
    EXPECT_EQ((std::vector<bool>{false, false}), results);

    master.waitForRequests(1);
    master.answerHeld();
    ASSERT_TRUE(completes(pSemaphore));
    EXPECT_EQ(0, firstStatus);
    EXPECT_EQ((Bytes{7}), bytesOf(first));
    // The refused calls must not have released the shared semaphore, or the wait for the first
    // request would have ended too early.
    EXPECT_FALSE(orv::common::ipc::takeSemaphore(pSemaphore, 0));
    // The refused requests never reached the master.
    EXPECT_EQ(1u, master.getRequests().size());
    EXPECT_TRUE(capture->contains("load query already in progress"));
    EXPECT_TRUE(capture->contains("store query already in progress"));
    EXPECT_TRUE(capture->contains("configure query already in progress"));
}

TEST_F(PersClientTest, AMissedDeadlineGives42AndFreesTheThreadForTheNextRequest)
{
    LogCapture capture;
    FakeClock fake;
    FakeMaster master;
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();
    master.hold();

    RpcBuffer value(8);
    int status = -1;
    CountingSemaphore* pSemaphore = client.load(1, 2, value, &status, 1000);
    master.waitForRequests(1);
    ASSERT_TRUE(fake.waitForWaiters(1)); // the transmitter waits for the deadline
    fake.advance(999);
    // Waits until the transmitter is waiting again after the clock moved, so the check at 999 of
    // 1000 does not run before it had a chance to react.
    ASSERT_TRUE(fake.waitForWaiters(1));
    EXPECT_EQ(-1, status);
    fake.advance(1);
    ASSERT_TRUE(orv::common::ipc::takeSemaphore(pSemaphore, Clock::WAIT_FOREVER));
    EXPECT_EQ(42, status);
    EXPECT_TRUE(capture->contains("Async request timed out"));

    master.answerHeld(); // too late: dropped
    // Ends the hold, so the next request is answered at once.
    master.setAnswer({});
    status = -1;
    ASSERT_TRUE(
        orv::common::ipc::takeSemaphore(client.store(1, 2, bufferOf({3}), &status, 0), Clock::WAIT_FOREVER));
    // A status of 0 rather than 50 shows that the timeout has freed the thread's slot, and that
    // the late reply did not complete this request in its place.
    EXPECT_EQ(0, status);
}

TEST_F(PersClientTest, AReplyOfAnotherOperationCompletesAsAFailedTransfer)
{
    LogCapture capture;
    FakeMaster master;
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();
    // Answers a store with a load reply. The request still has to complete, because otherwise the
    // thread would wait for good and its later requests would be refused as busy.
    master.setAnswer(
        [](const Bytes&) {
            return PersMessage::makeLoadReply(PersMessage::Header{PersMessage::OP_LOAD, 1, 2}, 0, {1, 2});
        });

    int status = -1;
    ASSERT_TRUE(completes(client.store(1, 2, bufferOf({3}), &status, -1)));
    EXPECT_EQ(PersClient::STATUS_TRANSFER_FAILED, status);
    EXPECT_TRUE(capture->contains("unknown IPC reply type \\x01"));
}

TEST_F(PersClientTest, AThreadMayEndBeforeItsRequestCompletes)
{
    FakeMaster master;
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    client.init();
    master.hold();
    // The value is a temporary that is gone once store() returns, and the status pointer is null,
    // so the completion has nothing of this thread to write to.
    std::thread caller([&] { client.store(1, 2, bufferOf({3}), nullptr, -1); });
    // Joined while the request is still held, so its completion is bound to come after the
    // thread's end.
    caller.join();
    master.waitForRequests(1);
    master.answerHeld();
    // The completion of the ended thread's request is the next thing the transmitter does.
    master.setAnswer({});
    int status = -1;
    ASSERT_TRUE(completes(client.store(1, 2, bufferOf({4}), &status, -1)));
    // A normal completion shows that the transmitter survived finishing the request of the ended
    // thread.
    EXPECT_EQ(0, status);
}

TEST_F(PersClientTest, DestroyingTheClientEndsTheTransmitterAndDropsWhatIsPending)
{
    struct Case
    {
        bool m_WithRequest;
        const char* m_Line;
    };
    for (const Case& c : {Case{false, "Pending: 0/0 & queue: 0/0"}, Case{true, "Pending: 1/0 & queue: 0/0"}})
    {
        LogCapture capture;
        FakeMaster master;
        // With the answer held, the request is still pending when the client is destroyed.
        master.hold();
        {
            // The inner scope destroys the client while the master and the log capture are still
            // alive, so the line logged on the way out can be checked afterwards.
            PersClient client(GEMEvents::SWDOWNLOAD_BASE, nullptr, nullptr);
            EXPECT_EQ(GEMEvents::SWDOWNLOAD_BASE, client.getServiceId());
            client.init();
            EXPECT_EQ("PersClientTransmitter", client.getName());
            if (c.m_WithRequest)
            {
                client.store(1, 2, bufferOf({3}), nullptr, -1);
                // Makes sure the request has been sent, so that it counts as pending and not as
                // queued: 1/0 and 0/0.
                master.waitForRequests(1);
            }
        }
        EXPECT_TRUE(capture->contains(c.m_Line)) << c.m_Line;
    }
}

using PersClientDeathTest = PersClientTest;

// No FakeMaster is created, so init() finds nothing to connect to. The suite has its own name
// because gtest runs suites ending in DeathTest ahead of the others.
TEST_F(PersClientDeathTest, InitWithoutTheMasterEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PersClient client(GEMEvents::SWDOWNLOAD_BASE);
    // The marker goes to the standard output, which a death test cannot match.
    EXPECT_DEATH(
        {
            // No destructor runs in the process that dies here: its channel directory goes first.
            std::filesystem::remove_all(m_Channels.getBase());
            dup2(fileno(stderr), fileno(stdout));
            client.init();
        },
        "ASSERT_FATAL.*\nAssertion \"m_SndCon\" failed in init");
}

} // namespace
