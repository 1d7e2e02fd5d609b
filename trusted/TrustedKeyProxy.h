#ifndef KARVEX_TRUSTED_TRUSTEDKEYPROXY_H
#define KARVEX_TRUSTED_TRUSTEDKEYPROXY_H

#include "bus/IComReceive.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"
#include "trusted/TrustedKey.h"

#include <array>
#include <memory>
#include <mutex>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication
namespace orv::velmora::system::trustedservices
{
class TheftProtectionClient;
}

namespace orv::velmora::system::swdownload::utils
{

/**
 * Hands out the public root keys of the trusted-services process by key type (0: FPRK,
 * 1: BPRK). A key once received is kept for the life of the proxy; a missing one is asked
 * for and waited for, at most for the secure session's time-out. Not for the
 * event-dispatch thread: the answer arrives there.
 */
class TrustedKeyProxy : public orv::communication::IComReceive
{
public:
    static constexpr int FPRK = 0;
    static constexpr int BPRK = 1;
    /// The exact length of a root key: the modulus, then the exponent.
    static constexpr std::size_t KEY_LENGTH = 160;
    static constexpr std::size_t MODULUS_LENGTH = 128;
    /// Where a process without a bus connection yet would connect to.
    static const char* const TRUSTED_SERVICES_ADDRESS;

    /// Over the process-wide bus client and event serializer.
    TrustedKeyProxy();
    /// Over the given ones (kept, not owned).
    TrustedKeyProxy(orv::communication::ICommunicationClient& communicationClient,
                    orv::communication::OrvEventSerializer& eventSerializer);
    ~TrustedKeyProxy() override;
    TrustedKeyProxy(const TrustedKeyProxy&) = delete;
    TrustedKeyProxy& operator=(const TrustedKeyProxy&) = delete;

    /// A copy of the key; std::runtime_error "Invalid keyType" or "no valid key found".
    TrustedKey getTrustedKey(int keyType);

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;

private:
    struct CacheEntry
    {
        TrustedKey m_Key;
        bool m_Valid = false;
    };
    // Which response, its texts and its cache entry.
    struct KeyKind;

    void handleFPRKResponse(orv::communication::event::OrvEventPtr event);
    void handleBPRKResponse(orv::communication::event::OrvEventPtr event);
    void store(const KeyKind& kind, const orv::communication::event::OrvEvent* pEvent);
    bool isValid(int keyType);

    orv::communication::ICommunicationClient& m_CommunicationClient;
    orv::communication::OrvEventSerializer& m_EventSerializer;
    std::unique_ptr<orv::velmora::system::trustedservices::TheftProtectionClient> m_pClient;
    orv::common::logging::Logger m_Logger;
    // Written by the handlers on the dispatch thread while a request holds m_Mutex.
    std::array<CacheEntry, 2> m_Cache; // guarded by m_CacheMutex
    std::mutex m_CacheMutex;
    orv::common::system::Mutex m_Mutex; // one getTrustedKey at a time
    bool m_Initialised;                 // guarded by m_Mutex
};

} // namespace orv::velmora::system::swdownload::utils

#endif
