/*
 * Keeps the flash as a byte vector and applies the NOR rules to it. Reads, programs and erases
 * check the range first and leave the content untouched when they refuse; refused programs are
 * counted by reason, so a test can tell a bad address from a missing erase.
 */
#include "devices/local/api/testsupport/FakeFlashDriver.h"

#include <cstring>

namespace orv::velmora::system::swdownload::device
{

FakeFlashDriver::FakeFlashDriver(uint32_t size) : m_Bytes(size, 0xff) {}

uint32_t FakeFlashDriver::getSize() const
{
    return static_cast<uint32_t>(m_Bytes.size());
}

bool FakeFlashDriver::isInRange(uint32_t offset, uint32_t length) const
{
    // Comparing with the space left avoids offset + length, which could wrap around in 32 bits.
    return offset <= getSize() && length <= getSize() - offset;
}

bool FakeFlashDriver::read(uint32_t offset, void* buffer, uint32_t length) const
{
    if (!isInRange(offset, length))
    {
        return false;
    }
    std::memcpy(buffer, m_Bytes.data() + offset, length);
    return true;
}

bool FakeFlashDriver::program(uint32_t offset, const void* data, uint32_t length)
{
    if (!isInRange(offset, length) || (offset & 1) != 0 || (reinterpret_cast<uintptr_t>(data) & 1) != 0)
    {
        ++m_RefusedPrograms;
        return false;
    }
    const uint8_t* const bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i)
    {
        // Finds bits that are 1 in the data but 0 in the flash: 0x0F over 0xF0 is refused, over
        // 0xFF it passes. The copy waits until the whole range has passed, so a refusal writes
        // nothing.
        if ((bytes[i] & ~m_Bytes[offset + i]) != 0)
        {
            ++m_UnerasedPrograms;
            return false;
        }
    }
    std::memcpy(m_Bytes.data() + offset, bytes, length);
    return true;
}

bool FakeFlashDriver::erase(uint32_t offset, uint32_t length)
{
    if (!isInRange(offset, length))
    {
        return false;
    }
    std::memset(m_Bytes.data() + offset, 0xff, length);
    return true;
}

std::string FakeFlashDriver::contents(uint32_t offset, uint32_t length) const
{
    return isInRange(offset, length)
               ? std::string(reinterpret_cast<const char*>(m_Bytes.data()) + offset, length)
               : std::string();
}

void FakeFlashDriver::place(uint32_t offset, const std::string& bytes)
{
    // Bypasses the bit and alignment rules and the counters; an image that does not fit is dropped
    // silently.
    if (isInRange(offset, static_cast<uint32_t>(bytes.size())))
    {
        std::memcpy(m_Bytes.data() + offset, bytes.data(), bytes.size());
    }
}

} // namespace orv::velmora::system::swdownload::device
