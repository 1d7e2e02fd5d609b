/*
 * Passes just the mask through an RPC buffer, as one int.
 */
#include "diagnosis/api/C_DiagResponse_AdaptionDataZuru.h"

#include "platform/common/ipc/RpcBuffer.h"

namespace orv::carcom::diagnosis::interfaces::zuru
{

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer,
                                        const C_DiagResponse_AdaptionDataZuru& value)
{
    buffer.storeInt(value.getMask());
    return buffer;
}

orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer,
                                        C_DiagResponse_AdaptionDataZuru& value)
{
    // Replaces the whole mask, so bits set before do not survive; an int of 0x11F is stored as
    // 0x1F.
    value.setMask(static_cast<uint8_t>(buffer.getInt()));
    return buffer;
}

} // namespace orv::carcom::diagnosis::interfaces::zuru
