#ifndef ORV_VELMORA_HMI_DSI_SWDLPROGRESS_DSIZURUPROGRESSPROXY_H
#define ORV_VELMORA_HMI_DSI_SWDLPROGRESS_DSIZURUPROGRESSPROXY_H

#include "hmi/runtime/base/DsiProxy.h"
#include "hmi/runtime/swdlprogress/DSIZuruProgress.h"

#include <atomic>

namespace orv::velmora::hmi::dsi::swdlprogress
{

/// The process-wide request receiver of ZuruProgress (see DsiProxy); never destroyed.
class DSIZuruProgressProxy : public base::DsiProxy<DSIZuruProgressProxy, DSIZuruProgress>
{
public:
    /// Created on first use under DSIBase::globalMutex; never null.
    static DSIZuruProgressProxy* getInstance();
    static std::atomic<DSIZuruProgressProxy*> instance;
    static const base::DsiInterface<DSIZuruProgress>& table();

#define DSI_X(id, name, ...)                                                                                 \
    static int dispatch_##name(DSIZuruProgress& provider, const orv::communication::event::OrvEvent* pEvent);
    ZURUPROGRESS_REQUESTS(DSI_X)
#undef DSI_X

private:
    DSIZuruProgressProxy();
};

} // namespace orv::velmora::hmi::dsi::swdlprogress

#endif
