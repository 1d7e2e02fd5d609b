#ifndef ORV_VELMORA_HMI_DSI_MEDIA_MEDIAINFO_H
#define ORV_VELMORA_HMI_DSI_MEDIA_MEDIAINFO_H

#include "hmi/runtime/base/DsiTypes.h"
#include "hmi/runtime/media/MediaBaseTable.h"
#include "hmi/runtime/media/MediaFlags.h"

namespace orv::velmora::hmi::dsi::media
{

/// One medium of the MediaList attribute; its flag block may be absent.
struct MediaInfo
{
    DSI_PAYLOAD_FIELDS(MEDIABASE_MEDIAINFO_FIELDS)
};

} // namespace orv::velmora::hmi::dsi::media

#endif
