/*
 * Holds a block of file data and moves its valid part through a message buffer. The valid length
 * is separate from the buffer size and allocate leaves it alone, so setValidLength has to follow,
 * as it does when reading.
 */
#include "devices/most/api/MostDataBlock.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::device::most
{

MostDataBlock::MostDataBlock() : m_Logger("orv.system.zuru.device.most.mdb"), m_Buffer(), m_ValidLength(0) {}

MostDataBlock::~MostDataBlock() = default;

bool MostDataBlock::allocate(uint32_t size)
{
    try
    {
        // Clearing first makes resize zero the whole buffer, not just the growth. If resize
        // throws, the buffer stays empty.
        m_Buffer.clear();
        m_Buffer.resize(size, 0);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void MostDataBlock::setValidLength(uint32_t length)
{
    // Clamped to the buffer: 5000 on a block of 4096 bytes gives 4096.
    m_ValidLength = length < getSize() ? length : getSize();
    m_Logger << 2 << "Setting length of valid data to " << m_ValidLength << " bytes";
}

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const MostDataBlock& block)
{
    if (block.getSize() != 0 && block.getValidLength() != 0)
    {
        buffer.storeBlob(block.getData(), block.getValidLength());
    }
    return buffer;
}

orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, MostDataBlock& block)
{
    // The count comes from the bytes actually received, so nothing is allocated beyond them.
    const uint32_t length = buffer.getRemainingSize();
    // The operator can't return a failure, so it throws.
    if (!block.allocate(length))
    {
        throw std::runtime_error("Failed to allocate MostDataBlock for de-serialization!");
    }
    if (length != 0)
    {
        buffer.getBlob(block.getData(), length);
    }
    block.setValidLength(length);
    return buffer;
}

} // namespace orv::velmora::system::swdownload::device::most
