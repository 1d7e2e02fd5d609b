#ifndef ORV_VELMORA_HMI_DSI_SWDLPROGRESS_DEVICEOVERVIEWPROGRESS_H
#define ORV_VELMORA_HMI_DSI_SWDLPROGRESS_DEVICEOVERVIEWPROGRESS_H

#include "hmi/runtime/base/DsiTypes.h"
#include "hmi/runtime/swdlprogress/ZuruProgressTable.h"

namespace orv::velmora::hmi::dsi::swdlprogress
{

/// One running module of the overview: its name, its progress in percent and its state.
struct DeviceOverviewProgress
{
    DSI_PAYLOAD_FIELDS(ZURUPROGRESS_DEVICEOVERVIEWPROGRESS_FIELDS)
};

} // namespace orv::velmora::hmi::dsi::swdlprogress

#endif
