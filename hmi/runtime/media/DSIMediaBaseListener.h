#ifndef ORV_VELMORA_HMI_DSI_MEDIA_DSIMEDIABASELISTENER_H
#define ORV_VELMORA_HMI_DSI_MEDIA_DSIMEDIABASELISTENER_H

#include "hmi/runtime/base/DSIListener.h"
#include "hmi/runtime/base/DsiMacros.h"
#include "hmi/runtime/media/DeviceInfo.h"
#include "hmi/runtime/media/MediaBaseTable.h"
#include "hmi/runtime/media/MediaInfo.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::hmi::dsi::media
{

/// Sends the responses and attribute updates of MediaBase, on which the service only sends, to one HMI
/// instance; callable from any thread.
class DSIMediaBaseListener : public base::DSIListener
{
public:
    explicit DSIMediaBaseListener(int instance);

#define DSI_X(id, name, ...) void name(DSI_SIGNATURE(__VA_ARGS__)) const;
    MEDIABASE_RESPONSES(DSI_X)
    MEDIABASE_INFORMATIONS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type) void update##name(DSI_SIGNATURE(type, int)) const;
    MEDIABASE_ATTRIBUTES(DSI_X)
#undef DSI_X

private:
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::velmora::hmi::dsi::media

#endif
