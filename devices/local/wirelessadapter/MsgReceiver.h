#ifndef KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_MSGRECEIVER_H
#define KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_MSGRECEIVER_H

#include "devices/local/wirelessadapter/MsgTransferStorage.h"
#include "platform/common/dispatch/SerializedObjectReceiver.h"

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

/// Receives messages of the adapter over a channel into a transfer buffer of its own.
class MsgReceiver : private detail::MsgTransferStorage,
                    public orv::common::dispatch::SerializedObjectReceiver<MsgAppAdapter>
{
public:
    explicit MsgReceiver(orv::common::ipc::Object* pChannel);
};

} // namespace orv::velmora::system::wirelessadapter::api::dispatch

#endif
