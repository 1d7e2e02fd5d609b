/*
 * Serves checksum requests from flash memory, turning a file offset into a flash address by adding
 * the base address. read limits the request to the record's size, has the driver confirm the range
 * and then lets it copy; readAndCheck runs the block comparison over what read delivered. Failures
 * at any of these steps are thrown.
 */
#include "files/checksum/CheckSumFlashStream.h"

#include "devices/local/api/IFlashDriver.h"

#include <stdexcept>
#include <utility>

namespace orv::velmora::system::swdownload::checksum
{

CheckSumFlashStream::CheckSumFlashStream(uint32_t baseAddress, std::unique_ptr<device::IFlashDriver> flash)
    : m_BaseAddress(baseAddress), m_pFlash(std::move(flash))
{
    // Refusing a missing driver here lets read use m_pFlash without testing it.
    if (!m_pFlash)
    {
        throw std::runtime_error("Can't map parallel Flash into memory: mmap_device_memory failed!");
    }
}

CheckSumFlashStream::~CheckSumFlashStream() = default;

uint64_t CheckSumFlashStream::read(uint64_t offset, uint8_t* buffer, uint64_t size,
                                   const CheckSumData& record)
{
    const uint64_t limit = uint64_t(1) << 32;
    // Checked before the sum, so that the 64-bit address cannot wrap either.
    if (offset >= limit || size >= limit)
    {
        throw std::runtime_error("size exceeds allowed flash range");
    }
    // The sum is widened to 64 bits because a 32-bit one would wrap to a low address: base
    // 0xFFFF0000 plus offset 0x10000 gives exactly the limit and is refused below.
    const uint64_t address = uint64_t(m_BaseAddress) + offset;
    const uint64_t count = availableBytes(offset, size, record);
    if (address >= limit)
    {
        throw std::runtime_error("size exceeds allowed flash range");
    }
    if (!m_pFlash->isInRange(static_cast<uint32_t>(address), static_cast<uint32_t>(count)))
    {
        throw std::runtime_error("read from invalid flash address");
    }
    if (!m_pFlash->read(static_cast<uint32_t>(address), buffer, static_cast<uint32_t>(count)))
    {
        throw std::runtime_error("FlashReadError");
    }
    return count;
}

uint64_t CheckSumFlashStream::readAndCheck(uint64_t offset, uint8_t* buffer, uint64_t size,
                                           const CheckSumData& record)
{
    const uint64_t count = read(offset, buffer, size, record);
    Mismatch mismatch;
    if (!checkBlocks(offset, buffer, count, record, mismatch))
    {
        throw std::runtime_error("HashCode Error");
    }
    return count;
}

} // namespace orv::velmora::system::swdownload::checksum
