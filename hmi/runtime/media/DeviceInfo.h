#ifndef ORV_VELMORA_HMI_DSI_MEDIA_DEVICEINFO_H
#define ORV_VELMORA_HMI_DSI_MEDIA_DEVICEINFO_H

#include "hmi/runtime/base/DsiTypes.h"
#include "hmi/runtime/media/MediaBaseTable.h"

namespace orv::velmora::hmi::dsi::media
{

/// One device of the DeviceList attribute.
struct DeviceInfo
{
    DSI_PAYLOAD_FIELDS(MEDIABASE_DEVICEINFO_FIELDS)
};

} // namespace orv::velmora::hmi::dsi::media

#endif
