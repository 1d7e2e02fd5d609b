/*
 * Turns an event-based exchange with trusted services into a blocking call with a cache.
 * getTrustedKey() connects on first use, sends a request and waits, while the dispatch thread
 * brings the response to receiveEvent(), whose handlers let store() fill the cache entry. The
 * waiting call then looks at the cache again, which is the only way the key reaches it. m_Mutex
 * admits one caller at a time; m_CacheMutex guards the entries shared by the two threads.
 */
#include "trusted/TrustedKeyProxy.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/system/MutexGuard.h"
#include "trusted/client/TheftProtectionClient.h"
#include "trusted/events/TrustedServicesEvents.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::utils
{

using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
namespace events = orv::velmora::system::trustedservices::events;

const char* const TrustedKeyProxy::TRUSTED_SERVICES_ADDRESS = "127.0.0.1";

// Lets both handlers share store(): m_Type picks the response class and the cache index, and the
// texts go to the log.
struct TrustedKeyProxy::KeyKind
{
    int m_Type;
    const char* m_Handler;
    const char* m_Invalid;
    const char* m_Empty;
    const char* m_Malformed;
};

namespace
{
const char* const CLIENT_NAME = "orv.system.zuru.trustedkey";
const char* const BUS_NAME = "ZURU1";
} // namespace

TrustedKeyProxy::TrustedKeyProxy()
    : TrustedKeyProxy(*orv::communication::ICommunicationClient::getInstance(),
                      *orv::communication::OrvEventSerializer::getInstance())
{
}

TrustedKeyProxy::TrustedKeyProxy(orv::communication::ICommunicationClient& communicationClient,
                                 orv::communication::OrvEventSerializer& eventSerializer)
    : m_CommunicationClient(communicationClient), m_EventSerializer(eventSerializer),
      m_pClient(std::make_unique<orv::velmora::system::trustedservices::TheftProtectionClient>()),
      m_Logger("orv.system.zuru.utils.trustedkey"), m_Initialised(false)
{
    m_Logger << 1 << "TrustedKeyProxy called";
}

TrustedKeyProxy::~TrustedKeyProxy()
{
    m_Logger << 1 << "~TrustedKeyProxy called";
    // Members are destroyed in reverse order of declaration, so without this the cache, its mutex
    // and the logger would go before the client, which was given this proxy as its event receiver.
    m_pClient.reset();
}

// Takes m_CacheMutex itself, so a caller must not hold it: std::mutex is not recursive. The type
// is used as an index without a check, so the range has to be checked first.
bool TrustedKeyProxy::isValid(int keyType)
{
    std::lock_guard<std::mutex> lock(m_CacheMutex);
    return m_Cache[static_cast<std::size_t>(keyType)].m_Valid;
}

TrustedKey TrustedKeyProxy::getTrustedKey(int keyType)
{
    m_Logger << 1 << "getTrustedKey called";
    // Held through the wait for the answer. A second caller for the same key waits here and then
    // finds it in the cache instead of asking again. The event handlers must not take this mutex,
    // or they could not store the answer that its holder waits for.
    orv::common::system::MutexGuard guard(m_Mutex);
    if (!m_Initialised)
    {
        // Changes nothing in a process that is connected already.
        m_CommunicationClient.connect(BUS_NAME, TRUSTED_SERVICES_ADDRESS, true);
        m_pClient->init(CLIENT_NAME, this, &m_CommunicationClient, &m_EventSerializer);
        // Set last, so if connecting or init() throws, the next call tries again.
        m_Initialised = true;
    }
    // The two range checks leave only 0 and 1, the indexes of the cache array; 2 and -1 both end
    // in "Invalid keyType".
    if (keyType > BPRK)
    {
        m_Logger << 5 << "Invalid key type: " << keyType;
        throw std::runtime_error("Invalid keyType");
    }
    if (keyType < FPRK)
    {
        m_Logger << 6 << "unknown key type";
        throw std::runtime_error("Invalid keyType");
    }
    if (!isValid(keyType))
    {
        m_Logger << 1 << "Valid key for : " << keyType << " is not in cache: go for it!";
        // Returns once the answer has been handled, or at the latest after the session
        // time-out without one.
        if (keyType == FPRK)
        {
            // Neither asynchronous nor with a future: the return value is ignored and the outcome
            // is read from the cache.
            m_pClient->requestFPRK(false, false);
        }
        else
        {
            m_pClient->requestBPRK(false, false);
        }
        // A time-out, an empty key and a malformed one look the same here: the entry is still
        // invalid. Failures are not cached, so the next call sends a new request.
        if (!isValid(keyType))
        {
            throw std::runtime_error("no valid key found");
        }
    }
    m_Logger << 1 << "Found valid key for : " << keyType;
    std::lock_guard<std::mutex> lock(m_CacheMutex);
    // The returned copy is made before the lock is released, so a response arriving meanwhile
    // cannot change it halfway.
    return m_Cache[static_cast<std::size_t>(keyType)].m_Key;
}

void TrustedKeyProxy::receiveEvent(OrvEventPtr& event)
{
    m_Logger << 1 << "receiveEvent called";
    if (!event)
    {
        return;
    }
    switch (event->getEventId())
    {
    case events::FPRK_RESPONSE:
        // The id alone does not prove the class of the event, so the cast has to succeed as well.
        if (dynamic_cast<const events::FPRKResponse*>(event.get()) != nullptr)
        {
            handleFPRKResponse(std::move(event));
        }
        else
        {
            m_Logger << 5 << "got malformed FPRK_RESPONSE";
        }
        break;
    case events::BPRK_RESPONSE:
        if (dynamic_cast<const events::BPRKResponse*>(event.get()) != nullptr)
        {
            handleBPRKResponse(std::move(event));
        }
        else
        {
            m_Logger << 5 << "got malformed BPRK_RESPONSE";
        }
        break;
    default:
        m_Logger << 4 << "got unknown event";
        break;
    }
}

void TrustedKeyProxy::handleFPRKResponse(OrvEventPtr event)
{
    static const KeyKind kind{FPRK, "handleFPRKResponse",
                              "FATAL: Got invalid FPRKResponse (public root key) from trusted services!",
                              "got empty FENU public root key",
                              "FATAL: Got malformed public root key from trusted services!"};
    // The event parameter lives until this method returns, so the raw pointer stays good while
    // store() copies the key bytes.
    store(kind, event.get());
}

void TrustedKeyProxy::handleBPRKResponse(OrvEventPtr event)
{
    static const KeyKind kind{BPRK, "handleBPRKResponse",
                              "FATAL: Got invalid BPRKResponse (public root key) from trusted services!",
                              "got empty binary public root key",
                              "FATAL: Got malformed binary public root key from trusted services!"};
    store(kind, event.get());
}

// Leaves the cache entry as it was unless the response holds a key of the exact length. Problems
// are only logged; the waiting caller notices them by the entry that is still invalid.
void TrustedKeyProxy::store(const KeyKind& kind, const OrvEvent* pEvent)
{
    m_Logger << 1 << kind.m_Handler << " called";
    const events::Bytes* pKey = nullptr;
    if (kind.m_Type == FPRK)
    {
        if (const auto* pResponse = dynamic_cast<const events::FPRKResponse*>(pEvent))
        {
            pKey = &pResponse->getKey();
        }
    }
    else if (const auto* pResponse = dynamic_cast<const events::BPRKResponse*>(pEvent))
    {
        pKey = &pResponse->getKey();
    }
    if (pKey == nullptr)
    {
        m_Logger << 5 << kind.m_Invalid;
        return;
    }
    if (pKey->empty())
    {
        m_Logger << 3 << kind.m_Empty;
        return;
    }
    if (pKey->size() != KEY_LENGTH)
    {
        m_Logger << 5 << kind.m_Malformed;
        return;
    }
    TrustedKey key;
    // Of the 160 bytes, 0 to 127 become the modulus and 128 to 159 the 32-byte exponent. The
    // length check above keeps both ranges inside the data.
    key.modulus.assign(pKey->begin(), pKey->begin() + MODULUS_LENGTH);
    key.exponent.assign(pKey->begin() + MODULUS_LENGTH, pKey->end());
    // The key is built before locking, and key and valid flag are set under one lock, so a reader
    // never sees a valid entry with a partial key.
    std::lock_guard<std::mutex> lock(m_CacheMutex);
    m_Cache[static_cast<std::size_t>(kind.m_Type)] = CacheEntry{std::move(key), true};
}

} // namespace orv::velmora::system::swdownload::utils
