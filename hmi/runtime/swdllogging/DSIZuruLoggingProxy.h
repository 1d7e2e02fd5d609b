#ifndef ORV_VELMORA_HMI_DSI_SWDLLOGGING_DSIZURULOGGINGPROXY_H
#define ORV_VELMORA_HMI_DSI_SWDLLOGGING_DSIZURULOGGINGPROXY_H

#include "hmi/runtime/base/DsiProxy.h"
#include "hmi/runtime/swdllogging/DSIZuruLogging.h"

#include <atomic>

namespace orv::velmora::hmi::dsi::swdllogging
{

/// The process-wide request receiver of ZuruLogging (see DsiProxy); never destroyed.
class DSIZuruLoggingProxy : public base::DsiProxy<DSIZuruLoggingProxy, DSIZuruLogging>
{
public:
    /// Created on first use under DSIBase::globalMutex; never null.
    static DSIZuruLoggingProxy* getInstance();
    static std::atomic<DSIZuruLoggingProxy*> instance;
    static const base::DsiInterface<DSIZuruLogging>& table();

#define DSI_X(id, name, ...)                                                                                 \
    static int dispatch_##name(DSIZuruLogging& provider, const orv::communication::event::OrvEvent* pEvent);
    ZURULOGGING_REQUESTS(DSI_X)
#undef DSI_X

private:
    DSIZuruLoggingProxy();
};

} // namespace orv::velmora::hmi::dsi::swdllogging

#endif
