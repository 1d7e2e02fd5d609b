#ifndef ORV_VELMORA_HMI_DSI_SWDLPROGRESS_GENERALPROGRESS_H
#define ORV_VELMORA_HMI_DSI_SWDLPROGRESS_GENERALPROGRESS_H

#include "hmi/runtime/base/DsiTypes.h"
#include "hmi/runtime/swdlprogress/ZuruProgressTable.h"

namespace orv::velmora::hmi::dsi::swdlprogress
{

/// The module counts of a running update, seven 16-bit values.
struct GeneralProgress
{
    DSI_PAYLOAD_FIELDS(ZURUPROGRESS_GENERALPROGRESS_FIELDS)
};

} // namespace orv::velmora::hmi::dsi::swdlprogress

#endif
