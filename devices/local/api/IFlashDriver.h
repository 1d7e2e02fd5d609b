#ifndef KARVEX_DEVICES_LOCAL_API_IFLASHDRIVER_H
#define KARVEX_DEVICES_LOCAL_API_IFLASHDRIVER_H

#include <cstdint>

namespace orv::velmora::system::swdownload::device
{

/**
 * The unit's parallel NOR flash as the code that writes and checks images sees it. NOR rules
 * hold for every implementation: programming only clears bits (1 to 0); only an erase sets
 * them back to 1, so data can be programmed over a range only after that range was erased.
 */
class IFlashDriver
{
public:
    virtual ~IFlashDriver() = default;

    /// Flash size in bytes; 0 without driver.
    virtual uint32_t getSize() const = 0;
    /// True when offset <= size and length <= size - offset.
    virtual bool isInRange(uint32_t offset, uint32_t length) const = 0;
    /// Copies length bytes at offset into buffer; false without driver or outside the flash.
    virtual bool read(uint32_t offset, void* buffer, uint32_t length) const = 0;
    /// Programs length bytes at offset; false without driver, outside the flash, or when a bit
    /// would have to go from 0 to 1. The chip sits on a 16-bit bus: an odd offset or data at an
    /// odd memory address is refused and nothing is written; an odd length leaves the partner
    /// of the last byte as it was, so only the last piece of an image may be odd.
    virtual bool program(uint32_t offset, const void* data, uint32_t length) = 0;
    /// Sets every byte of the range to 0xFF; false without driver or outside the flash.
    virtual bool erase(uint32_t offset, uint32_t length) = 0;
};

} // namespace orv::velmora::system::swdownload::device

#endif
