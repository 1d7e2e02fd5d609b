/*
 * Copies byte blocks in and out of RpcBuffers, as a count followed by that many bytes.
 */
#include "bus/persistence/common/RawBuffer.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <algorithm>

namespace orv::velmora::persistence::common
{

using orv::common::ipc::RpcBuffer;

// A null pointer with length 0 gives an empty block.
RawBuffer::RawBuffer(const void* pData, uint32_t length)
    : m_Bytes(static_cast<const uint8_t*>(pData), static_cast<const uint8_t*>(pData) + length)
{
}

RawBuffer::RawBuffer(const RpcBuffer& buffer) : RawBuffer(buffer.getData(), buffer.getSize()) {}

// 00 00 12 00 becomes 12 00, while 00 00 stays whole because no nonzero byte is found.
void RawBuffer::stripLeadingZeros()
{
    const auto firstNonZero = std::find_if(m_Bytes.begin(), m_Bytes.end(), [](uint8_t b) { return b != 0; });
    if (firstNonZero != m_Bytes.end())
    {
        m_Bytes.erase(m_Bytes.begin(), firstNonZero);
    }
}

RpcBuffer& operator<<(RpcBuffer& buffer, const RawBuffer& value)
{
    buffer.storeInt(static_cast<int32_t>(value.getSize()));
    if (value.getSize() != 0)
    {
        buffer.storeBlob(value.getData(), value.getSize());
    }
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, RawBuffer& value)
{
    const int32_t claimed = buffer.getInt();
    // The sign is tested before the cast: -1 gives an empty block instead of a huge claim that
    // would take all remaining bytes.
    const uint32_t count =
        claimed <= 0 ? 0u : std::min(static_cast<uint32_t>(claimed), buffer.getRemainingReadSize());
    value.m_Bytes.assign(count, 0);
    if (count != 0)
    {
        buffer.getBlob(value.m_Bytes.data(), count);
    }
    return buffer;
}

} // namespace orv::velmora::persistence::common
