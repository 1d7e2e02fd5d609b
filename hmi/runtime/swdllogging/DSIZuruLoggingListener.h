#ifndef ORV_VELMORA_HMI_DSI_SWDLLOGGING_DSIZURULOGGINGLISTENER_H
#define ORV_VELMORA_HMI_DSI_SWDLLOGGING_DSIZURULOGGINGLISTENER_H

#include "hmi/runtime/base/DSIListener.h"
#include "hmi/runtime/base/DsiMacros.h"
#include "hmi/runtime/swdllogging/ZuruLoggingTable.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::hmi::dsi::swdllogging
{

/// Sends responses, informations and attribute updates of ZuruLogging to one HMI instance; callable
/// from any thread.
class DSIZuruLoggingListener : public base::DSIListener
{
public:
    explicit DSIZuruLoggingListener(int instance);

#define DSI_X(id, name, ...) void name(DSI_SIGNATURE(__VA_ARGS__)) const;
    ZURULOGGING_RESPONSES(DSI_X)
    ZURULOGGING_INFORMATIONS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type) void update##name(DSI_SIGNATURE(type, int)) const;
    ZURULOGGING_ATTRIBUTES(DSI_X)
#undef DSI_X

private:
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::velmora::hmi::dsi::swdllogging

#endif
