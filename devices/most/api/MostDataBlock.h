#ifndef KARVEX_DEVICES_MOST_API_MOSTDATABLOCK_H
#define KARVEX_DEVICES_MOST_API_MOSTDATABLOCK_H

#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <vector>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::velmora::system::swdownload::device::most
{

/// One block of file data for a device: a buffer and how many of its leading bytes are valid.
class MostDataBlock
{
public:
    MostDataBlock();
    MostDataBlock(const MostDataBlock& other) = default;
    MostDataBlock& operator=(const MostDataBlock& other) = default;
    virtual ~MostDataBlock();

    /// The buffer becomes size zero bytes (kept storage is reused); false without memory.
    bool allocate(uint32_t size);
    uint8_t* getData() { return m_Buffer.data(); }
    const uint8_t* getData() const { return m_Buffer.data(); }
    uint32_t getSize() const { return static_cast<uint32_t>(m_Buffer.size()); }
    uint32_t getValidLength() const { return m_ValidLength; }
    /// Never more than the buffer holds.
    void setValidLength(uint32_t length);

private:
    orv::common::logging::Logger m_Logger;
    std::vector<uint8_t> m_Buffer;
    uint32_t m_ValidLength;
};

// The valid bytes as a blob (nothing for none). The block is the last field of its
// message, so reading takes every unread byte.
orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const MostDataBlock& block);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, MostDataBlock& block);

} // namespace orv::velmora::system::swdownload::device::most

#endif
