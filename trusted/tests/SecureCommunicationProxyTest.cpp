/*
 * Runs two proxies against each other in one process, with the test carrying the envelopes between
 * them, and checks what is accepted, what is dropped and what happens to the sessions. ask sends a
 * request and delivers it to the responder; answer replies to the last request received and leaves
 * the envelope in m_Response for the test to deliver, alter or repeat. So ask comes before answer,
 * and answer before m_Response is used. The tests of malformed payloads build their envelopes by
 * hand, and the last two move a fake clock to let sessions expire.
 */
#include "bus/testsupport/FakeConnection.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "trusted/events/TrustedServicesEvents.h"
#include "trusted/seccom/ISecureCommunicationProxy.h"
#include "trusted/tests/SecureProxyFixture.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace orv::trusted::testing;
using namespace orv::velmora::system::trustedservices::events;
using orv::common::logging::LogCapture;
using orv::velmora::cryptolib::ISecureCommunicationProxy;

namespace
{
const char* const BAD_INNER =
    "couldn't deserialize inner event, either its an attack or you should check your setup";
const char* const BAD_HMAC = "[Error] HMAC of event is invalid, abort";

// A requester and a responder sharing the test key, and the envelopes of one exchange
// taken off the wire on the way.
class SecureCommunicationProxyTest : public ::testing::Test
{
protected:
    SecureCommunicationProxyTest()
        : m_KeyFile(writeKeyFile(m_Directory, TEST_KEY)),
          m_Requester("REQUESTER", m_KeyFile, Role::REQUESTER),
          m_Responder("RESPONDER", m_KeyFile, Role::RESPONDER)
    {
    }

    // The requester asks for the binary root key; the responder receives the request.
    int64_t ask()
    {
        const int64_t sessionId = m_Requester.proxy().sendEvent(BPRKRequest());
        EXPECT_NE(0, sessionId);
        m_Request = m_Requester.takeOne();
        m_Responder.deliver(*m_Request);
        return sessionId;
    }

    // The responder answers the last request it received.
    void answer()
    {
        const size_t received = m_Responder.m_Receiver.size();
        // Needs a request received before, since received - 1 would wrap on 0. The stored event
        // itself is handed to sendEvent, because the proxy finds the session and token through the
        // event it answers.
        const BPRKRequest* pRequest = m_Responder.m_Receiver.get<BPRKRequest>(received - 1);
        ASSERT_NE(nullptr, pRequest);
        EXPECT_NE(0, m_Responder.proxy().sendEvent(BPRKResponse(m_Key), pRequest));
        m_Response = m_Responder.takeOne();
    }

    // The order matters: the directory must exist before the key file is written, and the file
    // before the peers read it. The directory is also destroyed after them.
    orv::test::TemporaryDirectory m_Directory;
    std::string m_KeyFile;
    Peer m_Requester;
    Peer m_Responder;
    Bytes m_Key = Bytes(160, 0x42);
    std::unique_ptr<SecureEnvelope> m_Request;
    std::unique_ptr<SecureEnvelope> m_Response;
};

SecureEnvelope withBitFlipped(const SecureEnvelope& envelope, bool inHmac, size_t index)
{
    Bytes cipher = envelope.getData1();
    Bytes hmac = envelope.getData2();
    Bytes& target = inHmac ? hmac : cipher;
    // The wrap keeps the index inside the target; 19 is the last byte of a 20-byte HMAC. Copies
    // are changed, so the genuine envelope can still be delivered later.
    target[index % target.size()] ^= 0x01;
    return SecureEnvelope(envelope.getEventId(), cipher, hmac);
}
} // namespace

TEST_F(SecureCommunicationProxyTest, TamperedResponsesAreDroppedAndTheGenuineOneStillAccepted)
{
    const int64_t sessionId = ask();
    answer();
    // A flip in the first block garbles the header that names the session, so that drop may
    // come earlier; every later block reaches the HMAC test.
    struct Case
    {
        const char* m_Name;
        bool m_InHmac;
        size_t m_Index;
        const char* m_Text; // null: dropped for whatever reason
    };
    // In CBC a flip in a cipher block garbles that block and one bit of the next, so index 16
    // leaves the 14-byte header in the first block intact.
    const Case cases[] = {{"first cipher block", false, 0, nullptr},
                          {"second cipher block", false, 16, BAD_HMAC},
                          {"last cipher byte", false, m_Response->getData1().size() - 1, BAD_HMAC},
                          {"first HMAC byte", true, 0, BAD_HMAC},
                          {"last HMAC byte", true, 19, BAD_HMAC}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        LogCapture capture;
        m_Requester.deliver(withBitFlipped(*m_Response, c.m_InHmac, c.m_Index));
        EXPECT_TRUE(c.m_Text == nullptr || logged(capture, 2, c.m_Text));
        EXPECT_EQ(0u, m_Requester.m_Receiver.size());
        // A dropped answer must leave the session and its token in place, or the genuine answer
        // below couldn't be checked.
        EXPECT_TRUE(m_Requester.proxy().isWaitingForResponse(sessionId));
        EXPECT_EQ(1u, m_Requester.proxy().getNumberOfSessions());
    }

    // The session still waits while the answer is handed over, so a requester that sees
    // it end finds the answer stored.
    bool waitingWhileHandedOver = false;
    m_Requester.m_Receiver.m_Answer = [&](const orv::communication::event::OrvEvent&)
    { waitingWhileHandedOver = m_Requester.proxy().isWaitingForResponse(sessionId); };
    m_Requester.deliver(*m_Response);
    ASSERT_EQ(1u, m_Requester.m_Receiver.size());
    EXPECT_EQ(m_Key, m_Requester.m_Receiver.get<BPRKResponse>(0)->getKey());
    EXPECT_TRUE(waitingWhileHandedOver);
    EXPECT_FALSE(m_Requester.proxy().isWaitingForResponse(sessionId));
}

TEST_F(SecureCommunicationProxyTest, DuplicatesAndReplaysAreDropped)
{
    const int64_t sessionId = ask();
    {
        LogCapture capture;
        // The same envelope as ask delivered, with the same session id, so the receiver's count
        // stays at 1.
        m_Responder.deliver(*m_Request);
        EXPECT_TRUE(logged(capture, 2, "[Warn] event was already handled in this session, abort"));
        EXPECT_EQ(1u, m_Responder.m_Receiver.size());
    }
    answer();
    {
        // The answer used up the request's token: a second answer is not sent.
        LogCapture capture;
        EXPECT_EQ(0, m_Responder.proxy().sendEvent(BPRKResponse(m_Key),
                                                   m_Responder.m_Receiver.get<BPRKRequest>(0)));
        EXPECT_TRUE(logged(capture, 5, "no session id and token found to use for response"));
        EXPECT_TRUE(m_Responder.takeSent().empty());
    }
    m_Requester.deliver(*m_Response);
    {
        LogCapture capture;
        // The first delivery used up the requester's token, so there is nothing left to check the
        // copy with and it is dropped before an HMAC is compared.
        m_Requester.deliver(*m_Response);
        EXPECT_TRUE(logged(capture, 2, "no token found to check HMAC, abort"));
    }
    EXPECT_EQ(1u, m_Requester.m_Receiver.size());

    // The answer took the token but not the session, which is there until it is removed.
    EXPECT_TRUE(m_Requester.proxy().removeSession(sessionId));
    EXPECT_EQ(0u, m_Requester.proxy().getNumberOfSessions());
}

TEST_F(SecureCommunicationProxyTest, MalformedPayloadsAreDroppedWithTheirText)
{
    const Bytes token(16, 0x77);
    const Bytes request = busForm(BPRKRequest());
    const Bytes hmac(20, 0);
    struct Case
    {
        const char* m_Name;
        SecureEnvelope m_Envelope;
        // 0: no particular log line is expected, as for the wrong key, where the payload turns to
        // noise and the check it fails on isn't fixed.
        uint32_t m_Level;
        const char* m_Text;
    };
    // A 14-byte header and a one-byte token with no inner event make 15 bytes, too short to be
    // read as a payload.
    Bytes fifteen = payloadOf(5, 1, 0, 1, {1}, {});
    fifteen.resize(15);
    // payloadOf takes the session id, the request flag, the end flag, the token length, the token
    // and the inner event. The stated length is independent of the token given, which lets 1000 or
    // -1 stand before 16 bytes. With length 8 and no inner event the token ends the payload and
    // nothing is left to deserialize.
    const Case cases[] = {
        {"15 bytes", sealed(BPRK_REQUEST, fifteen, hmac), 5, "payload of event is too short"},
        {"nothing", SecureEnvelope(BPRK_REQUEST, Bytes(), hmac), 5, "payload of event is too short"},
        {"token length 0", sealed(BPRK_REQUEST, payloadOf(5, 1, 0, 0, {}, request), hmac), 5, BAD_INNER},
        {"token to the last byte", sealed(BPRK_REQUEST, payloadOf(5, 1, 0, 8, Bytes(8, 1), {}), hmac), 5,
         BAD_INNER},
        {"token longer than the payload",
         sealed(BPRK_REQUEST, payloadOf(5, 1, 0, 1000, token, request), hmac), 5, BAD_INNER},
        {"negative token length", sealed(BPRK_REQUEST, payloadOf(5, 1, 0, -1, token, request), hmac), 5,
         BAD_INNER},
        {"isRequest 2", sealed(BPRK_REQUEST, payloadOf(5, 2, 0, 16, token, request), hmac), 5, BAD_INNER},
        {"endOfSession 2", sealed(BPRK_REQUEST, payloadOf(5, 1, 2, 16, token, request), hmac), 5, BAD_INNER},
        {"inner id differs",
         sealed(BPRK_REQUEST, payloadOf(5, 1, 0, 16, token, busForm(FPRKRequest())), hmac), 5, BAD_INNER},
        {"inner event cut short",
         sealed(BPRK_REQUEST, payloadOf(5, 1, 0, 16, token, Bytes(request.begin(), request.end() - 2)), hmac),
         5, BAD_INNER},
        {"ciphertext not whole blocks", SecureEnvelope(BPRK_REQUEST, Bytes(17, 3), hmac), 5, "dropped event"},
        {"wrong key", sealed(BPRK_REQUEST, payloadOf(5, 1, 0, 16, token, request), hmac, Bytes(16, 9)), 0,
         ""},
        {"unregistered id", sealed(BPRK_RESPONSE, payloadOf(5, 1, 0, 16, token, request), hmac), 5,
         "no serializer found for event 0x7050017"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        LogCapture capture;
        m_Responder.deliver(c.m_Envelope);
        EXPECT_TRUE(c.m_Level == 0 || logged(capture, c.m_Level, c.m_Text));
        EXPECT_EQ(0u, m_Responder.m_Receiver.size());
        // Not even a readable session id of 5 may open a session when the rest of the payload is
        // refused.
        EXPECT_EQ(0u, m_Responder.proxy().getNumberOfSessions());
    }

    LogCapture capture;
    // Has the right event id but an int as its data, so the type is what must be refused.
    // receiveEvent is called directly because deliver takes an envelope.
    orv::communication::event::OrvEventPtr notAnEnvelope(
        new orv::communication::event::OrvTemplateEvent1<int>(BPRK_REQUEST, 1));
    m_Responder.proxy().receiveEvent(notAnEnvelope);
    EXPECT_TRUE(logged(capture, 5,
                       "event is not of type OrvEventTemplate2<std::vector<uint8_t>,std::vector<uint8_t> >"));
    EXPECT_EQ(0u, m_Responder.m_Receiver.size());
}

TEST_F(SecureCommunicationProxyTest, RequestsAreServedWithoutHmacAndEndOfSessionClosesTheSession)
{
    // The HMAC of a request is not tested; the answer token is kept for the response.
    m_Responder.deliver(
        sealed(BPRK_REQUEST, payloadOf(9, 1, 0, 16, Bytes(16, 1), busForm(BPRKRequest())), Bytes(20, 0xEE)));
    EXPECT_EQ(1u, m_Responder.m_Receiver.size());
    EXPECT_TRUE(m_Responder.proxy().hasSession(9));

    m_Responder.deliver(
        sealed(FPRK_REQUEST, payloadOf(11, 1, 1, 4, Bytes(4, 1), busForm(FPRKRequest())), Bytes(20, 0xEE)));
    // The end flag closes session 11 but its request is still handed on, so the receiver counts 2
    // while just session 9 remains.
    EXPECT_EQ(2u, m_Responder.m_Receiver.size());
    EXPECT_FALSE(m_Responder.proxy().hasSession(11));
    EXPECT_EQ(1u, m_Responder.proxy().getNumberOfSessions());
}

TEST_F(SecureCommunicationProxyTest, AnAnswerThatEndsTheSessionReachesTheReceiverBeforeTheSessionEnds)
{
    // The requesting thread takes a session that is no longer waiting as answered, so the
    // answer must be handled by then.
    const int64_t sessionId = ask();
    answer();
    Bytes payload = opened(*m_Response);
    payload[ISecureCommunicationProxy::END_OF_SESSION_OFFSET] = 1;
    const Bytes request = opened(*m_Request);
    // Bytes 14 to 29 of the request hold its token: 8 of session id, 2 flags and 4 of token length
    // come first.
    const Bytes token(request.begin() + 14, request.begin() + 30);
    const Bytes cipher = sealed(BPRK_RESPONSE, payload, {}).getData1();
    // The HMAC covers the ciphertext, so changing the flag means encrypting again and computing a
    // new HMAC with the request's token.
    const SecureEnvelope ending(BPRK_RESPONSE, cipher, *m_Responder.proxy().calculateHmac(cipher, token));

    bool waitingWhenForwarded = false;
    m_Requester.m_Receiver.m_Answer = [&](const orv::communication::event::OrvEvent&)
    { waitingWhenForwarded = m_Requester.proxy().isWaitingForResponse(sessionId); };
    m_Requester.deliver(ending);
    ASSERT_EQ(1u, m_Requester.m_Receiver.size());
    EXPECT_TRUE(waitingWhenForwarded);
    // An ordinary answer ends just the waiting; with the end flag the session itself is gone.
    EXPECT_FALSE(m_Requester.proxy().hasSession(sessionId));
    EXPECT_EQ(0u, m_Requester.proxy().getNumberOfSessions());
}

TEST_F(SecureCommunicationProxyTest, RequestFlaggedForgeryOnAResponseIdIsDropped)
{
    // Anyone holding the payload key could flag a made-up answer as a request, which skips
    // the HMAC test; a proxy that serves no requests refuses it.
    const int64_t sessionId = ask();
    LogCapture capture;
    // Uses the waiting session's real id with the request flag set; the zero HMAC isn't what stops
    // it, since requests aren't tested for one.
    m_Requester.deliver(sealed(
        BPRK_RESPONSE, payloadOf(sessionId, 1, 0, 16, Bytes(16, 1), busForm(BPRKResponse(Bytes(160, 6)))),
        Bytes(20, 0)));
    EXPECT_TRUE(logged(capture, 5, "serves no requests"));
    EXPECT_EQ(0u, m_Requester.m_Receiver.size());
    EXPECT_TRUE(m_Requester.proxy().isWaitingForResponse(sessionId));
    EXPECT_EQ(1u, m_Requester.proxy().getNumberOfSessions());

    answer();
    // The forgery must not have used up the token, or this answer would fail its HMAC test.
    m_Requester.deliver(*m_Response);
    EXPECT_EQ(1u, m_Requester.m_Receiver.size());
}

TEST_F(SecureCommunicationProxyTest, PayloadLayoutAndSessionBookkeeping)
{
    const int64_t sessionId = ask();
    const Bytes payload = opened(*m_Request);
    const Bytes inner = busForm(*m_Responder.m_Receiver.get<BPRKRequest>(0));
    ASSERT_EQ(14u + 16u + inner.size(), payload.size());
    EXPECT_EQ(
        Bytes(reinterpret_cast<const uint8_t*>(&sessionId), reinterpret_cast<const uint8_t*>(&sessionId) + 8),
        Bytes(payload.begin(), payload.begin() + 8));
    // Request flag 1, end flag 0, then the token length 16 as four bytes, lowest first.
    EXPECT_EQ((Bytes{1, 0, 16, 0, 0, 0}), Bytes(payload.begin() + 8, payload.begin() + 14));
    EXPECT_EQ(inner, Bytes(payload.begin() + 30, payload.end()));
    EXPECT_EQ(20u, m_Request->getData2().size());

    answer();
    // The response is keyed with the token the request carried and says it is an answer.
    const Bytes response = opened(*m_Response);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 8), Bytes(response.begin(), response.begin() + 8));
    EXPECT_EQ(0, response[8]);
    // The check succeeds with the token taken from the request, so the answer is bound to that
    // request.
    EXPECT_TRUE(m_Responder.proxy().checkHmac(
        m_Response->getData1(), Bytes(payload.begin() + 14, payload.begin() + 30), m_Response->getData2()));

    EXPECT_EQ(1u, m_Responder.proxy().getNumberOfSessions());
    // The doubled id counts once and the unknown 77 not at all, so the responder gives 1 and the
    // requester 1.
    EXPECT_EQ(2u, m_Responder.proxy().removeSessions({sessionId, sessionId, 77}) +
                      m_Requester.proxy().removeSessions({sessionId}));
    EXPECT_FALSE(m_Requester.proxy().removeSession(sessionId));
    EXPECT_EQ(-1, m_Requester.proxy().getSessionAge(sessionId));

    // A zero is refused and the earlier values of 16 bytes and 30000 ms stay in force.
    EXPECT_FALSE(m_Requester.proxy().setTokenLength(0));
    EXPECT_FALSE(m_Requester.proxy().setSessionTimeout(0));
    EXPECT_EQ(16, m_Requester.proxy().getTokenLength());
    EXPECT_EQ(30000u, m_Requester.proxy().getSessionTimeout());
    EXPECT_EQ("0x7050017", ISecureCommunicationProxy::eventIdToString(0x07050017));
}

TEST_F(SecureCommunicationProxyTest, AnExchangeLogsTheSystemsOwnTexts)
{
    // Must exist before the first send. Both proxies log into it.
    LogCapture capture;
    ask();
    answer();
    m_Requester.deliver(*m_Response);
    const struct
    {
        uint32_t level;
        const char* text;
    } lines[] = {
        {2, "try to send event 0x7050016"},
        {1, "generated session id"},
        {1, "generated dummy token to use for HMAC calculation"},
        {2, "sending event was successfull"},
        {2, "received event 0x7050016"},
        {2, "its a request"},
        {1, "stored token for HMAC calculation of response"},
        {2, "in response to 0x7050016"},
        {1, "found session id and token to use for response"},
        {2, "its a response"},
        {2, "HMAC of event is valid"},
        {2, "forwarding event to receiver"},
        {1, "removed token used for HMAC check"},
    };
    // Looks each line up by itself, so the order of the log isn't tested.
    for (const auto& line : lines)
    {
        EXPECT_TRUE(loggedExactly(capture, line.level, line.text)) << line.text;
    }
}

TEST_F(SecureCommunicationProxyTest, RefusedSendLeavesTheExpectedTokenForTheCaller)
{
    m_Requester.m_pConnection->setAccepting(false);
    LogCapture capture;
    EXPECT_EQ(0, m_Requester.proxy().sendEvent(BPRKRequest()));
    EXPECT_TRUE(logged(capture, 2, "sending event failed"));
    // The session stays although the send returned 0, unlike a failed encryption, which leaves
    // none.
    EXPECT_EQ(1u, m_Requester.proxy().getNumberOfSessions());
}

TEST_F(SecureCommunicationProxyTest, CryptoFailureSendsNothingAndKeepsTheTables)
{
    struct FailingProxy : SecureCommunicationProxyIMX6
    {
        using SecureCommunicationProxyIMX6::SecureCommunicationProxyIMX6;
        // Shuts down while the object is still a FailingProxy; after this destructor, virtual
        // calls would reach the base class.
        ~FailingProxy() override { shutdown(); }
        orv::velmora::cryptolib::ByteVectorPtr encrypt(const Bytes&, const Bytes&) override { return {}; }
    };
    // Shares the requester's client, so an event sent by mistake would show up in
    // m_Requester.takeSent().
    FailingProxy failing(m_Requester.m_Client, m_Requester.m_Serializer, "FAILING", m_Requester.m_Receiver,
                         false, ISecureCommunicationProxy::DEFAULT_SESSION_TIMEOUT, m_KeyFile);
    LogCapture capture;
    EXPECT_EQ(0, failing.sendEvent(BPRKRequest()));
    EXPECT_TRUE(logged(capture, 5, "couldn't seal event 0x7050016: encrypt gave no result"));
    EXPECT_EQ(0u, failing.getNumberOfSessions());
    EXPECT_TRUE(m_Requester.takeSent().empty());
}

TEST(SecureCommunicationSessionTest, SessionsExpireAcrossTheTickWrap)
{
    // The tick wraps 10 s after the request.
    orv::common::time::FakeClock clock(0x1FFFFD8F0ull);
    orv::test::TemporaryDirectory directory;
    Peer requester("REQUESTER", writeKeyFile(directory, TEST_KEY), Role::REQUESTER);
    const int64_t sessionId = requester.proxy().sendEvent(BPRKRequest());
    ASSERT_NE(0, sessionId);

    // The low 32 bits go from 0xFFFFD8F0 past the wrap to 10000, and the unsigned 32-bit
    // difference is still 20000.
    clock.advance(20000);
    EXPECT_EQ(20000, requester.proxy().getSessionAge(sessionId));
    EXPECT_TRUE(requester.proxy().hasSession(sessionId));
    EXPECT_EQ(0u, requester.proxy().removeExpiredSessions());
    EXPECT_TRUE(requester.proxy().isWaitingForResponse(sessionId));
    // Makes 30001 ms in all, one past the 30000 ms timeout.
    clock.advance(10001);
    EXPECT_EQ(1u, requester.proxy().removeExpiredSessions());
    EXPECT_FALSE(requester.proxy().hasSession(sessionId));
    EXPECT_EQ(0u, requester.proxy().getNumberOfSessions());
}

TEST(SecureCommunicationSessionTest, HouseKeeperExpiresSessionsAndSleepsWithoutAny)
{
    orv::common::time::FakeClock clock;
    orv::test::TemporaryDirectory directory;
    LogCapture capture;
    Peer requester("REQUESTER", writeKeyFile(directory, TEST_KEY), Role::REQUESTER, true);
    ASSERT_NE(0, requester.proxy().sendEvent(BPRKRequest()));
    // Awake for the session: in its one-second cycle.
    ASSERT_TRUE(clock.waitForWaiters(1));
    // Must follow the wait above, so that the housekeeper is already sleeping on the fake clock
    // and is woken by the jump. The test doesn't call removeExpiredSessions itself: the removal is
    // the housekeeper's own work.
    clock.advance(30001);
    // Back asleep once the session is gone; the wait is bounded in real time.
    EXPECT_TRUE(orv::test::eventually(
        [&] { return logged(capture, 2, "removed 1 expired sessions (timeout 30000s)"); }));
    EXPECT_EQ(0u, requester.proxy().getNumberOfSessions());
}
