/*
 * Answers root-key requests that arrive over the event bus and, when the options ask for it,
 * spoils the answers. The proxy passes a request to receiveEvent, which picks the key, counts the
 * copy and sends the answer back through the same proxy. What the proxy sends goes through Link,
 * which can alter or repeat a finished envelope before the real client gets it. The end-of-session
 * mark is set earlier, in the plaintext, by a proxy subclass. The proxy holds on to the link, so
 * the link is built before it and destroyed after it.
 */
#include "sim/trustedsvc/TrustedServicesStandIn.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "trusted/events/TrustedServicesEvents.h"
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"

#include <vector>

namespace orv::sim::trustedsvc
{

using orv::communication::ICommunicationClient;
using orv::communication::IComReceive;
using orv::communication::event::OrvEventPtr;
using orv::velmora::cryptolib::SecureCommunicationProxyIMX6;
using orv::velmora::cryptolib::SecureEnvelope;
namespace events = orv::velmora::system::trustedservices::events;

namespace
{
// The unit's proxy never ends a session itself; the stand-in's can, to play a peer that does.
class SessionEndingProxy : public SecureCommunicationProxyIMX6
{
public:
    using SecureCommunicationProxyIMX6::SecureCommunicationProxyIMX6;
    // Shuts down here because, once this destructor is done, virtual calls reach the base class's
    // encrypt and an answer still on its way would lose its mark.
    ~SessionEndingProxy() override { shutdown(); }

    orv::velmora::cryptolib::ByteVectorPtr encrypt(const orv::velmora::cryptolib::ByteVector& data,
                                                   const orv::velmora::cryptolib::ByteVector& key) override
    {
        // The input is const, so the mark goes into a copy.
        orv::velmora::cryptolib::ByteVector ending(data);
        // Data too short to have a byte at the offset is encrypted unmarked; writing there would
        // run past the end of the vector.
        if (ending.size() > END_OF_SESSION_OFFSET)
        {
            ending[END_OF_SESSION_OFFSET] = 1;
        }
        return SecureCommunicationProxyIMX6::encrypt(ending, key);
    }
};
} // namespace

/// The bus as the stand-in's proxy sees it: corrupts or repeats what it sends when asked.
class TrustedServicesStandIn::Link : public ICommunicationClient
{
public:
    // Keeps references to both arguments, so the client and the options must outlive the link.
    Link(ICommunicationClient& client, const Options& options) : m_Client(client), m_Options(options) {}

    void connect(const std::string& name, const char* pUrl, bool createServer) override
    {
        m_Client.connect(name, pUrl, createServer);
    }
    orv::communication::IComClientQueue* getQueue(const std::string& name, int priority) override
    {
        return m_Client.getQueue(name, priority);
    }
    bool send(OrvEventPtr& event) override
    {
        // Null for an event that is not a secure envelope; such an event is sent once and
        // unaltered, whatever the switches say.
        const auto* pEnvelope = dynamic_cast<const SecureEnvelope*>(event.get());
        OrvEventPtr corrupted;
        if (pEnvelope != nullptr && m_Options.m_CorruptHmac)
        {
            std::vector<uint8_t> hmac = pEnvelope->getData2();
            if (!hmac.empty())
            {
                // Flipping the lowest bit always gives a different value, for example 0x5a becomes
                // 0x5b, so the HMAC keeps its length but no longer matches.
                hmac[0] ^= 0x01;
            }
            // The id and the first data part are taken over unchanged, which leaves the HMAC as
            // the one reason to refuse the envelope.
            corrupted.reset(new SecureEnvelope(pEnvelope->getEventId(), pEnvelope->getData1(), hmac));
        }
        // With both switches on, the two copies sent below carry the same altered HMAC.
        OrvEventPtr& sent = corrupted ? corrupted : event;
        bool result = m_Client.send(sent);
        if (pEnvelope != nullptr && m_Options.m_Duplicate)
        {
            // The send stands left of && so that the second copy goes out even when the first
            // failed; the result is true if both succeeded.
            result = m_Client.send(sent) && result;
        }
        return result;
    }
    bool subscribe(IComReceive* pReceiver, const std::vector<uint32_t>& ids) override
    {
        return m_Client.subscribe(pReceiver, ids);
    }
    bool subscribe(IComReceive* pReceiver, const uint32_t* pIds, int count) override
    {
        return m_Client.subscribe(pReceiver, pIds, count);
    }
    bool unsubscribe(IComReceive* pReceiver) override { return m_Client.unsubscribe(pReceiver); }

private:
    ICommunicationClient& m_Client;
    const Options& m_Options;
};

TrustedServicesStandIn::TrustedServicesStandIn(ICommunicationClient& client,
                                               orv::communication::OrvEventSerializer& serializer,
                                               const Options& options)
    : m_Options(options), m_Logger("orv.sim.trustedsvc")
{
    // Gets the member, not the constructor's argument: the link keeps a reference and the caller's
    // options may be gone later.
    m_pLink = std::make_unique<Link>(client, m_Options);
    if (m_Options.m_EndSession)
    {
        m_pProxy = std::make_unique<SessionEndingProxy>(*m_pLink, serializer, "trustedsvc", *this, true,
                                                        SecureCommunicationProxyIMX6::DEFAULT_SESSION_TIMEOUT,
                                                        m_Options.m_KeyFile);
    }
    else
    {
        m_pProxy = std::make_unique<SecureCommunicationProxyIMX6>(
            *m_pLink, serializer, "trustedsvc", *this, true,
            SecureCommunicationProxyIMX6::DEFAULT_SESSION_TIMEOUT, m_Options.m_KeyFile);
    }
    m_pProxy->setServesRequests(true);
    std::vector<uint32_t> requestIds;
    for (uint32_t id : events::Serializer::SUPPORTED_EVENTS)
    {
        // Even ids are taken as requests and odd ones are left out: of 6 and 7, just 6 would be
        // registered.
        if (id % 2 == 0)
        {
            requestIds.push_back(id);
        }
    }
    m_pProxy->registerEvents(requestIds, m_Events);
}

TrustedServicesStandIn::~TrustedServicesStandIn()
{
    // The bus client's queue thread hands requests through the proxy to receiveEvent, which
    // uses m_pProxy: once the proxy is shut down (its unsubscription waits for a delivery in
    // progress) none comes.
    m_pProxy->shutdown();
    // Destroys the proxy while m_Copies still exists; left to the member order, m_Copies would go
    // first because it is declared later.
    m_pProxy.reset();
}

// Returns a copy of the key in the length the options ask for. A length of 128 keeps the first 128
// bytes, a length beyond the key's own appends zero bytes, 0 gives an empty key and a negative one
// leaves the key as read.
RootKey TrustedServicesStandIn::keyOf(const RootKey& key) const
{
    RootKey result = key;
    if (m_Options.m_KeyLength >= 0)
    {
        result.resize(static_cast<std::size_t>(m_Options.m_KeyLength), 0);
    }
    return result;
}

void TrustedServicesStandIn::report(const std::string& line)
{
    m_Logger << 3 << line;
    // The callback is optional, and calling an empty std::function would throw.
    if (m_Options.m_Report)
    {
        m_Options.m_Report(line);
    }
}

void TrustedServicesStandIn::receiveEvent(OrvEventPtr& event)
{
    if (!event)
    {
        return;
    }
    const char* name = nullptr;
    int serial = 0;
    OrvEventPtr answer;
    if (const auto* pFprk = dynamic_cast<const events::FPRKRequest*>(event.get()))
    {
        name = "FPRK_REQUEST";
        serial = pFprk->getSerialNumber();
        answer.reset(new events::FPRKResponse(keyOf(m_Options.m_Fprk)));
    }
    else if (const auto* pBprk = dynamic_cast<const events::BPRKRequest*>(event.get()))
    {
        name = "BPRK_REQUEST";
        serial = pBprk->getSerialNumber();
        answer.reset(new events::BPRKResponse(keyOf(m_Options.m_Bprk)));
    }
    else
    {
        // Such a request is reported but not counted in m_Copies.
        report("received " + SecureCommunicationProxyIMX6::eventIdToString(event->getEventId()) +
               ", not answered");
        return;
    }
    // Copies of one request carry its serial number.
    const uint32_t copy = ++m_Copies[serial];
    // Reported before the decision to answer, so that ignored copies show up too. A serial number
    // not seen before starts from 0 in the map, which makes its first copy number 1.
    report(std::string("received ") + name + " copy " + std::to_string(copy));
    // With m_AnswerCopy at 3, copies 1 and 2 return here, copy 3 is answered and copy 4 returns
    // again.
    if (!m_Options.m_Answer || (m_Options.m_AnswerCopy != 0 && copy != m_Options.m_AnswerCopy))
    {
        return;
    }
    // The request goes along with the answer so that the proxy can tell what is being answered; a
    // result of 0 counts as a failure.
    if (m_pProxy->sendEvent(*answer, event.get()) != 0)
    {
        report(std::string("answered ") + name + " copy " + std::to_string(copy));
    }
    else
    {
        report(std::string("failed to answer ") + name + " copy " + std::to_string(copy));
    }
}

} // namespace orv::sim::trustedsvc
