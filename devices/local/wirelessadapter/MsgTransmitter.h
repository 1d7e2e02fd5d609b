#ifndef KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_MSGTRANSMITTER_H
#define KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_MSGTRANSMITTER_H

#include "devices/local/wirelessadapter/MsgTransferStorage.h"
#include "platform/common/dispatch/SerializedObjectTransmitter.h"

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

/// Sends the messages pushed onto its queue over a channel, one at a time, from a transfer
/// buffer of its own.
class MsgTransmitter : private detail::MsgTransferStorage,
                       public orv::common::dispatch::SerializedObjectTransmitter<MsgAppAdapter>
{
public:
    explicit MsgTransmitter(orv::common::ipc::Object* pChannel);
};

} // namespace orv::velmora::system::wirelessadapter::api::dispatch

#endif
