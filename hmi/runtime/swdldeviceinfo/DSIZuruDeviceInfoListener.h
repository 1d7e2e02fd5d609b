/*
 * Declares one sending method per response and attribute row of the interface table. The source
 * file expands the same lists for the bodies, so a new row needs no edit in either file.
 */
#ifndef ORV_VELMORA_HMI_DSI_SWDLDEVICEINFO_DSIZURUDEVICEINFOLISTENER_H
#define ORV_VELMORA_HMI_DSI_SWDLDEVICEINFO_DSIZURUDEVICEINFOLISTENER_H

#include "hmi/runtime/base/DSIListener.h"
#include "hmi/runtime/base/DsiMacros.h"
#include "hmi/runtime/swdldeviceinfo/ZuruDeviceInfoTable.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::hmi::dsi::swdldeviceinfo
{

/// Sends responses, informations and attribute updates of ZuruDeviceInfo to one HMI instance; callable
/// from any thread.
class DSIZuruDeviceInfoListener : public base::DSIListener
{
public:
    // The instance fixes the event id once, for all later sends.
    explicit DSIZuruDeviceInfoListener(int instance);

#define DSI_X(id, name, ...) void name(DSI_SIGNATURE(__VA_ARGS__)) const;
    // Many names match a request of the provider base, but here the parameters are the answer's
    // values: getDevices takes a StringList and an IntList.
    ZURUDEVICEINFO_RESPONSES(DSI_X)
    ZURUDEVICEINFO_INFORMATIONS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type) void update##name(DSI_SIGNATURE(type, int)) const;
    ZURUDEVICEINFO_ATTRIBUTES(DSI_X)
#undef DSI_X

private:
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::velmora::hmi::dsi::swdldeviceinfo

#endif
