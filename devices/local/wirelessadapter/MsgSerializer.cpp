/*
 * Converts between a message and its RpcBuffer form; both directions rely on the same field order,
 * so a change to one needs the same change in the other.
 */
#include "devices/local/wirelessadapter/MsgSerializer.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <stdexcept>

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

void MsgSerializer::serialize(orv::common::ipc::RpcBuffer& buffer, const MsgAppAdapter& message)
{
    // Checked before the first store, so a refused message leaves the buffer as it was.
    if (message.length > message.getCapacity())
    {
        throw std::length_error("MsgSerializer: length above the payload capacity");
    }
    buffer.storeInt(static_cast<int32_t>(message.id));
    buffer.storeInt(static_cast<int32_t>(message.length));
    buffer.storeInt(static_cast<int32_t>(message.sizeClass));
    if (message.sizeClass <= 2)
    {
        buffer.storeBlob(message.getPayload(), message.length);
    }
}

std::unique_ptr<MsgAppAdapter> MsgSerializer::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    // The cast turns a negative int into a large unsigned length, so the one upper check below
    // refuses it too: -1 becomes 4294967295, above 16384.
    const uint32_t length = static_cast<uint32_t>(buffer.getInt());
    const uint32_t sizeClass = static_cast<uint32_t>(buffer.getInt());
    std::unique_ptr<MsgAppAdapter> pMessage = MsgAppAdapter::create(sizeClass);
    // The length comes from the adapter: never past the payload of its class.
    if (!pMessage || length > pMessage->getCapacity())
    {
        return nullptr;
    }
    pMessage->id = id;
    pMessage->length = length;
    buffer.getBlob(pMessage->getPayload(), length);
    return pMessage;
}

} // namespace orv::velmora::system::wirelessadapter::api::dispatch
