/*
 * Creates the single request receiver of ZuruDeviceInfo and describes the interface to the generic
 * proxy code. The table links each request id to a function that creates its event and to one that
 * dispatches it. The dispatch function unpacks the event's values and calls the provider's virtual
 * operation of the same name. Everything specific to a request is generated from the interface
 * rows.
 */
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfoProxy.h"

#include "platform/common/system/MutexGuard.h"

namespace orv::velmora::hmi::dsi::swdldeviceinfo
{

// Constant-initialised, so it is already null before any constructor of a static object can ask
// for the proxy.
std::atomic<DSIZuruDeviceInfoProxy*> DSIZuruDeviceInfoProxy::instance{nullptr};

DSIZuruDeviceInfoProxy::DSIZuruDeviceInfoProxy()
    : DsiProxy("orv.velmora.hmi.dsi.cpp.swdldeviceinfo.DSIZuruDeviceInfoProxy")
{
}

DSIZuruDeviceInfoProxy* DSIZuruDeviceInfoProxy::getInstance()
{
    DSIZuruDeviceInfoProxy* pProxy = instance.load();
    // Once the proxy exists, callers return without taking the mutex.
    if (pProxy == nullptr)
    {
        orv::common::system::MutexGuard guard(globalMutex());
        // Read again under the mutex, because another thread may have created the proxy between
        // the first read and the lock. Without this, two proxies could exist and providers be
        // split between them.
        pProxy = instance.load();
        if (pProxy == nullptr)
        {
            pProxy = new DSIZuruDeviceInfoProxy();
            // Stored only after construction is complete, since other threads read the pointer
            // without the mutex.
            instance.store(pProxy);
        }
    }
    return pProxy;
}

const base::DsiInterface<DSIZuruDeviceInfo>& DSIZuruDeviceInfoProxy::table()
{
#define DSI_X(id, name, ...) {id, #name, &base::createRequestEvent<__VA_ARGS__>, &dispatch_##name},
// A pointer to a virtual member still calls the derived provider's override.
#define DSI_A(id, name, type) {id, #name, &DSIZuruDeviceInfo::update##name},
    // Built on the first call; the language makes this initialisation thread-safe.
    static const base::DsiInterface<DSIZuruDeviceInfo> s_Table{"DSIZuruDeviceInfo",
                                                               "DSIZuruDeviceInfoProxy",
                                                               static_cast<int32_t>(ZURUDEVICEINFO_HASH),
                                                               ZURUDEVICEINFO_REQUEST_BASE,
                                                               ZURUDEVICEINFO_LISTENER_BASE,
                                                               {ZURUDEVICEINFO_REQUESTS(DSI_X)},
                                                               {ZURUDEVICEINFO_ATTRIBUTES(DSI_A)}};
#undef DSI_X
#undef DSI_A
    return s_Table;
}

// RequestEventOf must have the same value types as createRequestEvent in the table; both take them
// from one row.
#define DSI_X(id, name, ...)                                                                                 \
    int DSIZuruDeviceInfoProxy::dispatch_##name(DSIZuruDeviceInfo& provider,                                 \
                                                const orv::communication::event::OrvEvent* pEvent)           \
    {                                                                                                        \
        return base::dispatchRequest<base::RequestEventOf<__VA_ARGS__>>(                                     \
            provider, pEvent, [](DSIZuruDeviceInfo& p, const auto&... arguments) { p.name(arguments...); }); \
    }
ZURUDEVICEINFO_REQUESTS(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdldeviceinfo
