/*
 * Tests how a request is sent again and again until it is answered, given up or its client is
 * destroyed. A request starts a sender thread that puts envelope copies on the bus, each with a
 * session of its own; the tests take these envelopes, have a responder answer them and feed the
 * answer to the unit's proxy. Tests of the schedule run on fake time and must let the sender fall
 * asleep before they move the clock. The others run on real time with bounded waits. Ended senders
 * stay counted until the next request, the house keeper or the client's destruction removes them.
 */
#include "trusted/client/TheftProtectionClient.h"

#include "platform/common/errors/IllegalStateException.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "trusted/events/Serializer.h"
#include "trusted/events/TrustedServicesEvents.h"
#include "trusted/seccom/ClientHouseKeeper.h"
#include "trusted/seccom/SecureCommunicationClient.h"
#include "trusted/tests/TrustedClientFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>

using namespace orv::trusted::testing;
using namespace orv::velmora::system::trustedservices::events;
using orv::common::logging::LogCapture;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
using orv::velmora::cryptolib::Future;
using orv::velmora::cryptolib::ISecureCommunicationProxy;
using orv::velmora::cryptolib::SecureCommunicationClient;
using orv::velmora::system::trustedservices::TheftProtectionClient;
using SenderThread = SecureCommunicationClient::SenderThread;

namespace
{
// Waits (real time, bounded) until the future is done.
bool becomesDone(Future& future)
{
    return orv::test::eventually([&] { return future.isDone(); });
}

// The threads of this process the kernel lists now.
std::set<std::string> threadsListed()
{
    std::set<std::string> threads;
    DIR* pTasks = ::opendir("/proc/self/task");
    if (pTasks == nullptr)
    {
        ADD_FAILURE() << "cannot list /proc/self/task";
        return threads;
    }
    while (const dirent* pEntry = ::readdir(pTasks))
    {
        // Skips the "." and ".." entries; the remaining names are the thread ids.
        if (pEntry->d_name[0] != '.')
        {
            threads.insert(pEntry->d_name);
        }
    }
    ::closedir(pTasks);
    return threads;
}

// How many of the given threads the kernel still lists.
std::size_t stillListed(const std::set<std::string>& threads)
{
    const std::set<std::string> now = threadsListed();
    return static_cast<std::size_t>(std::count_if(
        threads.begin(), threads.end(), [&now](const std::string& t) { return now.count(t) != 0; }));
}

// The inner event of a request envelope as the responder would see it.
OrvEventPtr innerOf(const SecureEnvelope& envelope)
{
    const Bytes payload = opened(envelope);
    // The inner event begins after the header and the padded token, so this fits only envelopes
    // built with the default token length.
    const std::size_t start =
        ISecureCommunicationProxy::HEADER_SIZE + ISecureCommunicationProxy::DEFAULT_TOKEN_LENGTH;
    orv::common::ipc::RpcBuffer buffer;
    buffer.init(static_cast<const void*>(payload.data() + start),
                static_cast<uint32_t>(payload.size() - start));
    return Serializer().deserialize(buffer);
}

// The unit's end: a client over a bus of its own, keyed like the responders.
struct UnitSide
{
    // The client gets pointers to the receiver and the bus. Members are destroyed in reverse
    // order, so the client, declared last, is gone before either of them; the key is set up first
    // and outlives them all.
    UnitSide() { m_Client.init("test", &m_Receiver, &m_Bus.m_Client, &m_Bus.m_Serializer); }

    FusedTestKey m_Key;
    EnvelopeBus m_Bus;
    Recorder m_Receiver;
    TheftProtectionClient m_Client;
};

// Answers every request it is handed with a 160-byte BPRK.
struct Responder
{
    // The answer function captures this, so the responder must stay where it was constructed. It
    // sends the same kind of response whatever was asked, and passing the request along ties the
    // response to that request's session.
    explicit Responder(const std::string& keyFile) : m_Peer("TRUSTEDSVC", keyFile, Role::RESPONDER)
    {
        m_Peer.m_Receiver.m_Answer = [this](const OrvEvent& request)
        { m_Peer.proxy().sendEvent(BPRKResponse(Bytes(160, 7)), &request); };
    }
    /// Hands the request envelope over and returns the answer envelope.
    std::unique_ptr<SecureEnvelope> answer(const SecureEnvelope& request)
    {
        // takeOne does not wait, so this counts on the proxy running the answer function within
        // deliver, on the calling thread.
        m_Peer.deliver(request);
        return m_Peer.takeOne();
    }
    Peer m_Peer;
};

// Milliseconds after the first copy. The gaps double from 500 to 16000 and then stay there: 500,
// 1000, 2000, 4000, 8000, 16000, 16000 and so on. That makes twelve copies.
const std::vector<uint64_t> COPY_TIMES = {0,     500,   1500,  3500,  7500,  15500,
                                          31500, 47500, 63500, 79500, 95500, 111500};

// Holds the fake clock and a unit that runs on it. The clock is declared before the unit, so it
// exists before the client starts its threads and still exists when they stop. Times given to
// copyAt count from m_Start and must not go backwards, since m_Now remembers the last one reached.
class SenderScheduleTest : public ::testing::Test
{
protected:
    // Moves fake time to the copy's time, with the sender asleep before each step, and returns
    // the one envelope sent then; its stamp must be that time. Other threads wait on fake time
    // too (the house keepers): a count of waiters can be whole before the sender has armed its
    // timer again, which, armed after the step, would end past the copy's time.
    std::unique_ptr<SecureEnvelope> copyAt(uint64_t at)
    {
        // The first copy, at 0, goes out without any move of the clock.
        if (at > m_Now)
        {
            EXPECT_TRUE(m_Clock.waitForWaiter(SenderThread::NAME));
            // A copy sent a millisecond early would carry this stamp.
            m_Clock.advance(at - m_Now - 1);
            // Woken by that step (its polls are shorter than the gap between copies), the sender
            // arms its timer to the copy's time.
            EXPECT_TRUE(m_Clock.waitForWaiter(SenderThread::NAME));
            // From the copy at 500 to the one at 1500, the first step is 999 ms and this one 1 ms,
            // so the stamp must be exactly m_Start + 1500.
            m_Clock.advance(1);
            m_Now = at;
        }
        EXPECT_TRUE(m_Unit.m_Bus.waitForSent(1));
        std::vector<uint64_t> stamps;
        std::vector<std::unique_ptr<SecureEnvelope>> sent = m_Unit.m_Bus.takeSent(&stamps);
        // A second envelope here would mean that an extra copy went out since the last call.
        EXPECT_EQ(1u, sent.size()) << "at " << at;
        EXPECT_EQ(m_Start + at, stamps.empty() ? 0 : stamps.front()) << "at " << at;
        // After a failure the caller still gets an envelope it can dereference, with id 0.
        return sent.empty() ? std::make_unique<SecureEnvelope>(0u) : std::move(sent.front());
    }

    orv::common::time::FakeClock m_Clock;
    const uint64_t m_Start = m_Clock.nowMillis();
    uint64_t m_Now = 0;
    orv::test::TemporaryDirectory m_Directory;
    UnitSide m_Unit;
};
} // namespace

TEST_F(SenderScheduleTest, CopiesGoOutAtGrowingIntervalsAndTheEleventhReusesTheFirstSlot)
{
    LogCapture capture;
    // Empties the bus first, so that copyAt(0) counts nothing but the first copy.
    m_Unit.m_Bus.takeSent();
    // The first argument makes the call return without waiting for the answer, the second asks for
    // a future to follow the request with.
    TheftProtectionClient::FuturePtr future = m_Unit.m_Client.requestBPRK(true, true);
    ASSERT_TRUE(future);
    std::vector<int64_t> sessions;
    for (uint64_t at : COPY_TIMES)
    {
        sessions.push_back(sessionOf(*copyAt(at)));
        // One missed copy shifts everything after it, so going on would only pile up follow-up
        // failures.
        if (HasFailure())
        {
            return;
        }
    }
    ISecureCommunicationProxy& proxy = *m_Unit.m_Client.getProxy();
    // Ten slots hold the sessions of the copies. The eleventh copy takes the first slot and the
    // twelfth the second, which ends the sessions of copies 0 and 1 and leaves indexes 2 to 11
    // open.
    EXPECT_FALSE(proxy.hasSession(sessions[0]));
    EXPECT_FALSE(proxy.hasSession(sessions[1]));
    for (std::size_t i = 2; i < sessions.size(); ++i)
    {
        EXPECT_TRUE(proxy.hasSession(sessions[i])) << i;
    }
    // The sender thread writes these records, and the last may come slightly after its envelope
    // was seen, hence the wait.
    EXPECT_TRUE(waitLogged(capture, 3, "sent BPRK_REQUEST", COPY_TIMES.size()));
    EXPECT_EQ(0u, countLogged(capture, 4, "wasn't removed by the secure proxy"));
    // Nobody waits for this request, so it is still running at 111500 ms, long after the 30000 ms
    // at which a waiting caller gives up.
    EXPECT_FALSE(future->isDone());
}

TEST_F(SenderScheduleTest, AnAnswerToAnOlderCopyEndsTheRequestAndClearsEverySlot)
{
    Responder responder(writeKeyFile(m_Directory, TEST_KEY));
    m_Unit.m_Bus.takeSent();
    TheftProtectionClient::FuturePtr future = m_Unit.m_Client.requestBPRK(true, true);
    const std::unique_ptr<SecureEnvelope> first = copyAt(0);
    // Two further copies leave three sessions open when the answer to the first one arrives.
    copyAt(500);
    copyAt(1500);

    std::unique_ptr<SecureEnvelope> answer = responder.answer(*first);
    OrvEventPtr delivered = answer->clone();
    m_Unit.m_Client.getProxy()->receiveEvent(delivered);
    ASSERT_EQ(1u, m_Unit.m_Receiver.size());
    ASSERT_NE(nullptr, m_Unit.m_Receiver.get<BPRKResponse>(0));

    // The answer ends the request at once: fake time stands still, so no poll comes.
    const uint64_t answeredAt = m_Clock.nowMillis();
    ASSERT_TRUE(becomesDone(*future));
    EXPECT_EQ(answeredAt, m_Clock.nowMillis());
    // The answer named only the first copy's session; zero shows that those of the two later
    // copies were removed as well.
    EXPECT_EQ(0u, m_Unit.m_Client.getProxy()->getNumberOfSessions());
    EXPECT_TRUE(m_Unit.m_Bus.takeSent().empty());
}

TEST_F(SenderScheduleTest, AWaitingCallerGivesUpAfterTheSessionTimeOutAndLeavesNoSession)
{
    LogCapture capture;
    // Atomic because the caller's thread writes them while this thread polls.
    std::atomic<bool> finished(false);
    std::atomic<uint64_t> endedAt(0);
    std::thread caller(
        [&]
        {
            EXPECT_FALSE(m_Unit.m_Client.requestFPRK(false, false));
            // Stored before finished is set, so whoever sees finished also finds the end time.
            endedAt = m_Clock.nowMillis();
            finished = true;
        });
    // The caller blocks inside its request, so this thread has to move the clock for it, in steps
    // of 1000 ms, until it returns.
    orv::test::driveFakeTime(m_Clock, SenderThread::NAME, 1000, [&] { return finished.load(); });
    caller.join();
    ASSERT_TRUE(finished);
    // Only a lower bound, because time moves in whole steps and the caller may read the clock
    // after a further one.
    EXPECT_GE(endedAt - m_Start, ISecureCommunicationProxy::DEFAULT_SESSION_TIMEOUT);
    EXPECT_EQ(0u, m_Unit.m_Client.getProxy()->getNumberOfSessions());
    EXPECT_EQ(1u, countLogged(capture, 5, "no answer to FPRK_REQUEST within 30000 ms, giving up"));
}

TEST(TheftProtectionClientTest, ASynchronousRequestAnsweredAtOnceSendsOneCopyAndLeavesNoSession)
{
    LogCapture capture;
    orv::test::TemporaryDirectory directory;
    Responder responder(writeKeyFile(directory, TEST_KEY));
    UnitSide unit;
    unit.m_Bus.takeSent();
    // Plays the bus: the request to the responder, its answer back to the unit's proxy.
    std::thread bus(
        [&]
        {
            // A failed ASSERT leaves only this thread's function, not the test.
            ASSERT_TRUE(unit.m_Bus.waitForSent(1));
            std::vector<std::unique_ptr<SecureEnvelope>> sent = unit.m_Bus.takeSent();
            ASSERT_EQ(1u, sent.size());
            OrvEventPtr answer = responder.answer(*sent.front());
            unit.m_Client.getProxy()->receiveEvent(answer);
        });
    // Blocks until the answer arrives, which is why the bus is played on another thread. No future
    // is returned, as none was asked for.
    EXPECT_FALSE(unit.m_Client.requestBPRK(false, false));
    bus.join();
    EXPECT_EQ(1u, unit.m_Receiver.size());
    EXPECT_EQ(1u, countLogged(capture, 3, "sent BPRK_REQUEST"));
    // The exact match also rules out additional text around the message.
    EXPECT_TRUE(loggedExactly(capture, 3, "sent BPRK_REQUEST"));
    EXPECT_EQ(0u, unit.m_Client.getProxy()->getNumberOfSessions());
    EXPECT_TRUE(unit.m_Bus.takeSent().empty());
}

TEST(TheftProtectionClientTest, EachRequestKindSendsItsEventWithTheCallersValues)
{
    using Check = std::function<void(const OrvEvent&)>;
    using Request = std::function<TheftProtectionClient::FuturePtr(TheftProtectionClient&)>;
    const Bytes data{1, 2, 0xff};
    struct Case
    {
        // The name expected in the log, which is not always spelled like the event's constant:
        // SECMEMENC_REQUEST stands for SEC_MEM_ENC_REQUEST.
        const char* name;
        Request request;
        uint32_t id;
        // Looks at the decrypted inner event; kinds that carry no caller values use the empty
        // check.
        Check check;
    };
    const Check nothing = [](const OrvEvent&) {};
    const std::vector<Case> cases = {
        {"BPRK_REQUEST", [](TheftProtectionClient& c) { return c.requestBPRK(true, false); }, BPRK_REQUEST,
         nothing},
        {"FPRK_REQUEST", [](TheftProtectionClient& c) { return c.requestFPRK(true, false); }, FPRK_REQUEST,
         nothing},
        {"OCRN_REQUEST", [&](TheftProtectionClient& c) { return c.requestOCRN(data, true, false); },
         OCRN_REQUEST,
         [&](const OrvEvent& e) { EXPECT_EQ(data, dynamic_cast<const OCRNRequest&>(e).getData()); }},
        {"VIN_REQUEST", [](TheftProtectionClient& c) { return c.requestVIN(true, false); }, VIN_REQUEST,
         nothing},
        {"MLPRK_REQUEST", [](TheftProtectionClient& c) { return c.requestMLPRK(true, false); }, MLPRK_REQUEST,
         nothing},
        {"OSPRK_REQUEST", [](TheftProtectionClient& c) { return c.requestOSPRK(true, false); }, OSPRK_REQUEST,
         nothing},
        {"SECMEMENC_REQUEST",
         [&](TheftProtectionClient& c) { return c.requestSecMemEnc(data, 77, true, false); },
         SEC_MEM_ENC_REQUEST,
         [&](const OrvEvent& e)
         {
             const auto& request = dynamic_cast<const SecMemEncRequest&>(e);
             EXPECT_EQ(data, request.getData());
             EXPECT_EQ(77u, request.getValue());
         }},
        {"SECMEMDEC_REQUEST",
         [&](TheftProtectionClient& c) { return c.requestSecMemDec(data, 78, true, false); },
         SEC_MEM_DEC_REQUEST,
         [&](const OrvEvent& e)
         {
             const auto& request = dynamic_cast<const SecMemDecRequest&>(e);
             EXPECT_EQ(data, request.getData());
             EXPECT_EQ(78u, request.getValue());
             // The flag is all that separates this request from the unflagged one below: both use
             // the same event id and log name, with 1 here and 0 there.
             EXPECT_EQ(1, request.getFlag());
         }},
        {"SECMEMDEC_REQUEST",
         [&](TheftProtectionClient& c) { return c.requestSecMemDecUnflagged(data, 79, true, false); },
         SEC_MEM_DEC_REQUEST,
         [&](const OrvEvent& e)
         {
             const auto& request = dynamic_cast<const SecMemDecRequest&>(e);
             EXPECT_EQ(data, request.getData());
             EXPECT_EQ(79u, request.getValue());
             EXPECT_EQ(0, request.getFlag());
         }},
        {"ECUSTATE_REQUEST", [](TheftProtectionClient& c) { return c.requestECUState(true, false); },
         ECU_STATE_REQUEST, nothing},
        {"TIRMO_REQUEST", [](TheftProtectionClient& c) { return c.requestTIRMO(true, false); }, TIRMO_REQUEST,
         nothing},
        {"RA_REQUEST", [](TheftProtectionClient& c) { return c.requestRemoteAccess(true, false); },
         REMOTE_ACCESS_REQUEST, nothing},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        // A fresh unit for each kind: the previous one is destroyed at the end of its pass, which
        // stops its sender before it can put more copies on a bus under test.
        UnitSide unit;
        unit.m_Bus.takeSent();
        EXPECT_FALSE(c.request(unit.m_Client));
        ASSERT_TRUE(unit.m_Bus.waitForSent(1));
        std::vector<std::unique_ptr<SecureEnvelope>> sent = unit.m_Bus.takeSent();
        // Not checked for exactly one envelope, because real time runs here and a slow run may
        // already see the copy due after 500 ms.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(c.id, sent.front()->getEventId());
        const OrvEventPtr inner = innerOf(*sent.front());
        ASSERT_TRUE(inner);
        // The id is carried twice, readable on the envelope and encrypted inside it, and both must
        // name the same request.
        EXPECT_EQ(c.id, inner->getEventId());
        c.check(*inner);
        EXPECT_TRUE(waitLogged(capture, 3, std::string("sent ") + c.name));
    }
}

TEST(TheftProtectionClientTest, DestroyingTheClientStopsARunningSenderAndItsFutureIsDone)
{
    LogCapture capture;
    // Held by pointer so that the test decides when the client is destroyed, while the future
    // lives on.
    auto unit = std::make_unique<UnitSide>();
    TheftProtectionClient::FuturePtr future = unit->m_Client.requestVIN(true, true);
    ASSERT_TRUE(unit->m_Bus.waitForSent(1));
    EXPECT_FALSE(future->isDone());
    unit.reset();
    // Checked without waiting: the destructor has to end the sender and complete its future before
    // it returns.
    EXPECT_TRUE(future->isDone());
    EXPECT_EQ(1u, countLogged(capture, 2, "removed Sender thread"));
}

TEST(TheftProtectionClientTest, ASecondInitKeepsTheFirstAndARequestBeforeInitIsRefused)
{
    FusedTestKey key;
    EnvelopeBus bus;
    Recorder first;
    Recorder second;
    TheftProtectionClient client;
    EXPECT_THROW(client.requestBPRK(false, false), orv::common::errors::IllegalStateException);
    client.init("first", &first, &bus.m_Client, &bus.m_Serializer);
    ISecureCommunicationProxy* pProxy = client.getProxy();
    // The overload with the receiver first. Its name and receiver are ignored, as the unchanged
    // name and proxy below show.
    client.init(&second, "second", &bus.m_Client, &bus.m_Serializer);
    EXPECT_EQ("first.theftpr", client.getName());
    EXPECT_EQ(pProxy, client.getProxy());
}

TEST(SecureCommunicationClientTest, WithoutHouseKeeperEndedSendersAreReapedByTheNextRequestAndTheRestAtTheEnd)
{
    LogCapture capture;
    orv::test::TemporaryDirectory directory;
    const std::string keyFile = writeKeyFile(directory, TEST_KEY);
    Responder responder(keyFile);
    // A bare peer in place of the full client, so that the communication client can be set up
    // directly over its proxy and without a house keeper.
    Peer unit("ZURU", keyFile, Role::REQUESTER);
    auto client = std::make_unique<SecureCommunicationClient>();
    ASSERT_TRUE(client->init("test", unit.proxy(), false));
    EXPECT_FALSE(client->init("again", unit.proxy(), false));
    EXPECT_TRUE(loggedExactly(capture, 4, "client is alread initialized"));

    std::unique_ptr<Future> future =
        client->send(std::make_unique<BPRKRequest>(), "BPRK_REQUEST", OrvEventPtr(), true, true);
    ASSERT_TRUE(unit.m_pConnection->waitForSent(1).size() >= 1);
    OrvEventPtr answer = responder.answer(*unit.takeOne());
    unit.proxy().receiveEvent(answer);
    ASSERT_TRUE(becomesDone(*future));
    // The request is done, but its sender is still counted because nothing has reaped it yet.
    EXPECT_EQ(1u, client->getNumberOfSenders());

    EXPECT_FALSE(client->send(std::make_unique<VINRequest>(), "VIN_REQUEST", OrvEventPtr(), true, false));
    // One ended sender reaped and one new sender added: the count stays at 1.
    EXPECT_EQ(1u, client->getNumberOfSenders());
    EXPECT_EQ(1u, countLogged(capture, 2, "removed orphaned Sender thread"));
    // The VIN request was never answered, so its sender is the one removed here. The proxy belongs
    // to the peer, which outlives the client.
    client.reset();
    EXPECT_EQ(1u, countLogged(capture, 2, "removed Sender thread"));
}

TEST_F(SenderScheduleTest, TheHouseKeeperReapsEndedSendersOnItsNextCycleAndThenSleeps)
{
    LogCapture capture;
    Responder responder(writeKeyFile(m_Directory, TEST_KEY));
    m_Unit.m_Bus.takeSent();
    std::vector<TheftProtectionClient::FuturePtr> futures;
    // Taken after the client's own threads were started, so the difference to the later list
    // leaves the three senders.
    const std::set<std::string> before = threadsListed();
    for (int i = 0; i < 3; ++i)
    {
        futures.push_back(m_Unit.m_Client.requestBPRK(true, true));
    }
    ASSERT_TRUE(m_Unit.m_Bus.waitForSent(3));
    const std::set<std::string> after = threadsListed();
    std::set<std::string> senders;
    // Both ranges must be sorted in the same order, which std::set provides.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(senders, senders.end()));
    ASSERT_EQ(3u, senders.size());
    for (const std::unique_ptr<SecureEnvelope>& request : m_Unit.m_Bus.takeSent())
    {
        OrvEventPtr answer = responder.answer(*request);
        m_Unit.m_Client.getProxy()->receiveEvent(answer);
    }
    // The three senders see their answers at once, with fake time standing still.
    for (TheftProtectionClient::FuturePtr& future : futures)
    {
        ASSERT_TRUE(becomesDone(*future));
    }
    // Done but not yet reaped: no cycle of the house keeper can come while fake time stands still.
    EXPECT_EQ(3u, m_Unit.m_Client.getSecureCommunicationClient().getNumberOfSenders());
    // Ended, as the house keeper's next cycle sees them: their threads are gone.
    ASSERT_TRUE(orv::test::eventually([&senders] { return stillListed(senders) == 0; }))
        << stillListed(senders) << " sender threads still listed";

    // A thread that is not yet waiting would set its timer only after the clock had moved and
    // would miss this cycle, so the wait comes before the advance.
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    // Counted beforehand, because the message may already have been logged; the cycle must add one
    // more.
    const std::size_t disabled = countLogged(capture, 2, "house keeping disabled");
    m_Clock.advance(SecureCommunicationClient::HouseKeeper::CYCLE_MS);
    EXPECT_TRUE(waitLogged(capture, 2, "removed orphaned Sender thread", 3));
    EXPECT_TRUE(waitLogged(capture, 2, "house keeping disabled", disabled + 1));
    // Read after the house keeper reported that it disabled itself, so the reaping is over by
    // then.
    EXPECT_EQ(0u, m_Unit.m_Client.getSecureCommunicationClient().getNumberOfSenders());
    EXPECT_EQ(0u, m_Unit.m_Client.getProxy()->getNumberOfSessions());
}
