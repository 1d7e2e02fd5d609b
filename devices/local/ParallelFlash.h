#ifndef KARVEX_DEVICES_LOCAL_PARALLELFLASH_H
#define KARVEX_DEVICES_LOCAL_PARALLELFLASH_H

#include "devices/local/OutputPin.h"
#include "devices/local/ProtectMemory.h"

#include <cstdint>

namespace orv::drivers::interfaces
{
class IFlashBus;
}

namespace orv::drivers::generic
{

/**
 * Driver of the unit's parallel NOR flash (an MX29GL128E on a 16-bit bus): identify, read,
 * program through the chip's 32-word write buffer, sector erase, and write protection by the
 * persistent protection bit of every sector plus the chip's write-protect input. Every
 * operation leaves the chip in read mode. No lock: the caller serialises.
 */
struct ParallelFlash : interfaces::ProtectMemory
{
    /// The pin used when no GPIO server drives the write-protect input.
    static NullOutputPin m_NullOutputPin;

    ParallelFlash();
    ParallelFlash(const ParallelFlash&) = delete;
    ParallelFlash& operator=(const ParallelFlash&) = delete;

    /// Installs the operations, the bus, the inverted wrapper of pin and the defaults of an
    /// unidentified chip.
    void init(interfaces::IFlashBus* pBus, OutputPin& pin);
    /// True for an MX29GL128E, whose geometry is then taken.
    bool identify();

    uint32_t getInfo(uint32_t kind) { return vtbl->getInfo(this, kind); }
    uint32_t erase(uint32_t offset, uint32_t length) { return vtbl->erase(this, offset, length); }
    bool read(uint32_t offset, void* buffer, uint32_t length)
    {
        return vtbl->read(this, offset, buffer, length);
    }
    bool program(uint32_t offset, const void* data, uint32_t length)
    {
        return vtbl->program(this, offset, data, length);
    }

    interfaces::IFlashBus* m_pBus;
    InvertedOutputPin m_WriteProtectPin;
    const char* m_pName;
    uint32_t m_WriteBufferWords;
    uint32_t m_SectorWords;
    uint32_t m_SectorCount;
};

} // namespace orv::drivers::generic

#endif
