/*
 * Moves the message header between its fields and the start of a buffer. Both directions go
 * through the same eight words in the same order, so a change to one needs the same change in the
 * other.
 */
#include "devices/most/api/CSwdIpcEventHeader.h"

#include "platform/common/ipc/RpcBuffer.h"

namespace orv::carcom::mostswdl
{

CSwdIpcEventHeader::~CSwdIpcEventHeader() = default;

bool CSwdIpcEventHeader::writeHeader(orv::common::ipc::RpcBuffer& buffer) const
{
    if (buffer.getCapacity() < SIZE)
    {
        return false;
    }
    buffer.setPos(0);
    buffer.storeInt(eventSize);
    buffer.storeInt(static_cast<int32_t>(msgId));
    buffer.storeInt(deviceId);
    buffer.storeInt(opType);
    buffer.storeInt(reserved1);
    buffer.storeInt(reserved2);
    buffer.storeInt(retryIndex);
    buffer.storeInt(static_cast<int32_t>(reserved3));
    return true;
}

bool CSwdIpcEventHeader::readHeader(orv::common::ipc::RpcBuffer& buffer)
{
    if (buffer.getCapacity() < SIZE)
    {
        return false;
    }
    buffer.setPos(0);
    // Decoding into a temporary leaves this header unchanged if a read throws. The final
    // assignment copies header fields only, so a derived message keeps its payload.
    CSwdIpcEventHeader read;
    // Narrowing keeps the low 16 bits: a word of 65568 becomes 32.
    read.eventSize = static_cast<uint16_t>(buffer.getInt());
    read.msgId = static_cast<uint32_t>(buffer.getInt());
    read.deviceId = static_cast<uint16_t>(buffer.getInt());
    read.opType = static_cast<uint8_t>(buffer.getInt());
    read.reserved1 = static_cast<uint8_t>(buffer.getInt());
    read.reserved2 = static_cast<uint8_t>(buffer.getInt());
    read.retryIndex = static_cast<uint8_t>(buffer.getInt());
    read.reserved3 = static_cast<uint32_t>(buffer.getInt());
    *this = read;
    return true;
}

} // namespace orv::carcom::mostswdl
