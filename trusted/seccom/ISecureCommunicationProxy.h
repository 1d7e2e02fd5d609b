#ifndef KARVEX_TRUSTED_SECCOM_ISECURECOMMUNICATIONPROXY_H
#define KARVEX_TRUSTED_SECCOM_ISECURECOMMUNICATIONPROXY_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "files/crypto/CryptoLib.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/Semaphore.h"
#include "trusted/seccom/SecurePayload.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::cryptolib
{

/// The envelope on the bus: the inner event's id, the encrypted payload and its HMAC.
using SecureEnvelope =
    orv::communication::event::OrvTemplateEvent2<std::vector<uint8_t>, std::vector<uint8_t>>;

/**
 * Carries events of one client inside encrypted, authenticated envelopes and keeps the
 * sessions they belong to. The same class serves the requesting and the answering end:
 * sendEvent without an answered event opens a session, with one it answers in that
 * session. Received envelopes of the registered ids are opened, checked and their inner
 * events handed to the receiver; anything that fails a check is dropped with a log line
 * and leaves the session tables as they were.
 *
 * The payload before encryption is coded by SecurePayload; this class adds the keys, the
 * HMAC and the session tables.
 *
 * Locks: one per session table, never two at once except that removeOrphanedSessions
 * takes a token table's lock while holding the handled-events lock. The receiver is
 * called with no lock held.
 */
class ISecureCommunicationProxy : public orv::communication::IComReceive
{
public:
    static constexpr uint32_t DEFAULT_SESSION_TIMEOUT = 30000;
    static constexpr uint16_t DEFAULT_TOKEN_LENGTH = 16;
    static constexpr std::size_t HEADER_SIZE = SecurePayload::HEADER_SIZE;
    static constexpr std::size_t END_OF_SESSION_OFFSET = SecurePayload::END_OF_SESSION_OFFSET;
    static constexpr std::size_t MIN_PAYLOAD_SIZE = SecurePayload::MIN_SIZE;

    /// Builds the envelope of any registered id.
    class Serializer : public orv::communication::IEventSerializer
    {
    public:
        orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;
        virtual ~Serializer() = default;
    };

    class HouseKeeper;

    /// The references are kept, not owned. With houseKeeping a thread expires old sessions;
    /// without it only orphaned replay lists are cleaned, now and then, while sending and
    /// receiving.
    ISecureCommunicationProxy(orv::communication::ICommunicationClient& client,
                              orv::communication::OrvEventSerializer& eventSerializer,
                              const std::string& name, orv::communication::IComReceive& receiver,
                              bool houseKeeping, uint32_t sessionTimeout);
    ~ISecureCommunicationProxy() override;
    ISecureCommunicationProxy(const ISecureCommunicationProxy&) = delete;
    ISecureCommunicationProxy& operator=(const ISecureCommunicationProxy&) = delete;

    /// Stops receiving and the house keeping; a concrete class calls it first in its destructor.
    void shutdown();

    /// One received envelope; never throws.
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;

    virtual bool setTokenLength(uint16_t length);
    virtual bool setSessionTimeout(uint32_t milliseconds);

    virtual ByteVectorPtr calculateHash(const ByteVector& data) = 0;
    virtual ByteVectorPtr calculateHmac(const ByteVector& data, const ByteVector& key) = 0;
    virtual bool checkHmac(const ByteVector& data, const ByteVector& key, const ByteVector& hmac) = 0;
    virtual ByteVectorPtr getRandomBytes(std::size_t count) = 0;
    virtual ByteVectorPtr encrypt(const ByteVector& data, const ByteVector& key) = 0;
    virtual ByteVectorPtr decrypt(const ByteVector& data, const ByteVector& key) = 0;

    /// Envelopes of these ids reach receiveEvent; deserializer builds their inner events
    /// (the first registration of an id stays).
    void registerEvents(const std::vector<uint32_t>& ids, orv::communication::IEventSerializer& deserializer);
    void registerEvent(uint32_t id, orv::communication::IEventSerializer& deserializer);

    /// Whether received requests are accepted. A proxy that only waits for answers refuses
    /// them: a request's HMAC cannot be checked, so a forged one must not reach the receiver.
    /// Off after construction; the answering end turns it on.
    void setServesRequests(bool serves) { m_ServesRequests = serves; }
    bool getServesRequests() const { return m_ServesRequests; }

    /// "0x" and the id in lower-case hexadecimal without leading zeros.
    static std::string eventIdToString(uint32_t eventId);

    /// Sends the event in a new session (pAnswered null) or as the answer to a received
    /// event. The session id when the bus took the envelope, else 0.
    int64_t sendEvent(const orv::communication::event::OrvEvent& event,
                      const orv::communication::event::OrvEvent* pAnswered = nullptr);

    /// With a digest: the session and token stored for answering that event; without: a new
    /// session id and a throw-away token for the request's HMAC.
    bool getSessionIdAndToken(const ByteVector* pDigest, int64_t& sessionId, ByteVector& token);
    ByteVectorPtr buildPayload(const orv::communication::event::OrvEvent& event, int64_t sessionId,
                               const ByteVector& token, bool isRequest, bool endOfSession);
    /// The digest of the event's bus form; empty for none.
    ByteVectorPtr getEventHash(const orv::communication::event::OrvEvent* pEvent);

    /// True until the answer of the session has been handed to the receiver.
    bool isWaitingForResponse(int64_t sessionId);
    /// wake is raised each time an answer has been handed to the receiver, so that a requester
    /// waiting for one looks at once rather than at its next poll; at most one raise stays
    /// pending. A watcher is removed before its semaphore goes.
    void addAnswerWatcher(orv::common::system::Semaphore& wake);
    void removeAnswerWatcher(orv::common::system::Semaphore& wake);
    /// Milliseconds since the session's newest token record; -1 without one.
    int64_t getSessionAge(int64_t sessionId);
    bool hasSession(int64_t sessionId);
    bool removeSession(int64_t sessionId);
    std::size_t removeSessions(const std::vector<int64_t>& sessionIds);
    std::size_t removeExpiredSessions();
    std::size_t removeOrphanedSessions();
    std::size_t getNumberOfSessions();

    uint16_t getTokenLength() const { return m_TokenLength; }
    uint32_t getSessionTimeout() const { return m_SessionTimeout; }
    const std::string& getName() const { return m_Name; }

    // Keys are set before the proxy is in use and read without locks afterwards.
    void setKey(const ByteVector& key);
    void setEncryptionKey(const ByteVector& key) { m_EncryptionKey = key; }
    void setDecryptionKey(const ByteVector& key) { m_DecryptionKey = key; }
    void clearEncryptionKey() { m_EncryptionKey.clear(); }
    void clearDecryptionKey() { m_DecryptionKey.clear(); }
    void clearKeys();

protected:
    const orv::common::logging::Logger& getLogger() const { return m_Logger; }

private:
    struct TokenRecord
    {
        ByteVector m_Token;
        uint32_t m_Created;
    };
    struct ResponseRecord
    {
        int64_t m_SessionId;
        ByteVector m_Token;
        uint32_t m_Created;
    };

    void handleEnvelope(orv::communication::event::OrvEventPtr& event);
    void forward(orv::communication::event::OrvEventPtr& inner);
    void wakeHouseKeeper();
    void wakeAnswerWatchers();
    void cleanUpWithoutHouseKeeper();
    bool holdsTokenOf(int64_t sessionId);

    uint16_t m_TokenLength;
    uint32_t m_SessionTimeout;
    const std::string m_Name;
    orv::common::logging::Logger m_Logger;
    orv::communication::ICommunicationClient& m_CommunicationClient;
    orv::communication::OrvEventSerializer& m_EventSerializer;
    orv::communication::IComReceive& m_Receiver;
    std::unique_ptr<Serializer> m_pSerializer; // null after shutdown
    // Written by registerEvents before envelopes arrive; read by the dispatch thread.
    std::map<uint32_t, orv::communication::IEventSerializer*> m_Deserializers;
    bool m_ServesRequests;

    std::map<int64_t, TokenRecord> m_ExpectedTokens; // guarded by m_ExpectedTokensMutex
    // Digests of the inner events handled per session; a set, as a peer may send many.
    std::map<int64_t, std::set<ByteVector>> m_HandledEvents; // guarded by m_HandledEventsMutex
    std::map<ByteVector, ResponseRecord> m_ResponseTokens;   // guarded by m_ResponseTokensMutex
    ByteVector m_EncryptionKey;
    ByteVector m_DecryptionKey;
    orv::common::system::Mutex m_ExpectedTokensMutex;
    orv::common::system::Mutex m_HandledEventsMutex;
    orv::common::system::Mutex m_ResponseTokensMutex;
    orv::common::system::Semaphore m_HouseKeepingSemaphore;
    std::vector<orv::common::system::Semaphore*> m_AnswerWatchers; // guarded by m_AnswerWatchersMutex
    orv::common::system::Mutex m_AnswerWatchersMutex;
    std::unique_ptr<HouseKeeper> m_pHouseKeeper;
};

} // namespace orv::velmora::cryptolib

#endif
