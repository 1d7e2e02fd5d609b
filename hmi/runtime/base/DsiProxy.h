/*
 * Receives the request events of one HMI interface and turns them into calls on the providers
 * registered for the addressed instance. A frame takes two steps: deserialize builds the typed
 * event and queues its method id, then receiveEvent pops that id and uses it to pick the table
 * entry whose function unpacks the event. Both steps must see an instance's events in the same
 * order, since only the queue links them. Failures in provider code are caught and answered with
 * exception responses, so one provider's failure does not keep the next from being called.
 */
#ifndef ORV_VELMORA_HMI_DSI_BASE_DSIPROXY_H
#define ORV_VELMORA_HMI_DSI_BASE_DSIPROXY_H

#include "hmi/runtime/base/AsyncException.h"
#include "hmi/runtime/base/DSIBase.h"
#include "hmi/runtime/base/DsiTypes.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/MutexGuard.h"

#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace orv::velmora::hmi::dsi::base
{

/// One request of an interface: how its event is made and how it reaches a provider.
template <class Provider> struct DsiRequest
{
    int methodId;
    const char* pName;
    // Gets the full event id, because receiveEvent and dispatch later take the instance from the
    // event itself.
    orv::communication::event::OrvEventPtr (*create)(uint32_t eventId);
    /// 0 after the call, 2 when the event is not of the request's type.
    int (*dispatch)(Provider& provider, const orv::communication::event::OrvEvent* pEvent);
};

/// One attribute of an interface: the provider operation that sends its current value.
template <class Provider> struct DsiAttribute
{
    int attributeId;
    const char* pName;
    // Returns nothing: the provider sends the value itself, so a failure shows here only as an
    // exception.
    void (Provider::*update)();
};

/// What a proxy needs to know of its interface; the interface's table fills it.
template <class Provider> struct DsiInterface
{
    const char* pProviderName; // "DSIZuruSelection"
    const char* pProxyName;    // "DSIZuruSelectionProxy"
    // Compared with the hash in a received frame and repeated in exception responses.
    int32_t hash;
    uint32_t requestBase;
    uint32_t listenerBase;
    // findRequest does a binary search, so an entry out of order may not be found.
    std::vector<DsiRequest<Provider>> requests;     // ascending method ids
    std::vector<DsiAttribute<Provider>> attributes; // ascending attribute ids; none: no update requests
};

/// The event of a request with these argument types, empty fields.
template <class... Args> orv::communication::event::OrvEventPtr createRequestEvent(uint32_t eventId)
{
    // The event has an int for the method id ahead of the arguments, so Args = int gives two int
    // fields. deserialize fills them from the buffer.
    return orv::communication::event::OrvEventPtr(new RequestEventOf<Args...>(eventId));
}

/// Calls call(provider, arguments...) with the request event's fields after the method id.
template <class Event, class Provider, class Call>
int dispatchRequest(Provider& provider, const orv::communication::event::OrvEvent* pEvent, Call call)
{
    // The pointer form of the cast gives null on a mismatch instead of throwing, so the provider
    // is not touched then.
    const Event* pRequest = dynamic_cast<const Event*>(pEvent);
    if (pRequest == nullptr)
    {
        return 2;
    }
    // The first lambda parameter takes the method id out of the list: fields (1005, 3) lead to
    // call(provider, 3). The arguments are const references, so whatever must outlive the call has
    // to be copied.
    std::apply([&](const int&, const auto&... arguments) { call(provider, arguments...); },
               pRequest->getFields());
    return 0;
}

/**
 * The request receiver of one interface: decodes the interface's request events, keeps the
 * providers per HMI instance and calls them on the event-dispatch thread, answering a
 * refused or failed request with an exception response. Derived is the interface's proxy;
 * it provides static const DsiInterface<Provider>& table().
 *
 * Locks: m_ProviderMutex (declared here) guards m_Providers and is held while provider
 * operations run; it is taken before the client's send lock. The pending and id-list
 * mutexes of DSIBase are never held with it.
 */
template <class Derived, class Provider> class DsiProxy : public DSIBase
{
public:
    // Null is ignored. A provider added twice is listed twice and then called twice per request.
    // Only the raw pointer is kept, so the provider must be removed before it is destroyed.
    void addProvider(Provider* pProvider)
    {
        if (pProvider == nullptr)
        {
            return;
        }
        // Requests find their providers by the low byte of the event id, so an instance outside 0
        // to 255 would never be matched.
        const int instance = pProvider->getInstanceId();
        bool isNew = false;
        {
            orv::common::system::MutexGuard guard(m_ProviderMutex);
            auto it = m_Providers.find(instance);
            if (it == m_Providers.end())
            {
                it = m_Providers.emplace(instance, std::vector<Provider*>()).first;
                isNew = true;
            }
            it->second.push_back(pProvider);
        }
        // Only the first provider of an instance subscribes it. This happens after the guard's
        // scope has ended, because registerInstance works on the id list of DSIBase, whose mutex
        // must not be held together with m_ProviderMutex.
        if (isNew)
        {
            registerInstance(instance);
        }
    }

    // Waits for provider calls running on another thread, since those hold the same mutex; once it
    // returns, the proxy no longer calls this provider.
    void removeProvider(Provider* pProvider)
    {
        if (pProvider == nullptr)
        {
            return;
        }
        orv::common::system::MutexGuard guard(m_ProviderMutex);
        // The provider must still report the instance id it was added with; otherwise the wrong
        // list is searched and the pointer stays registered.
        const auto it = m_Providers.find(pProvider->getInstanceId());
        if (it == m_Providers.end())
        {
            return;
        }
        std::vector<Provider*>& list = it->second;
        // Removes every entry of the provider, so one call undoes repeated additions. An unknown
        // provider changes nothing.
        list.erase(std::remove(list.begin(), list.end(), pProvider), list.end());
        if (list.empty())
        {
            // Dropping empty lists keeps at least one provider behind each key. A later
            // addProvider sees the instance as new again, and registerInstance then just reports
            // the id as known.
            m_Providers.erase(it);
        }
        if (m_Providers.empty())
        {
            deregisterMe();
        }
    }

    /// The request event of the frame; empty for another interface's hash, an unknown
    /// method id or a request that cannot be read (answered with an exception response).
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        const DsiInterface<Provider>& t = Derived::table();
        uint32_t eventId = 0;
        int32_t hash = 0;
        int32_t methodId = 0;
        // The frame starts with event id, hash and method id. If it is too short for these, it is
        // only logged, as the values an answer needs may not have been read.
        try
        {
            eventId = static_cast<uint32_t>(buffer.getInt());
            hash = buffer.getInt();
            // Only peeked, because the method id is also the first field of the event and has to
            // be in the buffer when the event is read below.
            methodId = buffer.peekInt();
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "request too short @ " << t.pProxyName << ": " << e.what();
            return orv::communication::event::OrvEventPtr();
        }
        // An event id of 0x1203, for example, gives instance 3.
        const int instance = static_cast<int>(eventId & INSTANCE_MASK);
        m_Logger << 2 << "deserializing event: 0x" << std::hex << eventId << std::dec
                 << ", instanceId=" << instance << ", methodId=" << methodId;
        // Checked before the method id is used, since the same number can mean another request in
        // another interface.
        if (hash != t.hash)
        {
            m_Logger << 5 << "invalid dsi service hash @ " << t.pProxyName;
            return orv::communication::event::OrvEventPtr();
        }
        // Empty when the table does not list the method id; the early return then leaves nothing
        // in the queue.
        orv::communication::event::OrvEventPtr event = createEvent(methodId, eventId);
        if (!event)
        {
            return event;
        }
        try
        {
            buffer >> *event;
        }
        catch (const std::exception& e)
        {
            // Nothing is queued for a request that cannot be read, so the next request still
            // meets its own method id.
            m_Logger << 5 << "malformed request @ " << t.pProxyName << ", instance=" << instance
                     << ", method=" << methodId << ": " << e.what();
            // Answered here because receiveEvent gets no event for this request.
            answerMalformed(instance, methodId, e.what());
            return orv::communication::event::OrvEventPtr();
        }
        // Queued only once the whole event has been read. receiveEvent pops one id per event, so a
        // surplus or missing entry would pair the instance's later events with the wrong ids.
        pushMethodId(methodId, instance);
        return event;
    }

    // Goes by the queued method id, not by the one inside the event, to choose between the two
    // update requests and the table's requests.
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override
    {
        // Returns before the pop, since deserialize queues nothing when it returns an empty event.
        if (!event)
        {
            return;
        }
        const DsiInterface<Provider>& t = Derived::table();
        const int instance = static_cast<int>(event->getEventId() & INSTANCE_MASK);
        // Popped before the try block, so the id is used up even if the request fails. An empty
        // queue gives -1, which lies below the request ids and ends in the invalid-method branch.
        const int methodId = popMethodId(instance);
        m_Logger << 1 << "receivedEvent: instanceId=" << instance << "MethodId=" << methodId;
        // guarded already answers provider failures, and the update methods catch what escapes
        // from it. These handlers take what still leaves dispatch, such as an exception thrown
        // while guarded sends its answer.
        try
        {
            const DsiRequest<Provider>* pRequest = findRequest(methodId);
            // The ids 0 and 0xEFF are special only in interfaces with attributes, the same
            // condition createEvent uses. Both places must agree, or the event type would not fit
            // the branch.
            if (!t.attributes.empty() && methodId == HMI_UPDATE_DATA)
            {
                updateData(event.get(), instance);
            }
            else if (!t.attributes.empty() && methodId == HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE)
            {
                updateOneAttribute(event.get(), instance);
            }
            else if (pRequest != nullptr)
            {
                dispatch(pRequest->pName, event.get(), pRequest->dispatch, methodId);
            }
            else
            {
                m_Logger << 5 << t.pProxyName << "::receiveEvent(): "
                         << "received invalid methodId: " << methodId;
            }
        }
        catch (const AsyncException& e)
        {
            m_Logger << 5 << "asyncException caught in " << t.pProxyName << ", instance=" << instance
                     << ", method=" << methodId;
            sendExceptionResponse(t.listenerBase, t.hash, instance, e.getCode(), e.getText(), methodId);
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "exception caught in " << t.pProxyName << ", instance=" << instance
                     << ", method=" << methodId;
            sendExceptionResponse(t.listenerBase, t.hash, instance, UNHANDLED_EXCEPTION_CODE, e.what(),
                                  methodId);
        }
        catch (...)
        {
            m_Logger << 6 << "unhandled exception caught in " << t.pProxyName << ", instance=" << instance
                     << ", method=" << methodId;
            sendExceptionResponse(t.listenerBase, t.hash, instance, UNHANDLED_EXCEPTION_CODE,
                                  "unhandled exception caught", methodId);
        }
    }

    /// Calls the provider's update operation of the attribute, answering a failure with an
    /// exception response that carries the attribute id.
    void callUpdateAttribute(Provider* pProvider, int attributeId, int instance)
    {
        // Takes no lock itself; updateData and updateOneAttribute hold m_ProviderMutex around the
        // call.
        const DsiInterface<Provider>& t = Derived::table();
        m_Logger << 1 << "updating Attribute: " << attributeId;
        auto call = [&]
        {
            const auto it = std::find_if(t.attributes.begin(), t.attributes.end(),
                                         [attributeId](const DsiAttribute<Provider>& a)
                                         { return a.attributeId == attributeId; });
            // An unknown attribute is logged but not answered, because guarded sends a response
            // only for an exception.
            if (it == t.attributes.end())
            {
                m_Logger << 5 << t.pProxyName << "::callUpdateAttribute(): "
                         << "received invalid attributeId: " << attributeId;
                return;
            }
            (pProvider->*(it->update))();
        };
        // The attribute id stands where a request has its method id: a failure of attribute 7 is
        // logged as method=7 and answered with failed id 7.
        guarded(call, t.pProxyName, instance, std::to_string(attributeId), attributeId);
    }

    /// Calls every provider of the event's instance in registration order; one that throws
    /// is answered with an exception response and the next is called.
    void dispatch(const char* pRequestName, const orv::communication::event::OrvEvent* pEvent,
                  int (*dispatchFunction)(Provider&, const orv::communication::event::OrvEvent*),
                  int methodId)
    {
        const DsiInterface<Provider>& t = Derived::table();
        const int instance = static_cast<int>(pEvent->getEventId() & INSTANCE_MASK);
        // Stays 1 until a provider call returns normally, so it remains when the instance has no
        // provider and also when each call threw.
        int result = 1;
        // Held until all providers have been called, which keeps the listed pointers from being
        // removed by another thread in the middle of a call.
        orv::common::system::MutexGuard guard(m_ProviderMutex);
        const auto it = m_Providers.find(instance);
        if (it != m_Providers.end())
        {
            // The loop runs over a copy, so it does not depend on the map entry staying unchanged
            // while provider code runs.
            const std::vector<Provider*> providers = it->second;
            for (Provider* pProvider : providers)
            {
                guarded([&] { result = dispatchFunction(*pProvider, pEvent); }, t.pProviderName, instance,
                        pRequestName, methodId);
            }
        }
        if (result == 1)
        {
            m_Logger << 5 << "failed to dispatch @ " << t.pProviderName << " - instance:" << instance;
        }
        else if (result == 2)
        {
            m_Logger << 5 << "invalid event object @ " << t.pProviderName;
        }
    }

protected:
    // Derived is not constructed yet when the base is initialised, so table() has to be static and
    // must not rely on the proxy object.
    explicit DsiProxy(const std::string& loggerName)
        : DSIBase(Derived::table().requestBase), m_Logger(loggerName)
    {
    }

private:
    // Picks the event type that fits the method id; the later dynamic_cast of the matching handler
    // expects exactly this choice. An id that is not listed gives an empty event.
    orv::communication::event::OrvEventPtr createEvent(int methodId, uint32_t eventId) const
    {
        if (!Derived::table().attributes.empty())
        {
            if (methodId == HMI_UPDATE_DATA)
            {
                return orv::communication::event::OrvEventPtr(new UpdateDataEvent(eventId));
            }
            if (methodId == HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE)
            {
                return orv::communication::event::OrvEventPtr(new UpdateOneAttributeEvent(eventId));
            }
        }
        const DsiRequest<Provider>* pRequest = findRequest(methodId);
        return pRequest != nullptr ? pRequest->create(eventId) : orv::communication::event::OrvEventPtr();
    }

    // Finds the first entry whose id is not below the wanted one, then checks for equality. With
    // ids 1000, 1005 and 1010, a search for 1007 stops at 1010 and returns null. The pointer
    // refers into the table, which must stay unchanged while it is used.
    static const DsiRequest<Provider>* findRequest(int methodId)
    {
        const std::vector<DsiRequest<Provider>>& requests = Derived::table().requests;
        const auto it =
            std::lower_bound(requests.begin(), requests.end(), methodId,
                             [](const DsiRequest<Provider>& r, int id) { return r.methodId < id; });
        return it != requests.end() && it->methodId == methodId ? &*it : nullptr;
    }

    // A failed send is logged here, so that it does not leave deserialize as an exception.
    void answerMalformed(int instance, int methodId, const char* pWhat)
    {
        const DsiInterface<Provider>& t = Derived::table();
        try
        {
            sendExceptionResponse(t.listenerBase, t.hash, instance, UNHANDLED_EXCEPTION_CODE, pWhat,
                                  methodId);
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "exception response failed @ " << t.pProxyName << ": " << e.what();
        }
    }

    /// Runs call; an exception out of it is logged with owner and what, and answered.
    template <class Call>
    void guarded(Call call, const char* pOwner, int instance, const std::string& what, int failedId)
    {
        const DsiInterface<Provider>& t = Derived::table();
        try
        {
            // Whatever call captured by reference is used only during this line, so locals of the
            // caller are fine.
            call();
        }
        catch (const AsyncException& e)
        {
            m_Logger << 5 << "asyncException caught in " << pOwner << ", instance=" << instance
                     << ", method=" << what;
            // The thrower's own code and text are passed on; the other two handlers use the
            // general code 8012.
            sendExceptionResponse(t.listenerBase, t.hash, instance, e.getCode(), e.getText(), failedId);
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "exception caught in " << pOwner << ", instance=" << instance
                     << ", method=" << what;
            sendExceptionResponse(t.listenerBase, t.hash, instance, UNHANDLED_EXCEPTION_CODE, e.what(),
                                  failedId);
        }
        catch (...)
        {
            m_Logger << 6 << "unhandled exception caught in " << pOwner << ", instance=" << instance
                     << ", method=" << what;
            // There is no text to read from an unknown exception, so a fixed one is sent. If
            // sending throws in one of these handlers, the exception leaves guarded, since
            // handlers of the same try block do not catch it.
            sendExceptionResponse(t.listenerBase, t.hash, instance, UNHANDLED_EXCEPTION_CODE,
                                  "unhandled exception caught", failedId);
        }
    }

    // Updates the listed attributes at each provider of the instance, under the provider mutex
    // throughout.
    void updateData(const orv::communication::event::OrvEvent* pEvent, int instance)
    {
        const char* pProxy = Derived::table().pProxyName;
        const UpdateDataEvent* pUpdate = dynamic_cast<const UpdateDataEvent*>(pEvent);
        if (pUpdate == nullptr)
        {
            m_Logger << 5 << "invalid event object @ " << pProxy << "::receiveEvent(), case HMI_UPDATE_DATA";
            return;
        }
        try
        {
            orv::common::system::MutexGuard guard(m_ProviderMutex);
            // The second field, after the method id, is the list of attribute ids. It may be null
            // and must be tested before the loop dereferences it.
            const IntList& ids = pUpdate->getData2();
            if (ids.isNull())
            {
                m_Logger << 5 << "NULL update event received @ " << pProxy;
                return;
            }
            // Counts attempts, including those for unknown attributes and those that threw.
            int calls = 0;
            const auto it = m_Providers.find(instance);
            if (it != m_Providers.end())
            {
                const std::vector<Provider*> providers = it->second;
                for (Provider* pProvider : providers)
                {
                    // One provider gets all ids before the next has its turn: two providers and
                    // the ids 5 and 7 make four calls.
                    for (int attributeId : *ids)
                    {
                        callUpdateAttribute(pProvider, attributeId, instance);
                        ++calls;
                    }
                }
            }
            // Reached without a provider for the instance, and also with an empty id list.
            if (calls == 0)
            {
                m_Logger << 5 << "failed to dispatch @ " << pProxy
                         << "::update?(...) - instance:" << instance;
            }
        }
        catch (...)
        {
            // Failed updates were answered in callUpdateAttribute, so only what escapes from there
            // ends here. It is logged without an answer, and the remaining updates are dropped.
            m_Logger << 5 << pProxy << "::receiveEvent(): "
                     << "unhandled exception caught";
        }
    }

    // Works like updateData for a single id, which the event carries directly as its second field.
    void updateOneAttribute(const orv::communication::event::OrvEvent* pEvent, int instance)
    {
        const char* pProxy = Derived::table().pProxyName;
        try
        {
            orv::common::system::MutexGuard guard(m_ProviderMutex);
            const UpdateOneAttributeEvent* pUpdate = dynamic_cast<const UpdateOneAttributeEvent*>(pEvent);
            if (pUpdate == nullptr)
            {
                m_Logger << 5 << "invalid event object @ " << pProxy
                         << "::receiveEvent(), case HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE";
                return;
            }
            const auto it = m_Providers.find(instance);
            if (it == m_Providers.end() || it->second.empty())
            {
                m_Logger << 5 << "failed to dispatch @ " << pProxy
                         << "::update?(...) - instance:" << instance;
                return;
            }
            const std::vector<Provider*> providers = it->second;
            for (Provider* pProvider : providers)
            {
                // A provider that throws is answered inside this call, and the loop goes on to the
                // next one.
                callUpdateAttribute(pProvider, pUpdate->getData2(), instance);
            }
        }
        catch (...)
        {
            m_Logger << 6 << "unhandled exception caught";
        }
    }

    // Held while provider code runs, so a slow provider also delays addProvider and removeProvider
    // on other threads.
    orv::common::system::Mutex m_ProviderMutex;
    // Keyed by instance id; each list is in registration order, which is also the order of the
    // calls.
    std::map<int, std::vector<Provider*>> m_Providers; // guarded by m_ProviderMutex; providers not owned
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::velmora::hmi::dsi::base

#endif
