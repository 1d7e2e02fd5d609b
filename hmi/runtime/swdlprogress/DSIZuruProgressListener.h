/*
 * Declares one const send method per response, information and attribute row of ZuruProgress, from
 * the same rows that the source file expands into bodies.
 */
#ifndef ORV_VELMORA_HMI_DSI_SWDLPROGRESS_DSIZURUPROGRESSLISTENER_H
#define ORV_VELMORA_HMI_DSI_SWDLPROGRESS_DSIZURUPROGRESSLISTENER_H

#include "hmi/runtime/base/DSIListener.h"
#include "hmi/runtime/base/DsiMacros.h"
#include "hmi/runtime/swdlprogress/DeviceOverviewProgress.h"
#include "hmi/runtime/swdlprogress/GeneralProgress.h"
#include "hmi/runtime/swdlprogress/ZuruProgressTable.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::hmi::dsi::swdlprogress
{

/// Sends responses, informations and attribute updates of ZuruProgress to one HMI instance; callable
/// from any thread.
class DSIZuruProgressListener : public base::DSIListener
{
public:
    // The instance is fixed here for the listener's lifetime; another HMI instance needs its own
    // listener.
    explicit DSIZuruProgressListener(int instance);

// Row 3001, for example, declares indicateDismissPopUp with an int and a SharedString.
#define DSI_X(id, name, ...) void name(DSI_SIGNATURE(__VA_ARGS__)) const;
    ZURUPROGRESS_RESPONSES(DSI_X)
    ZURUPROGRESS_INFORMATIONS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type) void update##name(DSI_SIGNATURE(type, int)) const;
    ZURUPROGRESS_ATTRIBUTES(DSI_X)
#undef DSI_X

private:
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::velmora::hmi::dsi::swdlprogress

#endif
