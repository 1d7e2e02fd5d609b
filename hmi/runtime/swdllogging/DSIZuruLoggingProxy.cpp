/*
 * Holds the one ZuruLogging proxy and the table that links request ids to provider methods.
 * getInstance creates the proxy on demand. The table pairs each request row with a function that
 * creates its event and a dispatch function that calls the provider with that event's values. Both
 * take their types from the same row, so the event type created and the one read stay in step.
 */
#include "hmi/runtime/swdllogging/DSIZuruLoggingProxy.h"

#include "platform/common/system/MutexGuard.h"

namespace orv::velmora::hmi::dsi::swdllogging
{

std::atomic<DSIZuruLoggingProxy*> DSIZuruLoggingProxy::instance{nullptr};

DSIZuruLoggingProxy::DSIZuruLoggingProxy()
    : DsiProxy("orv.velmora.hmi.dsi.cpp.swdllogging.DSIZuruLoggingProxy")
{
}

DSIZuruLoggingProxy* DSIZuruLoggingProxy::getInstance()
{
    DSIZuruLoggingProxy* pProxy = instance.load();
    if (pProxy == nullptr)
    {
        orv::common::system::MutexGuard guard(globalMutex());
        // Another thread may have created the proxy between the first load and taking the mutex.
        // Without this second look two proxies could exist, with providers split between them.
        pProxy = instance.load();
        if (pProxy == nullptr)
        {
            pProxy = new DSIZuruLoggingProxy();
            // Stored only after construction has finished, so a thread that skips the lock cannot
            // pick up a half-built proxy.
            instance.store(pProxy);
        }
    }
    return pProxy;
}

const base::DsiInterface<DSIZuruLogging>& DSIZuruLoggingProxy::table()
{
#define DSI_X(id, name, ...) {id, #name, &base::createRequestEvent<__VA_ARGS__>, &dispatch_##name},
#define DSI_A(id, name, type) {id, #name, &DSIZuruLogging::update##name},
    static const base::DsiInterface<DSIZuruLogging> s_Table{"DSIZuruLogging",
                                                            "DSIZuruLoggingProxy",
                                                            static_cast<int32_t>(ZURULOGGING_HASH),
                                                            ZURULOGGING_REQUEST_BASE,
                                                            ZURULOGGING_LISTENER_BASE,
                                                            {ZURULOGGING_REQUESTS(DSI_X)},
                                                            {ZURULOGGING_ATTRIBUTES(DSI_A)}};
#undef DSI_X
#undef DSI_A
    return s_Table;
}

#define DSI_X(id, name, ...)                                                                                 \
    int DSIZuruLoggingProxy::dispatch_##name(DSIZuruLogging& provider,                                       \
                                             const orv::communication::event::OrvEvent* pEvent)              \
    {                                                                                                        \
        return base::dispatchRequest<base::RequestEventOf<__VA_ARGS__>>(                                     \
            provider, pEvent, [](DSIZuruLogging& p, const auto&... arguments) { p.name(arguments...); });    \
    }
ZURULOGGING_REQUESTS(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdllogging
