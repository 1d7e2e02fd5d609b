#ifndef KARVEX_DEVICES_LOCAL_IFLASHBUS_H
#define KARVEX_DEVICES_LOCAL_IFLASHBUS_H

#include <cstdint>

namespace orv::drivers::interfaces
{

/**
 * The external bus a parallel flash hangs on, as its driver sees it: 16-bit reads and writes
 * of words by word address (byte offset / 2), as in the uncached window the flash is mapped
 * to on the unit. What a read returns depends on the chip's mode: data, status or ids.
 */
class IFlashBus
{
public:
    virtual ~IFlashBus() = default;

    virtual uint16_t readWord(uint32_t wordAddress) = 0;
    virtual void writeWord(uint32_t wordAddress, uint16_t value) = 0;
    /// length bytes from byteOffset on, as a memory copy out of the window would read them.
    virtual void readBytes(uint32_t byteOffset, void* buffer, uint32_t length) = 0;
};

} // namespace orv::drivers::interfaces

#endif
