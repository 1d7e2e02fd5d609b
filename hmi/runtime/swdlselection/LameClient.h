#ifndef ORV_VELMORA_HMI_DSI_SWDLSELECTION_LAMECLIENT_H
#define ORV_VELMORA_HMI_DSI_SWDLSELECTION_LAMECLIENT_H

#include "hmi/runtime/base/DsiTypes.h"
#include "hmi/runtime/swdlselection/ZuruSelectionTable.h"

namespace orv::velmora::hmi::dsi::swdlselection
{

/// One late HMI client, an element of the LameClients attribute.
struct LameClient
{
    DSI_PAYLOAD_FIELDS(ZURUSELECTION_LAMECLIENT_FIELDS)
};

} // namespace orv::velmora::hmi::dsi::swdlselection

#endif
