/*
 * Declares the receiver through which requests reach registered ZuruDeviceInfo providers. Its
 * dispatch functions are generated from the same request rows as the provider's operations.
 */
#ifndef ORV_VELMORA_HMI_DSI_SWDLDEVICEINFO_DSIZURUDEVICEINFOPROXY_H
#define ORV_VELMORA_HMI_DSI_SWDLDEVICEINFO_DSIZURUDEVICEINFOPROXY_H

#include "hmi/runtime/base/DsiProxy.h"
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfo.h"

#include <atomic>

namespace orv::velmora::hmi::dsi::swdldeviceinfo
{

/// The process-wide request receiver of ZuruDeviceInfo (see DsiProxy); never destroyed.
class DSIZuruDeviceInfoProxy : public base::DsiProxy<DSIZuruDeviceInfoProxy, DSIZuruDeviceInfo>
{
public:
    /// Created on first use under DSIBase::globalMutex; never null.
    static DSIZuruDeviceInfoProxy* getInstance();
    // Public because the provider base reads it when deregistering; it is null until the first
    // getInstance.
    static std::atomic<DSIZuruDeviceInfoProxy*> instance;
    static const base::DsiInterface<DSIZuruDeviceInfo>& table();

// Static, so that their addresses fit the table as plain function pointers, with the provider
// passed in.
#define DSI_X(id, name, ...)                                                                                 \
    static int dispatch_##name(DSIZuruDeviceInfo& provider,                                                  \
                               const orv::communication::event::OrvEvent* pEvent);
    ZURUDEVICEINFO_REQUESTS(DSI_X)
#undef DSI_X

private:
    // Private, which leaves getInstance as the only creator.
    DSIZuruDeviceInfoProxy();
};

} // namespace orv::velmora::hmi::dsi::swdldeviceinfo

#endif
