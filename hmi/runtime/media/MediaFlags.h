#ifndef ORV_VELMORA_HMI_DSI_MEDIA_MEDIAFLAGS_H
#define ORV_VELMORA_HMI_DSI_MEDIA_MEDIAFLAGS_H

#include "hmi/runtime/base/DsiTypes.h"
#include "hmi/runtime/media/MediaBaseTable.h"

namespace orv::velmora::hmi::dsi::media
{

/// The twelve flags of a medium.
struct MediaFlags
{
    DSI_PAYLOAD_FIELDS(MEDIABASE_MEDIAFLAGS_FIELDS)
};

} // namespace orv::velmora::hmi::dsi::media

#endif
