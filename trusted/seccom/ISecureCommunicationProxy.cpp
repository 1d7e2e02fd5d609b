/*
 * Seals outgoing events into envelopes and opens received ones, tying both to sessions through
 * one-time tokens. Each message carries, encrypted, a fresh token with which the peer keys the
 * HMAC of its answer. The sender keeps that token by session id in the expected tokens; the
 * receiver keeps it by the inner event's digest in the response tokens, where sendEvent finds it
 * when that event is answered. A third table lists the digests handled in each session, to drop
 * repeats. Entries leave when used, when their session ends or expires, or in the orphan sweep.
 */
#include "trusted/seccom/ISecureCommunicationProxy.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/system/MutexGuard.h"
#include "platform/common/time/Clock.h"
#include "trusted/seccom/ProxyHouseKeeper.h"
#include "trusted/seccom/SecurePayload.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <sstream>
#include <stdexcept>

namespace orv::velmora::cryptolib
{

using orv::common::ipc::RpcBuffer;
using orv::common::system::MutexGuard;
using orv::common::time::Clock;
using orv::communication::IEventSerializer;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;

namespace
{
const char* const BAD_INNER_EVENT =
    "couldn't deserialize inner event, either its an attack or you should check your setup";

ByteVectorPtr share(ByteVector bytes)
{
    return ByteVectorPtr(new ByteVector(std::move(bytes)));
}

// The crypto operations of a concrete proxy may hand back nothing; that ends the operation
// like an error of theirs.
const ByteVectorPtr& required(const ByteVectorPtr& bytes, const char* what)
{
    if (!bytes)
    {
        throw std::runtime_error(std::string(what) + " gave no result");
    }
    return bytes;
}

bool isExpired(uint32_t created, uint32_t now, uint32_t timeout)
{
    // Computes the time left, timeout - (now - created), in wrapping 32-bit arithmetic. Created at
    // 1000 with a timeout of 30000, a record has 0 left at tick 31000 and is kept; at 31001 it has
    // -1 and is expired. The sign is right while the timeout is below 2^31 ms and the record is
    // overdue by no more than that.
    return static_cast<int32_t>(timeout - now + created) < 0;
}
} // namespace

OrvEventPtr ISecureCommunicationProxy::Serializer::deserialize(RpcBuffer& buffer)
{
    // The id comes ahead of the envelope's own fields, so it has to be taken from the buffer
    // before the envelope reads the rest.
    const uint32_t eventId = static_cast<uint32_t>(buffer.getInt());
    OrvEventPtr envelope(new SecureEnvelope(eventId));
    envelope->deserialize(buffer);
    return envelope;
}

ISecureCommunicationProxy::ISecureCommunicationProxy(orv::communication::ICommunicationClient& client,
                                                     orv::communication::OrvEventSerializer& eventSerializer,
                                                     const std::string& name,
                                                     orv::communication::IComReceive& receiver,
                                                     bool houseKeeping, uint32_t sessionTimeout)
    : m_TokenLength(DEFAULT_TOKEN_LENGTH), m_SessionTimeout(sessionTimeout), m_Name(name + ".proxy"),
      m_Logger(m_Name), m_CommunicationClient(client), m_EventSerializer(eventSerializer),
      m_Receiver(receiver), m_pSerializer(new Serializer()), m_ServesRequests(false),
      m_HouseKeepingSemaphore(0)
{
    if (houseKeeping)
    {
        // The thread is given a reference to this object, so it starts only now that all members
        // are built.
        m_pHouseKeeper.reset(new HouseKeeper(*this));
        m_pHouseKeeper->start();
    }
}

ISecureCommunicationProxy::~ISecureCommunicationProxy()
{
    shutdown();
}

// The crypto operations are overrides of the concrete class and are gone once its destructor has
// run, so reception has to stop before that. The call from the base destructor then finds both
// pointers null and does nothing.
void ISecureCommunicationProxy::shutdown()
{
    if (m_pSerializer)
    {
        m_EventSerializer.unregisterDeserializer(m_pSerializer.get());
        m_CommunicationClient.unsubscribe(this);
        m_pSerializer.reset();
    }
    if (m_pHouseKeeper)
    {
        m_pHouseKeeper->requestStop();
        // Raised unconditionally: the house keeper may be about to sleep on it.
        m_HouseKeepingSemaphore.up();
        // The thread object may be destroyed only after its thread has ended, so the join comes
        // before the reset.
        m_pHouseKeeper->join();
        m_pHouseKeeper.reset();
    }
}

bool ISecureCommunicationProxy::setTokenLength(uint16_t length)
{
    // A refused length leaves the former one in force.
    if (length == 0)
    {
        return false;
    }
    m_TokenLength = length;
    return true;
}

bool ISecureCommunicationProxy::setSessionTimeout(uint32_t milliseconds)
{
    // With a timeout of 0 a record one tick old would already be expired, as 0 - 1 is negative.
    if (milliseconds == 0)
    {
        return false;
    }
    m_SessionTimeout = milliseconds;
    return true;
}

void ISecureCommunicationProxy::registerEvents(const std::vector<uint32_t>& ids,
                                               IEventSerializer& deserializer)
{
    // The table is filled before the subscription below, so that an envelope arriving at once
    // finds its deserializer. Only the pointer is kept: the deserializer must stay alive as long
    // as envelopes can arrive.
    for (uint32_t id : ids)
    {
        m_Logger << 3 << "will handle event " << eventIdToString(id);
        m_Deserializers.emplace(id, &deserializer);
    }
    // After shutdown the ids are still noted in the table, but nothing is subscribed any more.
    if (m_pSerializer)
    {
        m_EventSerializer.registerDeserializer(m_pSerializer.get(), ids);
        m_CommunicationClient.subscribe(this, ids);
    }
}

void ISecureCommunicationProxy::registerEvent(uint32_t id, IEventSerializer& deserializer)
{
    registerEvents(std::vector<uint32_t>{id}, deserializer);
}

std::string ISecureCommunicationProxy::eventIdToString(uint32_t eventId)
{
    std::ostringstream text;
    text << "0x" << std::hex << eventId;
    return text.str();
}

void ISecureCommunicationProxy::setKey(const ByteVector& key)
{
    m_EncryptionKey = key;
    m_DecryptionKey = key;
}

void ISecureCommunicationProxy::clearKeys()
{
    m_EncryptionKey.clear();
    m_DecryptionKey.clear();
}

int64_t ISecureCommunicationProxy::sendEvent(const OrvEvent& event, const OrvEvent* pAnswered)
{
    const std::string id = eventIdToString(event.getEventId());
    m_Logger << 2 << "try to send event " << id;
    if (pAnswered != nullptr)
    {
        m_Logger << 2 << "in response to " << eventIdToString(pAnswered->getEventId());
    }
    if (m_EncryptionKey.empty())
    {
        m_Logger << 5 << "no key to encrypt with, event " << id << " not sent";
        return 0;
    }

    ByteVectorPtr digest;
    int64_t sessionId = 0;
    ByteVector hmacToken;
    ByteVector answerToken;
    ByteVectorPtr encrypted;
    ByteVectorPtr hmac;
    try
    {
        // Null for a new request. For an answer it is the key under which handleEnvelope stored
        // the session and the peer's token.
        digest = getEventHash(pAnswered);
        if (!getSessionIdAndToken(digest.get(), sessionId, hmacToken))
        {
            return 0;
        }
        // Two tokens are in play: hmacToken came from the peer and keys this envelope's HMAC,
        // while answerToken travels inside the payload and will key the HMAC of the peer's reply.
        answerToken = *required(getRandomBytes(m_TokenLength), "getRandomBytes");
        // Sealed before any table changes, so a crypto failure leaves the sessions as they were.
        const ByteVectorPtr payload =
            buildPayload(event, sessionId, answerToken, pAnswered == nullptr, false);
        encrypted = encrypt(*payload, m_EncryptionKey);
        // The HMAC covers the encrypted bytes, the same ones handleEnvelope passes to checkHmac.
        hmac = calculateHmac(*required(encrypted, "encrypt"), hmacToken);
        required(hmac, "calculateHmac");
    }
    catch (const std::exception& e)
    {
        m_Logger << 5 << "couldn't seal event " << id << ": " << e.what();
        return 0;
    }

    {
        // Recorded before the send, as the reply may arrive on another thread before send returns;
        // without the record it would be dropped.
        MutexGuard guard(m_ExpectedTokensMutex);
        m_ExpectedTokens[sessionId] = TokenRecord{answerToken, Clock::getTickCounter()};
    }
    if (digest)
    {
        // This uses up the received token: a second answer to the same event finds none, and
        // sendEvent returns 0.
        MutexGuard guard(m_ResponseTokensMutex);
        m_ResponseTokens.erase(*digest);
    }

    OrvEventPtr envelope(new SecureEnvelope(event.getEventId(), *encrypted, *hmac));
    const bool sent = m_CommunicationClient.send(envelope);
    envelope.reset();
    m_Logger << 2 << "sending event " << (sent ? "was successfull" : "failed");

    wakeHouseKeeper();
    cleanUpWithoutHouseKeeper();
    return sent ? sessionId : 0;
}

bool ISecureCommunicationProxy::getSessionIdAndToken(const ByteVector* pDigest, int64_t& sessionId,
                                                     ByteVector& token)
{
    if (pDigest != nullptr)
    {
        MutexGuard guard(m_ResponseTokensMutex);
        const auto found = m_ResponseTokens.find(*pDigest);
        if (found == m_ResponseTokens.end())
        {
            sessionId = 0;
            token.clear();
            m_Logger << 5 << "no session id and token found to use for response";
            return false;
        }
        sessionId = found->second.m_SessionId;
        token = found->second.m_Token;
        m_Logger << 1 << "found session id and token to use for response";
        return true;
    }
    sessionId = 0;
    // 0 is what sendEvent returns for an event not sent, so it cannot serve as a new session id
    // and is drawn again.
    while (sessionId == 0)
    {
        const ByteVector bytes = *required(getRandomBytes(sizeof sessionId), "getRandomBytes");
        // Without this check a short result would make the memcpy below read past its end.
        if (bytes.size() < sizeof sessionId)
        {
            throw std::runtime_error("getRandomBytes gave too few bytes");
        }
        // The bytes are taken as they are, so negative ids are as valid as positive ones.
        std::memcpy(&sessionId, bytes.data(), sizeof sessionId);
    }
    m_Logger << 1 << "generated session id";
    // The peer is never told this token. It gives a request an HMAC like any other envelope, but
    // handleEnvelope checks HMACs on responses only.
    token = *required(getRandomBytes(m_TokenLength), "getRandomBytes");
    m_Logger << 1 << "generated dummy token to use for HMAC calculation";
    return true;
}

ByteVectorPtr ISecureCommunicationProxy::buildPayload(const OrvEvent& event, int64_t sessionId,
                                                      const ByteVector& token, bool isRequest,
                                                      bool endOfSession)
{
    SecurePayload payload;
    payload.m_SessionId = sessionId;
    payload.m_IsRequest = isRequest;
    payload.m_EndOfSession = endOfSession;
    payload.m_Token = token;
    payload.m_InnerEvent = busFormOf(m_EventSerializer, event);
    return share(payload.build(m_TokenLength));
}

ByteVectorPtr ISecureCommunicationProxy::getEventHash(const OrvEvent* pEvent)
{
    if (pEvent == nullptr)
    {
        return ByteVectorPtr();
    }
    // Receipt and answer both hash the bus form, and the two digests must agree. A receiver that
    // changes an event before passing it to sendEvent as the answered one gets no session for it.
    return required(calculateHash(busFormOf(m_EventSerializer, *pEvent)), "calculateHash");
}

void ISecureCommunicationProxy::receiveEvent(OrvEventPtr& event)
{
    if (!event)
    {
        return;
    }
    // Nothing a peer sends may end the dispatch thread.
    try
    {
        handleEnvelope(event);
    }
    catch (const std::exception& e)
    {
        m_Logger << 5 << "dropped event " << eventIdToString(event->getEventId()) << ": " << e.what();
    }
    catch (...)
    {
        m_Logger << 5 << "dropped event " << eventIdToString(event->getEventId()) << ": unknown error";
    }
}

// Opens one envelope in a fixed order: decrypt, parse, check, record, forward, clean up. The
// tables change only once the checks have passed, and the receiver runs between the recording and
// the clean-up.
void ISecureCommunicationProxy::handleEnvelope(OrvEventPtr& event)
{
    const uint32_t eventId = event->getEventId();
    const std::string id = eventIdToString(eventId);
    m_Logger << 2 << "received event " << id;

    const auto deserializer = m_Deserializers.find(eventId);
    if (deserializer == m_Deserializers.end())
    {
        m_Logger << 5 << "no serializer found for event " << id;
        return;
    }
    const auto* pEnvelope = dynamic_cast<const SecureEnvelope*>(event.get());
    if (pEnvelope == nullptr)
    {
        m_Logger << 5 << "event is not of type OrvEventTemplate2<std::vector<uint8_t>,std::vector<uint8_t> >";
        return;
    }
    const ByteVector& encrypted = pEnvelope->getData1();
    const ByteVector& hmac = pEnvelope->getData2();

    // Decryption has to come before the HMAC check, because the session id that selects the token
    // is inside the encrypted payload.
    const ByteVectorPtr decrypted = decrypt(encrypted, m_DecryptionKey);
    SecurePayload payload;
    std::string reason;
    if (!decrypted || decrypted->size() < MIN_PAYLOAD_SIZE)
    {
        m_Logger << 5 << "payload of event is too short";
        return;
    }
    if (!SecurePayload::parse(*decrypted, payload, reason))
    {
        m_Logger << 5 << BAD_INNER_EVENT;
        return;
    }
    const int64_t sessionId = payload.m_SessionId;
    const bool isRequest = payload.m_IsRequest;
    const bool endOfSession = payload.m_EndOfSession;

    if (!isRequest)
    {
        m_Logger << 2 << "its a response";
        // A copy, so that the HMAC is computed without holding the table's lock.
        ByteVector expected;
        {
            MutexGuard guard(m_ExpectedTokensMutex);
            const auto found = m_ExpectedTokens.find(sessionId);
            if (found == m_ExpectedTokens.end())
            {
                m_Logger << 2 << "no token found to check HMAC, abort";
                return;
            }
            expected = found->second.m_Token;
        }
        // The key is the token this end sent out in the session, so a valid HMAC shows that the
        // sender could read that earlier payload.
        if (!checkHmac(encrypted, expected, hmac))
        {
            m_Logger << 2 << "[Error] HMAC of event is invalid, abort";
            return;
        }
        m_Logger << 2 << "HMAC of event is valid";
    }
    else
    {
        m_Logger << 2 << "its a request";
        if (!m_ServesRequests)
        {
            m_Logger << 5 << "request " << id << " refused, this proxy serves no requests";
            return;
        }
    }

    OrvEventPtr inner = decodeInnerEvent(payload.m_InnerEvent, *deserializer->second, eventId);
    if (!inner)
    {
        m_Logger << 5 << BAD_INNER_EVENT;
        return;
    }

    // Taken before forwarding, since the receiver gets the pointer by reference and may change or
    // take the event.
    const ByteVectorPtr digest = getEventHash(inner.get());
    {
        // Lookup and insertion share one lock, so of two copies arriving on different threads only
        // one passes. The same event in another session is accepted, as the sets are kept per
        // session.
        MutexGuard guard(m_HandledEventsMutex);
        const auto handled = m_HandledEvents.find(sessionId);
        if (handled != m_HandledEvents.end() && handled->second.count(*digest) != 0)
        {
            m_Logger << 2 << "[Warn] event was already handled in this session, abort";
            return;
        }
        // A closing event is not noted, as its session is removed below.
        if (!endOfSession)
        {
            m_HandledEvents[sessionId].insert(*digest);
        }
    }

    // Stored before forwarding, so that the receiver can answer from within its receiveEvent. A
    // closing event leaves no token and so cannot be answered.
    if (!endOfSession)
    {
        {
            MutexGuard guard(m_ResponseTokensMutex);
            m_ResponseTokens[*digest] =
                ResponseRecord{sessionId, std::move(payload.m_Token), Clock::getTickCounter()};
        }
        m_Logger << 1 << "stored token for HMAC calculation of response";
        wakeHouseKeeper();
        cleanUpWithoutHouseKeeper();
    }

    forward(inner);

    // Only now: a requester that sees the session end must find the answer already handled.
    if (endOfSession)
    {
        removeSession(sessionId);
        if (!m_pHouseKeeper)
        {
            removeOrphanedSessions();
        }
    }
    // The expected token goes only after the receiver has had the answer, which keeps
    // isWaitingForResponse true until then. The watchers are woken after that, so they find it
    // false. If the session was just removed, the erase finds nothing.
    if (!isRequest)
    {
        {
            MutexGuard guard(m_ExpectedTokensMutex);
            m_ExpectedTokens.erase(sessionId);
        }
        m_Logger << 1 << "removed token used for HMAC check";
        wakeAnswerWatchers();
    }
}

void ISecureCommunicationProxy::forward(OrvEventPtr& inner)
{
    m_Logger << 2 << "forwarding event to receiver";
    // A standard exception from the receiver stops here, so that handleEnvelope still removes the
    // session and the used token.
    try
    {
        m_Receiver.receiveEvent(inner);
    }
    catch (const std::exception& e)
    {
        // The receiver may have emptied the pointer before it threw; the id is then logged as 0x0.
        m_Logger << 5 << "receiver failed on event " << eventIdToString(inner ? inner->getEventId() : 0)
                 << ": " << e.what();
    }
}

void ISecureCommunicationProxy::wakeHouseKeeper()
{
    // At most one wake-up stays pending.
    m_HouseKeepingSemaphore.tryDown();
    m_HouseKeepingSemaphore.up();
}

void ISecureCommunicationProxy::addAnswerWatcher(orv::common::system::Semaphore& wake)
{
    MutexGuard guard(m_AnswerWatchersMutex);
    m_AnswerWatchers.push_back(&wake);
}

void ISecureCommunicationProxy::removeAnswerWatcher(orv::common::system::Semaphore& wake)
{
    // wakeAnswerWatchers raises the semaphores under this same lock, so once this method returns
    // the removed one is no longer touched and may be destroyed.
    MutexGuard guard(m_AnswerWatchersMutex);
    // Drops every entry for this semaphore, even if it was added more than once.
    m_AnswerWatchers.erase(std::remove(m_AnswerWatchers.begin(), m_AnswerWatchers.end(), &wake),
                           m_AnswerWatchers.end());
}

void ISecureCommunicationProxy::wakeAnswerWatchers()
{
    MutexGuard guard(m_AnswerWatchersMutex);
    for (orv::common::system::Semaphore* pWake : m_AnswerWatchers)
    {
        // Taking a pending signal before raising keeps signals from piling up when several answers
        // arrive before the watcher wakes.
        pWake->tryDown();
        pWake->up();
    }
}

void ISecureCommunicationProxy::cleanUpWithoutHouseKeeper()
{
    // The tick count serves as a cheap dice: a call at tick 12340 sweeps, one at 12341 does not,
    // so about one call in ten pays for the sweep.
    if (!m_pHouseKeeper && Clock::getTickCounter() % 10 == 0)
    {
        removeOrphanedSessions();
    }
}

bool ISecureCommunicationProxy::isWaitingForResponse(int64_t sessionId)
{
    MutexGuard guard(m_ExpectedTokensMutex);
    return m_ExpectedTokens.count(sessionId) != 0;
}

int64_t ISecureCommunicationProxy::getSessionAge(int64_t sessionId)
{
    // Ticks wrap every 2^32 ms: an age is their 32-bit difference, never negative, so a live
    // session is not taken for an absent one after the wrap.
    const uint32_t now = Clock::getTickCounter();
    int64_t expectedAge = -1;
    {
        MutexGuard guard(m_ExpectedTokensMutex);
        const auto found = m_ExpectedTokens.find(sessionId);
        if (found != m_ExpectedTokens.end())
        {
            // Created at 0xFFFFFFF0 and read at 0x10, the age is 0x20, or 32 ms. The unsigned
            // result widens to int64_t without becoming negative, which keeps -1 free for no
            // record.
            expectedAge = static_cast<uint32_t>(now - found->second.m_Created);
        }
    }
    int64_t responseAge = -1;
    {
        MutexGuard guard(m_ResponseTokensMutex);
        // This table is keyed by digest, so a session id can only be found by walking it.
        for (const auto& entry : m_ResponseTokens)
        {
            if (entry.second.m_SessionId == sessionId)
            {
                responseAge = static_cast<uint32_t>(now - entry.second.m_Created);
                break;
            }
        }
    }
    if (expectedAge >= 0 && responseAge >= 0)
    {
        return std::min(expectedAge, responseAge);
    }
    // At least one age is -1 here, so the larger is the real one: 500 and -1 give 500, and two
    // absent records give -1.
    return std::max(expectedAge, responseAge);
}

bool ISecureCommunicationProxy::hasSession(int64_t sessionId)
{
    // A session of which only the handled digests are left counts as absent here, although
    // getNumberOfSessions includes it.
    return getSessionAge(sessionId) != -1;
}

bool ISecureCommunicationProxy::removeSession(int64_t sessionId)
{
    return removeSessions(std::vector<int64_t>{sessionId}) == 1;
}

std::size_t ISecureCommunicationProxy::removeSessions(const std::vector<int64_t>& sessionIds)
{
    // Sets make the result a count of distinct sessions: for ids 7, 7 and 9, with 7 in two tables
    // and 9 in none, it is 1. The tables are locked one after another, never together, which
    // leaves removeOrphanedSessions as the only holder of two locks.
    const std::set<int64_t> wanted(sessionIds.begin(), sessionIds.end());
    std::set<int64_t> removed;
    {
        MutexGuard guard(m_ExpectedTokensMutex);
        for (int64_t id : wanted)
        {
            if (m_ExpectedTokens.erase(id) != 0)
            {
                removed.insert(id);
            }
        }
    }
    {
        MutexGuard guard(m_ResponseTokensMutex);
        for (auto it = m_ResponseTokens.begin(); it != m_ResponseTokens.end();)
        {
            if (wanted.count(it->second.m_SessionId) != 0)
            {
                removed.insert(it->second.m_SessionId);
                // erase returns the next valid iterator, so the loop advances only in the other
                // branch.
                it = m_ResponseTokens.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    {
        MutexGuard guard(m_HandledEventsMutex);
        for (int64_t id : wanted)
        {
            if (m_HandledEvents.erase(id) != 0)
            {
                removed.insert(id);
            }
        }
    }
    return removed.size();
}

std::size_t ISecureCommunicationProxy::removeExpiredSessions()
{
    // One reading serves both tables. A record created just after it is not mistaken for an old
    // one: created at 5003 with now at 5000, it has 30003 ms left of 30000 and stays.
    const uint32_t now = Clock::getTickCounter();
    std::set<int64_t> expired;
    {
        MutexGuard guard(m_ExpectedTokensMutex);
        for (auto it = m_ExpectedTokens.begin(); it != m_ExpectedTokens.end();)
        {
            if (isExpired(it->second.m_Created, now, m_SessionTimeout))
            {
                expired.insert(it->first);
                it = m_ExpectedTokens.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    {
        MutexGuard guard(m_ResponseTokensMutex);
        for (auto it = m_ResponseTokens.begin(); it != m_ResponseTokens.end();)
        {
            if (isExpired(it->second.m_Created, now, m_SessionTimeout))
            {
                expired.insert(it->second.m_SessionId);
                it = m_ResponseTokens.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    {
        MutexGuard guard(m_HandledEventsMutex);
        // Handled digests carry no tick of their own, so they go when a token record of their
        // session expires.
        for (int64_t id : expired)
        {
            m_HandledEvents.erase(id);
        }
    }
    return expired.size();
}

// Takes the token locks one after the other. removeOrphanedSessions calls it holding the
// handled-events lock, so it must not take that one.
bool ISecureCommunicationProxy::holdsTokenOf(int64_t sessionId)
{
    {
        MutexGuard guard(m_ExpectedTokensMutex);
        if (m_ExpectedTokens.count(sessionId) != 0)
        {
            return true;
        }
    }
    MutexGuard guard(m_ResponseTokensMutex);
    return std::any_of(m_ResponseTokens.begin(), m_ResponseTokens.end(),
                       [sessionId](const auto& entry) { return entry.second.m_SessionId == sessionId; });
}

std::size_t ISecureCommunicationProxy::removeOrphanedSessions()
{
    // Held during the whole walk, with the token locks taken inside it. No code here takes this
    // lock while holding a token lock; doing so would reverse the order and could deadlock.
    MutexGuard guard(m_HandledEventsMutex);
    std::size_t removed = 0;
    for (auto it = m_HandledEvents.begin(); it != m_HandledEvents.end();)
    {
        // A list is orphaned when its session has no record in either token table, so no answer is
        // expected in it and none can be given.
        if (holdsTokenOf(it->first))
        {
            ++it;
        }
        else
        {
            it = m_HandledEvents.erase(it);
            ++removed;
        }
    }
    return removed;
}

std::size_t ISecureCommunicationProxy::getNumberOfSessions()
{
    // Collects ids from all three tables, so a session present in several counts once. The locks
    // are taken in turn, so the number is no single snapshot while other threads are sending or
    // receiving.
    std::set<int64_t> ids;
    {
        MutexGuard guard(m_ExpectedTokensMutex);
        for (const auto& entry : m_ExpectedTokens)
        {
            ids.insert(entry.first);
        }
    }
    {
        MutexGuard guard(m_ResponseTokensMutex);
        for (const auto& entry : m_ResponseTokens)
        {
            ids.insert(entry.second.m_SessionId);
        }
    }
    {
        MutexGuard guard(m_HandledEventsMutex);
        for (const auto& entry : m_HandledEvents)
        {
            ids.insert(entry.first);
        }
    }
    return ids.size();
}

} // namespace orv::velmora::cryptolib
