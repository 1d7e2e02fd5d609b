/*
 * Sends typed requests to trusted services over a secure channel. init() has to come first: it
 * creates the proxy from the bus client, event serializer and receiver, hands it to the secure
 * client and registers the response events. After that, each public request method builds its
 * event and passes it to the request() template, which sends it through the secure client.
 * Responses are not decoded here; the receiver is handed to the proxy for them.
 */
#include "trusted/client/TheftProtectionClient.h"

#include "platform/common/errors/IllegalStateException.h"
#include "platform/common/errors/NullPointerException.h"
#include "platform/common/logging/Logger.h"
#include "trusted/events/Serializer.h"
#include "trusted/events/TrustedServicesEvents.h"
#include "trusted/seccom/SecureCommunicationClient.h"
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"

namespace orv::velmora::system::trustedservices
{

using orv::communication::event::OrvEventPtr;
using orv::velmora::cryptolib::ISecureCommunicationProxy;
using orv::velmora::cryptolib::SecureCommunicationClient;
using orv::velmora::cryptolib::SecureCommunicationProxyIMX6;

// Creates only the parts that need no bus; the proxy and the logger have to wait for the arguments
// of init().
TheftProtectionClient::TheftProtectionClient()
    : m_pSecureClient(std::make_unique<SecureCommunicationClient>()), m_pReceiver(nullptr),
      m_pSerializer(std::make_shared<events::Serializer>()), m_Initialised(false)
{
}

TheftProtectionClient::~TheftProtectionClient()
{
    // The senders use the proxy: they end before it goes.
    m_pSecureClient.reset();
    // Both resets are explicit, so the order does not depend on how the members are declared.
    m_pProxy.reset();
}

void TheftProtectionClient::init(const std::string& name, orv::communication::IComReceive* pReceiver,
                                 orv::communication::ICommunicationClient* pCommunicationClient,
                                 orv::communication::OrvEventSerializer* pEventSerializer)
{
    // A repeated init() is ignored, even with other arguments: the first receiver and bus client
    // stay in use. Since this comes before the null check, null pointers do not throw on a
    // repeated call.
    if (m_Initialised)
    {
        return;
    }
    if (pReceiver == nullptr || pCommunicationClient == nullptr || pEventSerializer == nullptr)
    {
        throw orv::common::errors::NullPointerException(
            "TheftProtectionClient::init: receiver, bus client and "
            "event serializer are needed");
    }
    // The suffix sets this client's channel apart from its user's own name:
    // "orv.system.zuru.trustedkey" becomes "orv.system.zuru.trustedkey.theftpr". Logger, proxy and
    // secure client all get the extended name.
    m_Name = name + ".theftpr";
    // The receiver is not owned, nor are the bus client and event serializer passed on below, so
    // the caller has to keep all three alive for as long as this client is in use.
    m_pReceiver = pReceiver;
    m_pLogger = std::make_shared<orv::common::logging::Logger>(m_Name);

    std::vector<uint32_t> responseIds;
    for (uint32_t id : events::Serializer::SUPPORTED_EVENTS)
    {
        // Odd ids are taken as responses: 5 would be registered, 4 would not. A response added to
        // SUPPORTED_EVENTS with an even id would not be registered here.
        if (id % 2 == 1)
        {
            responseIds.push_back(id);
        }
    }
    // The proxy has to exist before the next two steps: the secure client gets a reference to it,
    // and the response ids are registered with it.
    m_pProxy = std::make_unique<SecureCommunicationProxyIMX6>(
        *pCommunicationClient, *pEventSerializer, m_Name, *pReceiver, false,
        ISecureCommunicationProxy::DEFAULT_SESSION_TIMEOUT);
    m_pSecureClient->init(m_Name, *m_pProxy);
    m_pProxy->registerEvents(responseIds, *m_pSerializer);
    // Set last: if a step above throws, requests are still refused and init() can be called again.
    m_Initialised = true;
}

// The same init() with the first two arguments swapped; it adds no behaviour of its own.
void TheftProtectionClient::init(orv::communication::IComReceive* pReceiver, const std::string& name,
                                 orv::communication::ICommunicationClient* pCommunicationClient,
                                 orv::communication::OrvEventSerializer* pEventSerializer)
{
    init(name, pReceiver, pCommunicationClient, pEventSerializer);
}

// The common path of the request methods. Req is the concrete event class, and its ownership
// passes to the secure client. The template is defined in this source, so methods that use it
// belong here too.
template <class Req>
TheftProtectionClient::FuturePtr TheftProtectionClient::request(std::unique_ptr<Req> request,
                                                                const char* requestName, bool asynchronous,
                                                                bool withFuture)
{
    // Before init() there is no proxy to send through. The exception names the request, so an
    // early requestVIN() reports "TheftProtectionClient: VIN_REQUEST before init". The event
    // already built is freed with its unique_ptr.
    if (!m_Initialised)
    {
        throw orv::common::errors::IllegalStateException(std::string("TheftProtectionClient: ") +
                                                         requestName + " before init");
    }
    return m_pSecureClient->send(std::move(request), requestName, OrvEventPtr(), asynchronous, withFuture);
}

// Like the other request methods, this passes both flags on unchanged and returns what the secure
// client's send() returns. A caller that passes false for both, as TrustedKeyProxy does, takes its
// result from the receiver's side.
TheftProtectionClient::FuturePtr TheftProtectionClient::requestBPRK(bool asynchronous, bool withFuture)
{
    return request(std::make_unique<events::BPRKRequest>(), "BPRK_REQUEST", asynchronous, withFuture);
}

TheftProtectionClient::FuturePtr TheftProtectionClient::requestFPRK(bool asynchronous, bool withFuture)
{
    return request(std::make_unique<events::FPRKRequest>(), "FPRK_REQUEST", asynchronous, withFuture);
}

// Unlike the key requests this one carries the caller's data, which goes into the event as given,
// with no check here for an empty value.
TheftProtectionClient::FuturePtr TheftProtectionClient::requestOCRN(const Bytes& data, bool asynchronous,
                                                                    bool withFuture)
{
    return request(std::make_unique<events::OCRNRequest>(data), "OCRN_REQUEST", asynchronous, withFuture);
}

TheftProtectionClient::FuturePtr TheftProtectionClient::requestVIN(bool asynchronous, bool withFuture)
{
    return request(std::make_unique<events::VINRequest>(), "VIN_REQUEST", asynchronous, withFuture);
}

TheftProtectionClient::FuturePtr TheftProtectionClient::requestMLPRK(bool asynchronous, bool withFuture)
{
    return request(std::make_unique<events::MLPRKRequest>(), "MLPRK_REQUEST", asynchronous, withFuture);
}

TheftProtectionClient::FuturePtr TheftProtectionClient::requestOSPRK(bool asynchronous, bool withFuture)
{
    return request(std::make_unique<events::OSPRKRequest>(), "OSPRK_REQUEST", asynchronous, withFuture);
}

// Data and value travel together in the event; requestSecMemDec() takes the same pair.
TheftProtectionClient::FuturePtr TheftProtectionClient::requestSecMemEnc(const Bytes& data, uint32_t value,
                                                                         bool asynchronous, bool withFuture)
{
    return request(std::make_unique<events::SecMemEncRequest>(data, value), "SECMEMENC_REQUEST", asynchronous,
                   withFuture);
}

// Differs from requestSecMemDecUnflagged() only in the last argument of the event, 1 here and 0
// there.
TheftProtectionClient::FuturePtr TheftProtectionClient::requestSecMemDec(const Bytes& data, uint32_t value,
                                                                         bool asynchronous, bool withFuture)
{
    return request(std::make_unique<events::SecMemDecRequest>(data, value, 1), "SECMEMDEC_REQUEST",
                   asynchronous, withFuture);
}

TheftProtectionClient::FuturePtr TheftProtectionClient::requestSecMemDecUnflagged(const Bytes& data,
                                                                                  uint32_t value,
                                                                                  bool asynchronous,
                                                                                  bool withFuture)
{
    // Uses the same request name as requestSecMemDec(), so an exception for a call before init()
    // does not tell the two apart.
    return request(std::make_unique<events::SecMemDecRequest>(data, value, 0), "SECMEMDEC_REQUEST",
                   asynchronous, withFuture);
}

TheftProtectionClient::FuturePtr TheftProtectionClient::requestECUState(bool asynchronous, bool withFuture)
{
    return request(std::make_unique<events::ECUStateRequest>(), "ECUSTATE_REQUEST", asynchronous, withFuture);
}

TheftProtectionClient::FuturePtr TheftProtectionClient::requestTIRMO(bool asynchronous, bool withFuture)
{
    return request(std::make_unique<events::TIRMORequest>(), "TIRMO_REQUEST", asynchronous, withFuture);
}

TheftProtectionClient::FuturePtr TheftProtectionClient::requestRemoteAccess(bool asynchronous,
                                                                            bool withFuture)
{
    // The name passed on is the short "RA_REQUEST", so that is the text to look for in the
    // exception of a call before init().
    return request(std::make_unique<events::RemoteAccessRequest>(), "RA_REQUEST", asynchronous, withFuture);
}

} // namespace orv::velmora::system::trustedservices
