/*
 * Connects an interface implementation to the bus. registerInstance turns an instance number into
 * a request id, then registers the object for all its ids with the event serializer and subscribes
 * it at the communication client. Method ids are queued per instance with pushMethodId and taken
 * back in the same order with popMethodId. The id list and the pending queues have a mutex each,
 * so one can be used while the other is locked.
 */
#include "hmi/runtime/base/DSIBase.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "hmi/runtime/base/DsiTypes.h"
#include "platform/common/errors/NullPointerException.h"
#include "platform/common/system/MutexGuard.h"

#include <algorithm>

namespace orv::velmora::hmi::dsi::base
{

using orv::common::errors::NullPointerException;
using orv::common::system::MutexGuard;
using orv::communication::ICommunicationClient;
using orv::communication::OrvEventSerializer;

namespace
{
const char* const CLIENT_NULL = "orv::communication::ICommunicationClient * is NULL!";
}

DSIBase::DSIBase(uint32_t requestBase) : m_RequestBase(requestBase), m_BaseLogger("orv.velmora.hmi.dsi.cpp")
{
}

DSIBase::~DSIBase()
{
    deregisterMe();
}

bool DSIBase::registerInstance(int instance)
{
    OrvEventSerializer* pSerializer = OrvEventSerializer::getInstance();
    // The id joins the base with the masked instance number. An id already in the list ends the
    // call with false, before anything is registered again.
    if (!addRequestId(m_RequestBase | (static_cast<uint32_t>(instance) & INSTANCE_MASK)))
    {
        return false;
    }
    if (pSerializer == nullptr)
    {
        throw NullPointerException(" orv::communication::OrvEventSerializer * is NULL!");
    }
    std::vector<uint32_t> ids;
    {
        MutexGuard guard(m_IdMutex);
        // Copied under the lock, so that the mutex is not held during the calls to serializer and
        // client.
        ids = m_RequestIds;
    }
    // The old registration is dropped first, because the new one carries the complete list
    // including earlier instances.
    pSerializer->unregisterDeserializer(this);
    pSerializer->registerDeserializer(this, ids);
    ICommunicationClient* pClient = ICommunicationClient::getInstance();
    if (pClient == nullptr)
    {
        throw NullPointerException(CLIENT_NULL);
    }
    return pClient->subscribe(this, ids);
}

void DSIBase::deregisterMe() {}

bool DSIBase::addRequestId(uint32_t id)
{
    MutexGuard guard(m_IdMutex);
    if (std::find(m_RequestIds.begin(), m_RequestIds.end(), id) != m_RequestIds.end())
    {
        return false;
    }
    m_RequestIds.push_back(id);
    return true;
}

void DSIBase::pushMethodId(int methodId, int instance)
{
    MutexGuard guard(m_PendingMutex);
    m_PendingMethods[instance].push_back(methodId);
}

int DSIBase::popMethodId(int instance)
{
    MutexGuard guard(m_PendingMutex);
    // The lookup creates an empty queue for an unknown instance, so that case also ends in -1.
    std::deque<int>& pending = m_PendingMethods[instance];
    if (pending.empty())
    {
        return -1;
    }
    const int methodId = pending.front();
    pending.pop_front();
    return methodId;
}

void DSIBase::sendExceptionResponse(uint32_t listenerBase, int hash, int instance, int code,
                                    const std::string& text, int failedId)
{
    ICommunicationClient* pClient = ICommunicationClient::getInstance();
    if (pClient == nullptr)
    {
        throw NullPointerException(CLIENT_NULL);
    }
    // Addressed to the listener base joined with the instance number, in the way request ids are
    // formed. The event gets its own copy of the text, so the caller's string need not outlive the
    // call.
    orv::communication::event::OrvEventPtr event(
        new ExceptionResponseEvent(listenerBase | (static_cast<uint32_t>(instance) & INSTANCE_MASK), hash,
                                   EXCEPTION_RESPONSE, code, SharedString(new std::string(text)), failedId));
    pClient->send(event);
}

orv::common::system::Mutex& DSIBase::globalMutex()
{
    // Created on the first call, which the language makes thread-safe, and then shared by all
    // callers.
    static orv::common::system::Mutex s_Mutex;
    return s_Mutex;
}

} // namespace orv::velmora::hmi::dsi::base
