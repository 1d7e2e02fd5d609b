/*
 * Gives the secure-communication tests a complete proxy end and the tools to look inside its
 * traffic. A peer builds its proxy over either a fake bus or a real client, and what the proxy
 * hands on lands in the peer's recorder, which may answer it straight away. In the other
 * direction, sent frames are read from the fake connection and turned back into envelopes.
 * Separate helpers lay out, encrypt and decrypt payloads without going through a proxy, so a test
 * can craft input that a proxy would not send.
 */
#include "trusted/tests/SecureProxyFixture.h"

#include "bus/testsupport/FakeBus.h"
#include "files/crypto/CryptoLib.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/testsupport/Eventually.h"
#include "trusted/events/TrustedServicesEvents.h"

#include <chrono>
#include <gtest/gtest.h>

namespace orv::trusted::testing
{

using orv::common::ipc::RpcBuffer;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::FakeConnection;
namespace events = orv::velmora::system::trustedservices::events;
namespace cryptolib = orv::velmora::cryptolib;

const Bytes TEST_KEY{0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                     0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

namespace
{
// Relies on the numbering of the supported events: requests have even ids and responses odd ones.
// An event numbered otherwise would be registered by the wrong role.
std::vector<uint32_t> idsWithParity(uint32_t parity)
{
    std::vector<uint32_t> ids;
    for (uint32_t id : events::Serializer::SUPPORTED_EVENTS)
    {
        if (id % 2 == parity)
        {
            ids.push_back(id);
        }
    }
    return ids;
}

// Both ends of the range count. envelopesOf uses this to pass over frames that are not secure
// envelopes.
bool isFamily(uint32_t id)
{
    return id >= events::OCRN_REQUEST && id <= events::BPRK_RESPONSE;
}
} // namespace

std::vector<uint32_t> responseIds()
{
    return idsWithParity(1);
}

std::vector<uint32_t> requestIds()
{
    return idsWithParity(0);
}

std::string writeKeyFile(const orv::test::TemporaryDirectory& directory, const Bytes& content,
                         const std::string& name)
{
    return directory.write(name, std::string(content.begin(), content.end()));
}

void Recorder::receiveEvent(OrvEventPtr& event)
{
    // Stored before it is answered, so whoever sees the answer also finds the event here.
    const OrvEvent* pEvent = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(std::move(event));
        // The pointer stays good after the lock is released: a growing vector moves the owning
        // pointers, not the events, and the recorder removes none.
        pEvent = m_Events.back().get();
    }
    // Runs without the mutex held, so the answer function may query this recorder or cause another
    // event to arrive here without a deadlock.
    if (m_Answer)
    {
        m_Answer(*pEvent);
    }
}

size_t Recorder::waitFor(size_t count, uint32_t realTimeoutMs)
{
    // Real time on purpose: the events come from the bus threads, whatever the test clock.
    orv::test::eventually(
        [&]
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Events.size() >= count;
        },
        std::chrono::milliseconds(realTimeoutMs));
    // Counted afresh after the wait, so the result can exceed count when more events came, or fall
    // short of it when the time ran out.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events.size();
}

size_t Recorder::size()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events.size();
}

// Exactly one of the two bus owners is set, depending on whether busUrl is empty. The references
// bind to that owner's serializer and client, so the owners must stay declared before them in the
// class.
Peer::Peer(const std::string& name, const std::string& keyFile, Role role, bool houseKeeping,
           uint32_t sessionTimeout, const std::string& busUrl)
    : m_pFakeBus(busUrl.empty() ? std::make_unique<FakeBus>(name) : nullptr),
      m_pBusClient(busUrl.empty() ? nullptr : std::make_unique<BusClient>(name, busUrl)),
      m_Serializer(m_pFakeBus ? m_pFakeBus->m_Serializer : m_pBusClient->m_Serializer),
      m_Client(m_pFakeBus ? m_pFakeBus->m_Client : m_pBusClient->m_Client),
      m_pConnection(m_pFakeBus ? m_pFakeBus->m_pConnection : nullptr)
{
    m_pProxy = std::make_unique<SecureCommunicationProxyIMX6>(m_Client, m_Serializer, name, m_Receiver,
                                                              houseKeeping, sessionTimeout, keyFile);
    m_pProxy->registerEvents(role == Role::REQUESTER ? responseIds() : requestIds(), m_Events);
    m_pProxy->setServesRequests(role == Role::RESPONDER);
    // Drops what the set-up sent, so that the first takeSent returns only what the test itself
    // caused.
    if (m_pConnection != nullptr)
    {
        m_pConnection->clearSent();
    }
}

// Ends the proxy while the receiver, client and serializer it was given still exist. The
// destructor is defined here because the header only forward-declares FakeBus, and deleting it
// needs the complete type.
Peer::~Peer()
{
    m_pProxy.reset();
}

BusClient::BusClient(const std::string& name, const std::string& url) : m_Client(&m_Serializer)
{
    m_Client.connect(name, url.c_str(), false);
}

std::vector<std::unique_ptr<SecureEnvelope>>
envelopesOf(const std::vector<std::vector<unsigned char>>& frames, std::vector<std::size_t>* pIndexes)
{
    std::vector<std::unique_ptr<SecureEnvelope>> envelopes;
    for (std::size_t index = 0; index < frames.size(); ++index)
    {
        RpcBuffer buffer;
        buffer.init(static_cast<const void*>(frames[index].data()),
                    static_cast<uint32_t>(frames[index].size()));
        // Peeking leaves the id in the buffer, where the deserializer needs to read it again.
        const uint32_t id = static_cast<uint32_t>(buffer.peekInt());
        if (!isFamily(id))
        {
            continue;
        }
        cryptolib::ISecureCommunicationProxy::Serializer serializer;
        OrvEventPtr event = serializer.deserialize(buffer);
        // The id check above is what justifies the unchecked cast. Ownership passes from the event
        // pointer to the vector.
        envelopes.emplace_back(static_cast<SecureEnvelope*>(event.release()));
        if (pIndexes != nullptr)
        {
            pIndexes->push_back(index);
        }
    }
    return envelopes;
}

std::vector<std::unique_ptr<SecureEnvelope>> Peer::takeSent()
{
    // Needs the recording connection, so takeSent and takeOne are only for peers created without a
    // bus URL.
    std::vector<std::unique_ptr<SecureEnvelope>> envelopes = envelopesOf(m_pConnection->getSent());
    m_pConnection->clearSent();
    return envelopes;
}

std::unique_ptr<SecureEnvelope> Peer::takeOne()
{
    std::vector<std::unique_ptr<SecureEnvelope>> envelopes = takeSent();
    EXPECT_EQ(1u, envelopes.size());
    if (envelopes.empty())
    {
        // The failure is already recorded; an envelope with id 0 lets the caller go on without
        // dereferencing null.
        return std::make_unique<SecureEnvelope>(0u);
    }
    return std::move(envelopes.back());
}

void Peer::deliver(const OrvEvent& envelope)
{
    // The proxy receives an owning pointer by reference and may take the event from it. The copy
    // leaves the caller's envelope intact, so the same one can be delivered again.
    OrvEventPtr copy = envelope.clone();
    m_pProxy->receiveEvent(copy);
}

// Stores tokenLength as given, without comparing it to the token's real size, so contradictory
// payloads can be made. A length of 5 with a three-byte token gives 14 header bytes, 3 token bytes
// and then the inner event.
Bytes payloadOf(int64_t sessionId, uint8_t isRequest, uint8_t endOfSession, int32_t tokenLength,
                const Bytes& token, const Bytes& inner)
{
    RpcBuffer buffer;
    buffer.storeInt64(sessionId);
    buffer.storeChar(static_cast<char>(isRequest));
    buffer.storeChar(static_cast<char>(endOfSession));
    buffer.storeInt(tokenLength);
    // An empty vector's data pointer may be null, so nothing is stored for it.
    if (!token.empty())
    {
        buffer.storeBlob(token.data(), static_cast<uint32_t>(token.size()));
    }
    if (!inner.empty())
    {
        buffer.storeBlob(inner.data(), static_cast<uint32_t>(inner.size()));
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(buffer.getData());
    return Bytes(data, data + buffer.getSize());
}

Bytes busForm(const OrvEvent& event)
{
    RpcBuffer buffer;
    orv::communication::OrvEventSerializer().serialize(buffer, event);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(buffer.getData());
    return Bytes(data, data + buffer.getSize());
}

// The HMAC is carried as passed in and not calculated, which lets a test pair a payload with one
// that does not belong to it.
SecureEnvelope sealed(uint32_t eventId, const Bytes& payload, const Bytes& hmac, const Bytes& key)
{
    const Bytes iv(SecureCommunicationProxyIMX6::INITIALISATION_VECTOR.begin(),
                   SecureCommunicationProxyIMX6::INITIALISATION_VECTOR.end());
    return SecureEnvelope(eventId, *cryptolib::aesCrypt(payload, key, iv, true), hmac);
}

// Decrypts without looking at the HMAC. The key must be the one the envelope was sealed with for
// the payload to come back.
Bytes opened(const SecureEnvelope& envelope, const Bytes& key)
{
    const Bytes iv(SecureCommunicationProxyIMX6::INITIALISATION_VECTOR.begin(),
                   SecureCommunicationProxyIMX6::INITIALISATION_VECTOR.end());
    return *cryptolib::aesCrypt(envelope.getData1(), key, iv, false);
}

bool logged(const orv::common::logging::LogCapture& capture, uint32_t level, const std::string& text)
{
    // The level has to be equal, so a more severe record with the same text does not count.
    for (const orv::common::logging::LogEvent& event : capture->getEvents())
    {
        if (event.m_Level == level && event.m_Message.find(text) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

bool loggedExactly(const orv::common::logging::LogCapture& capture, uint32_t level, const std::string& text)
{
    for (const orv::common::logging::LogEvent& event : capture->getEvents())
    {
        if (event.m_Level == level && event.m_Message == text)
        {
            return true;
        }
    }
    return false;
}

} // namespace orv::trusted::testing
