/*
 * Creates the ZuruProgress proxy on first use and describes the interface to the shared proxy
 * base. For a request, the table gives the event factory and the dispatch function under one id;
 * for an attribute, it gives the update method to call. The dispatch functions end in a virtual
 * call on the provider, so a derived class's override runs.
 */
#include "hmi/runtime/swdlprogress/DSIZuruProgressProxy.h"

#include "platform/common/system/MutexGuard.h"

namespace orv::velmora::hmi::dsi::swdlprogress
{

std::atomic<DSIZuruProgressProxy*> DSIZuruProgressProxy::instance{nullptr};

DSIZuruProgressProxy::DSIZuruProgressProxy()
    : DsiProxy("orv.velmora.hmi.dsi.cpp.swdlprogress.DSIZuruProgressProxy")
{
}

DSIZuruProgressProxy* DSIZuruProgressProxy::getInstance()
{
    DSIZuruProgressProxy* pProxy = instance.load();
    // Once the proxy exists, callers return without touching the mutex; only callers that find
    // null take it.
    if (pProxy == nullptr)
    {
        orv::common::system::MutexGuard guard(globalMutex());
        pProxy = instance.load();
        if (pProxy == nullptr)
        {
            pProxy = new DSIZuruProgressProxy();
            instance.store(pProxy);
        }
    }
    return pProxy;
}

const base::DsiInterface<DSIZuruProgress>& DSIZuruProgressProxy::table()
{
#define DSI_X(id, name, ...) {id, #name, &base::createRequestEvent<__VA_ARGS__>, &dispatch_##name},
#define DSI_A(id, name, type) {id, #name, &DSIZuruProgress::update##name},
    // A function-local static is built once, on the first call, even when threads race for it.
    // Later calls return the same table, so references to it stay valid.
    static const base::DsiInterface<DSIZuruProgress> s_Table{"DSIZuruProgress",
                                                             "DSIZuruProgressProxy",
                                                             static_cast<int32_t>(ZURUPROGRESS_HASH),
                                                             ZURUPROGRESS_REQUEST_BASE,
                                                             ZURUPROGRESS_LISTENER_BASE,
                                                             {ZURUPROGRESS_REQUESTS(DSI_X)},
                                                             {ZURUPROGRESS_ATTRIBUTES(DSI_A)}};
#undef DSI_X
#undef DSI_A
    return s_Table;
}

// Row 1000 becomes dispatch_getProgressDetails, which reads the event as a RequestEventOf for
// SharedString and calls getProgressDetails with that one value.
#define DSI_X(id, name, ...)                                                                                 \
    int DSIZuruProgressProxy::dispatch_##name(DSIZuruProgress& provider,                                     \
                                              const orv::communication::event::OrvEvent* pEvent)             \
    {                                                                                                        \
        return base::dispatchRequest<base::RequestEventOf<__VA_ARGS__>>(                                     \
            provider, pEvent, [](DSIZuruProgress& p, const auto&... arguments) { p.name(arguments...); });   \
    }
ZURUPROGRESS_REQUESTS(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdlprogress
