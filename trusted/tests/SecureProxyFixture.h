#ifndef KARVEX_TRUSTED_TESTS_SECUREPROXYFIXTURE_H
#define KARVEX_TRUSTED_TESTS_SECUREPROXYFIXTURE_H

// Shared by the secure-communication tests: key files, a recording receiver, a proxy over
// a bus client of its own and helpers that craft and take apart envelopes.

#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "trusted/events/Serializer.h"
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::communication::testsupport
{
class FakeBus;
class FakeConnection;
} // namespace orv::communication::testsupport

namespace orv::trusted::testing
{

using Bytes = std::vector<uint8_t>;
using orv::velmora::cryptolib::SecureCommunicationProxyIMX6;
using orv::velmora::cryptolib::SecureEnvelope;

extern const Bytes TEST_KEY;

/// The ids a requesting client registers (responses) and an answering one (requests).
std::vector<uint32_t> responseIds();
std::vector<uint32_t> requestIds();

/// A key file of the given content in the directory; returns its path.
std::string writeKeyFile(const orv::test::TemporaryDirectory& directory, const Bytes& content,
                         const std::string& name = "fallback.key");

/// Keeps every event it receives, then runs the answer function when one is set; thread-safe.
class Recorder : public orv::communication::IComReceive
{
public:
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    /// Waits (real time, bounded) until count events arrived; returns how many did.
    size_t waitFor(size_t count, uint32_t realTimeoutMs = 10000);
    size_t size();
    /// The event at index, cast to E (null when it is of another class).
    template <class E> const E* get(size_t index)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return index < m_Events.size() ? dynamic_cast<const E*>(m_Events[index].get()) : nullptr;
    }

    std::function<void(const orv::communication::event::OrvEvent&)> m_Answer;

private:
    std::mutex m_Mutex; // guards m_Events
    std::vector<orv::communication::event::OrvEventPtr> m_Events;
};

/// A bus client of its own connected to url.
struct BusClient
{
    BusClient(const std::string& name, const std::string& url);
    orv::communication::OrvEventSerializer m_Serializer;
    orv::communication::CommunicationClient m_Client;
};

/// The envelopes among frames sent on a bus, in order, with the indexes of their frames.
std::vector<std::unique_ptr<SecureEnvelope>>
envelopesOf(const std::vector<std::vector<unsigned char>>& frames,
            std::vector<std::size_t>* pIndexes = nullptr);

enum class Role
{
    REQUESTER, // registers the responses, serves no requests
    RESPONDER  // registers the requests and serves them
};

/// One end: a proxy with its own serializer and bus client, connected to the bus at busUrl,
/// or without one over a connection that records what is sent (m_pConnection).
struct Peer
{
    Peer(const std::string& name, const std::string& keyFile, Role role, bool houseKeeping = false,
         uint32_t sessionTimeout = SecureCommunicationProxyIMX6::DEFAULT_SESSION_TIMEOUT,
         const std::string& busUrl = std::string());
    ~Peer();

    /// The envelopes sent since the last call, in order.
    std::vector<std::unique_ptr<SecureEnvelope>> takeSent();
    /// The one envelope sent since the last call (fails the test otherwise).
    std::unique_ptr<SecureEnvelope> takeOne();
    /// Hands a copy of the envelope to the proxy as the bus would.
    void deliver(const orv::communication::event::OrvEvent& envelope);

    SecureCommunicationProxyIMX6& proxy() { return *m_pProxy; }

    std::unique_ptr<orv::communication::testsupport::FakeBus> m_pFakeBus; // without a bus URL
    std::unique_ptr<BusClient> m_pBusClient;                              // with one
    orv::communication::OrvEventSerializer& m_Serializer;
    orv::communication::CommunicationClient& m_Client;
    orv::communication::testsupport::FakeConnection* m_pConnection; // null on a real bus
    orv::velmora::system::trustedservices::events::Serializer m_Events;
    Recorder m_Receiver;
    std::unique_ptr<SecureCommunicationProxyIMX6> m_pProxy;
};

/// A payload as the proxy lays it out, around the given inner-event bytes.
Bytes payloadOf(int64_t sessionId, uint8_t isRequest, uint8_t endOfSession, int32_t tokenLength,
                const Bytes& token, const Bytes& inner);
/// An event's bus form.
Bytes busForm(const orv::communication::event::OrvEvent& event);
/// The envelope carrying payload encrypted under key, with the HMAC given.
SecureEnvelope sealed(uint32_t eventId, const Bytes& payload, const Bytes& hmac, const Bytes& key = TEST_KEY);
/// The decrypted payload of an envelope.
Bytes opened(const SecureEnvelope& envelope, const Bytes& key = TEST_KEY);

/// Whether a record of exactly this level contains the text.
bool logged(const orv::common::logging::LogCapture& capture, uint32_t level, const std::string& text);
/// Whether a record of exactly this level is the text, nothing before or after it.
bool loggedExactly(const orv::common::logging::LogCapture& capture, uint32_t level, const std::string& text);

} // namespace orv::trusted::testing

#endif
