#ifndef KARVEX_TRUSTED_CLIENT_THEFTPROTECTIONCLIENT_H
#define KARVEX_TRUSTED_CLIENT_THEFTPROTECTIONCLIENT_H

#include "trusted/seccom/Future.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::common::logging
{
class Logger;
}
namespace orv::communication
{
class ICommunicationClient;
class IComReceive;
class OrvEventSerializer;
} // namespace orv::communication
namespace orv::velmora::cryptolib
{
class ISecureCommunicationProxy;
class SecureCommunicationClient;
} // namespace orv::velmora::cryptolib

namespace orv::velmora::system::trustedservices
{

namespace events
{
class Serializer;
}

/**
 * The service's client of the trusted-services process, one per user. Every response the
 * secure proxy accepts goes to the receiver given to init. Each request runs on a sender
 * thread of its own; the two mode flags choose whether the caller waits for it
 * (asynchronous false), lets it run (asynchronous true) or gets a Future to wait on later
 * (both true). A request the caller waits for ends at the latest after the proxy's session
 * time-out. Requests are not made on the event-dispatch thread when the caller waits:
 * answers arrive on that thread.
 */
class TheftProtectionClient
{
public:
    using FuturePtr = std::unique_ptr<orv::velmora::cryptolib::Future>;
    using Bytes = std::vector<uint8_t>;

    TheftProtectionClient();
    /// Ends the senders first, then the proxy with its registrations.
    virtual ~TheftProtectionClient();
    TheftProtectionClient(const TheftProtectionClient&) = delete;
    TheftProtectionClient& operator=(const TheftProtectionClient&) = delete;

    /// Once: creates the secure proxy on the bus client and registers the response ids;
    /// later calls do nothing. The pointers are kept, not owned.
    void init(const std::string& name, orv::communication::IComReceive* pReceiver,
              orv::communication::ICommunicationClient* pCommunicationClient,
              orv::communication::OrvEventSerializer* pEventSerializer);
    void init(orv::communication::IComReceive* pReceiver, const std::string& name,
              orv::communication::ICommunicationClient* pCommunicationClient,
              orv::communication::OrvEventSerializer* pEventSerializer);
    bool isInitialised() const { return m_Initialised; }

    // Each throws IllegalStateException before init. A Future only with both flags set.
    FuturePtr requestBPRK(bool asynchronous, bool withFuture);
    FuturePtr requestFPRK(bool asynchronous, bool withFuture);
    FuturePtr requestOCRN(const Bytes& data, bool asynchronous, bool withFuture);
    FuturePtr requestVIN(bool asynchronous, bool withFuture);
    FuturePtr requestMLPRK(bool asynchronous, bool withFuture);
    FuturePtr requestOSPRK(bool asynchronous, bool withFuture);
    FuturePtr requestSecMemEnc(const Bytes& data, uint32_t value, bool asynchronous, bool withFuture);
    /// Flag 1 in the request.
    FuturePtr requestSecMemDec(const Bytes& data, uint32_t value, bool asynchronous, bool withFuture);
    /// Flag 0 in the request.
    FuturePtr requestSecMemDecUnflagged(const Bytes& data, uint32_t value, bool asynchronous,
                                        bool withFuture);
    FuturePtr requestECUState(bool asynchronous, bool withFuture);
    FuturePtr requestTIRMO(bool asynchronous, bool withFuture);
    FuturePtr requestRemoteAccess(bool asynchronous, bool withFuture);

    const std::string& getName() const { return m_Name; }
    /// Null before init.
    orv::velmora::cryptolib::ISecureCommunicationProxy* getProxy() const { return m_pProxy.get(); }
    orv::velmora::cryptolib::SecureCommunicationClient& getSecureCommunicationClient() const
    {
        return *m_pSecureClient;
    }

private:
    template <class Req>
    FuturePtr request(std::unique_ptr<Req> request, const char* requestName, bool asynchronous,
                      bool withFuture);

    std::shared_ptr<orv::common::logging::Logger> m_pLogger; // created by init
    std::string m_Name;
    std::unique_ptr<orv::velmora::cryptolib::ISecureCommunicationProxy> m_pProxy;
    std::unique_ptr<orv::velmora::cryptolib::SecureCommunicationClient> m_pSecureClient;
    orv::communication::IComReceive* m_pReceiver;
    std::shared_ptr<events::Serializer> m_pSerializer;
    bool m_Initialised;
};

} // namespace orv::velmora::system::trustedservices

#endif
