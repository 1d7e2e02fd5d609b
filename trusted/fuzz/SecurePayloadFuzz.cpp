// Feeds hostile payloads to the secure-communication proxy: the first byte picks the
// envelope's id and its path, the rest is the payload. It is sealed with the peers' key, so
// the header checks, the session tables and the inner-event parser all see it; on the
// response path it also carries the session id and HMAC the requester waits for. Nothing
// may throw out of receiveEvent or crash; the events' own serializer gets the raw bytes too.
#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/OrvEventSerializer.h"
#include "bus/testsupport/FakeConnection.h"
#include "files/crypto/CryptoLib.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/LoggingManager.h"
#include "trusted/events/Serializer.h"
#include "trusted/events/TrustedServicesEvents.h"
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace orv::communication;
using orv::common::ipc::RpcBuffer;
using orv::velmora::cryptolib::SecureCommunicationProxyIMX6;
using orv::velmora::cryptolib::SecureEnvelope;
namespace events = orv::velmora::system::trustedservices::events;
using Bytes = std::vector<uint8_t>;

namespace
{
const Bytes KEY{0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

struct Sink : IComReceive
{
    void receiveEvent(event::OrvEventPtr& event) override { event.reset(); }
};

struct End
{
    End(bool serves) : m_Client(&m_Serializer)
    {
        auto connection = std::make_unique<testsupport::FakeConnection>(&m_Client);
        m_pConnection = connection.get();
        m_Client.connect(serves ? "RESPONDER" : "REQUESTER", std::move(connection));
        // No key file: the key is set directly.
        m_pProxy = std::make_unique<SecureCommunicationProxyIMX6>(
            m_Client, m_Serializer, "fuzz", m_Sink, false,
            SecureCommunicationProxyIMX6::DEFAULT_SESSION_TIMEOUT, "/nonexistent/fuzz.key");
        m_pProxy->setKey(KEY);
        m_pProxy->setServesRequests(serves);
        m_pProxy->registerEvents(events::Serializer::SUPPORTED_EVENTS, m_Events);
    }

    OrvEventSerializer m_Serializer;
    CommunicationClient m_Client;
    testsupport::FakeConnection* m_pConnection;
    events::Serializer m_Events;
    Sink m_Sink;
    std::unique_ptr<SecureCommunicationProxyIMX6> m_pProxy;
};

Bytes iv()
{
    return Bytes(SecureCommunicationProxyIMX6::INITIALISATION_VECTOR.begin(),
                 SecureCommunicationProxyIMX6::INITIALISATION_VECTOR.end());
}

void deliver(End& end, uint32_t id, const Bytes& cipher, const Bytes& hmac)
{
    event::OrvEventPtr envelope(new SecureEnvelope(id, cipher, hmac));
    end.m_pProxy->receiveEvent(envelope);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = []
    {
        orv::common::logging::LoggingManager::get().init(std::map<std::string, std::string>{{"*", "6"}});
        return true;
    }();
    (void)quiet;
    static End requester(false);
    static End responder(true);
    if (size == 0)
    {
        return 0;
    }

    {
        RpcBuffer raw;
        raw.init(static_cast<const void*>(data), static_cast<uint32_t>(size));
        try
        {
            events::Serializer().deserialize(raw);
        }
        catch (const std::exception&)
        {
        }
    }

    const uint8_t selector = data[0];
    const uint32_t id =
        events::Serializer::SUPPORTED_EVENTS[selector % events::Serializer::SUPPORTED_EVENTS.size()];
    Bytes payload(data + 1, data + size);
    if ((selector & 0x40) != 0)
    {
        // Unsealed bytes straight into the decryption.
        deliver(responder, id, payload, Bytes(20, 0));
        responder.m_pProxy->removeOrphanedSessions();
        return 0;
    }
    if ((selector & 0x80) == 0)
    {
        deliver(responder, id, *orv::velmora::cryptolib::aesCrypt(payload, KEY, iv(), true), Bytes(20, 0));
        int64_t sessionId = 0;
        if (payload.size() >= 8)
        {
            std::memcpy(&sessionId, payload.data(), 8);
            responder.m_pProxy->removeSession(sessionId);
        }
        return 0;
    }

    // A response in the session the requester has just opened, keyed with its token.
    requester.m_pConnection->clearSent();
    const int64_t sessionId = requester.m_pProxy->sendEvent(events::BPRKRequest());
    const std::vector<testsupport::FakeConnection::Frame> sent = requester.m_pConnection->getSent();
    if (sessionId == 0 || sent.empty())
    {
        return 0;
    }
    RpcBuffer frame;
    frame.init(static_cast<const void*>(sent.back().data()), static_cast<uint32_t>(sent.back().size()));
    SecureCommunicationProxyIMX6::Serializer envelopes;
    const event::OrvEventPtr request = envelopes.deserialize(frame);
    const Bytes opened = *orv::velmora::cryptolib::aesCrypt(
        static_cast<const SecureEnvelope&>(*request).getData1(), KEY, iv(), false);
    const Bytes token(opened.begin() + 14, opened.begin() + 30);
    if (payload.size() >= 8)
    {
        std::memcpy(payload.data(), &sessionId, 8);
    }
    const Bytes cipher = *orv::velmora::cryptolib::aesCrypt(payload, KEY, iv(), true);
    // The HMAC layer refuses empty data; such a payload is dropped as too short anyway.
    const Bytes hmac =
        cipher.empty() ? Bytes(20, 0) : *orv::velmora::cryptolib::computeHmac(0, cipher, token);
    deliver(requester, id, cipher, hmac);
    requester.m_pProxy->removeSession(sessionId);
    return 0;
}
