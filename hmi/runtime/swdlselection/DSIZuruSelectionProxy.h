#ifndef ORV_VELMORA_HMI_DSI_SWDLSELECTION_DSIZURUSELECTIONPROXY_H
#define ORV_VELMORA_HMI_DSI_SWDLSELECTION_DSIZURUSELECTIONPROXY_H

#include "hmi/runtime/base/DsiProxy.h"
#include "hmi/runtime/swdlselection/DSIZuruSelection.h"

#include <atomic>

namespace orv::velmora::hmi::dsi::swdlselection
{

/// The process-wide request receiver of ZuruSelection (see DsiProxy); never destroyed.
class DSIZuruSelectionProxy : public base::DsiProxy<DSIZuruSelectionProxy, DSIZuruSelection>
{
public:
    /// Created on first use under DSIBase::globalMutex; never null.
    static DSIZuruSelectionProxy* getInstance();
    static std::atomic<DSIZuruSelectionProxy*> instance;
    static const base::DsiInterface<DSIZuruSelection>& table();

#define DSI_X(id, name, ...)                                                                                 \
    static int dispatch_##name(DSIZuruSelection& provider, const orv::communication::event::OrvEvent* pEvent);
    ZURUSELECTION_REQUESTS(DSI_X)
#undef DSI_X

private:
    DSIZuruSelectionProxy();
};

} // namespace orv::velmora::hmi::dsi::swdlselection

#endif
