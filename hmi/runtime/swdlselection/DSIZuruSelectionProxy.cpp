/*
 * Receives the interface's requests: getInstance supplies the one proxy, table() lists the known
 * ids with their event factories and handlers, and the dispatch_ functions turn a decoded event
 * into a provider call. A row's types select both the event that is created and the one
 * dispatched, so the two stay in step.
 */
#include "hmi/runtime/swdlselection/DSIZuruSelectionProxy.h"

#include "platform/common/system/MutexGuard.h"

namespace orv::velmora::hmi::dsi::swdlselection
{

std::atomic<DSIZuruSelectionProxy*> DSIZuruSelectionProxy::instance{nullptr};

DSIZuruSelectionProxy::DSIZuruSelectionProxy()
    : DsiProxy("orv.velmora.hmi.dsi.cpp.swdlselection.DSIZuruSelectionProxy")
{
}

DSIZuruSelectionProxy* DSIZuruSelectionProxy::getInstance()
{
    DSIZuruSelectionProxy* pProxy = instance.load();
    if (pProxy == nullptr)
    {
        // Two threads may both have seen null above; the second to get the mutex finds the pointer
        // set on the reload and creates nothing.
        orv::common::system::MutexGuard guard(globalMutex());
        pProxy = instance.load();
        if (pProxy == nullptr)
        {
            pProxy = new DSIZuruSelectionProxy();
            // Stored only after construction, since readers that skip the mutex use the pointer at
            // once.
            instance.store(pProxy);
        }
    }
    return pProxy;
}

const base::DsiInterface<DSIZuruSelection>& DSIZuruSelectionProxy::table()
{
#define DSI_X(id, name, ...) {id, #name, &base::createRequestEvent<__VA_ARGS__>, &dispatch_##name},
// An update request carries no value, so the type column is ignored.
#define DSI_A(id, name, type) {id, #name, &DSIZuruSelection::update##name},
    // Built once, on the first call. The cast keeps the 32 bits of the hash but makes it negative:
    // 0xA63FF7F3 becomes -1505757197.
    static const base::DsiInterface<DSIZuruSelection> s_Table{"DSIZuruSelection",
                                                              "DSIZuruSelectionProxy",
                                                              static_cast<int32_t>(ZURUSELECTION_HASH),
                                                              ZURUSELECTION_REQUEST_BASE,
                                                              ZURUSELECTION_LISTENER_BASE,
                                                              {ZURUSELECTION_REQUESTS(DSI_X)},
                                                              {ZURUSELECTION_ATTRIBUTES(DSI_A)}};
#undef DSI_X
#undef DSI_A
    return s_Table;
}

// Row 1005 yields dispatch_setMedium, which takes the int out of the event and calls setMedium on
// the provider.
#define DSI_X(id, name, ...)                                                                                 \
    int DSIZuruSelectionProxy::dispatch_##name(DSIZuruSelection& provider,                                   \
                                               const orv::communication::event::OrvEvent* pEvent)            \
    {                                                                                                        \
        return base::dispatchRequest<base::RequestEventOf<__VA_ARGS__>>(                                     \
            provider, pEvent, [](DSIZuruSelection& p, const auto&... arguments) { p.name(arguments...); });  \
    }
ZURUSELECTION_REQUESTS(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdlselection
