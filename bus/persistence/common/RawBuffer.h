#ifndef ORV_VELMORA_PERSISTENCE_COMMON_RAWBUFFER_H
#define ORV_VELMORA_PERSISTENCE_COMMON_RAWBUFFER_H

#include <cstdint>
#include <vector>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::velmora::persistence::common
{

/// A byte block with its own storage; on the wire its count, then the bytes raw.
class RawBuffer
{
public:
    RawBuffer() = default;
    RawBuffer(const void* pData, uint32_t length);
    /// The written bytes of the buffer.
    explicit RawBuffer(const orv::common::ipc::RpcBuffer& buffer);

    uint32_t getSize() const { return static_cast<uint32_t>(m_Bytes.size()); }
    /// The first byte, null when empty.
    const uint8_t* getData() const { return m_Bytes.empty() ? nullptr : m_Bytes.data(); }
    uint8_t* getData() { return m_Bytes.empty() ? nullptr : m_Bytes.data(); }

    /// Drops the zero bytes in front, unless the buffer holds zero bytes only.
    void stripLeadingZeros();

    bool operator==(const RawBuffer& other) const { return m_Bytes == other.m_Bytes; }

private:
    friend orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, RawBuffer& value);

    std::vector<uint8_t> m_Bytes;
};

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const RawBuffer& value);
/// The count is bounded by the bytes left in the buffer: a longer claim yields what is there.
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, RawBuffer& value);

} // namespace orv::velmora::persistence::common

#endif
