/*
 * Turns byte-level flash requests into the command sequences of a parallel NOR chip on a 16-bit
 * bus. init must come first, since it supplies the bus and the function tables; identify then
 * replaces the small default geometry, on which erase, program and protection all base their
 * addresses. Offsets from callers are in bytes and bus addresses in words, so they are halved on
 * the way. Each erase or program ends in waitReady and each protection change in
 * waitProtectionDone, which judge the result from status reads and take the chip back to read
 * mode.
 */
#include "devices/local/ParallelFlash.h"

#include "devices/local/IFlashBus.h"
#include "platform/common/time/Clock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace orv::drivers::generic
{

using interfaces::ProtectMemory;
using orv::common::time::Clock;

// One instance can serve several drivers, as the pin holds no state of its own beyond its table.
NullOutputPin ParallelFlash::m_NullOutputPin;

namespace
{

// Command words: each command byte goes to both halves of the 16-bit bus.
constexpr uint32_t UNLOCK_ADDRESS_1 = 0x555;
constexpr uint32_t UNLOCK_ADDRESS_2 = 0x2AA;
constexpr uint16_t UNLOCK_DATA_1 = 0xAAAA;
constexpr uint16_t UNLOCK_DATA_2 = 0x5555;
constexpr uint16_t RESET = 0xF0F0;
constexpr uint16_t IDENTIFY = 0x9090;
constexpr uint16_t WRITE_TO_BUFFER = 0x2525;
constexpr uint16_t PROGRAM_BUFFER = 0x2929;
constexpr uint16_t ERASE_SETUP = 0x8080;
constexpr uint16_t SECTOR_ERASE = 0x3030;
constexpr uint16_t PROTECTION_ENTRY = 0xC0C0;
constexpr uint16_t PROTECTION_PROGRAM = 0xA0A0;
// The same value as IDENTIFY; the chip tells them apart by the mode it is in.
constexpr uint16_t PROTECTION_EXIT = 0x9090;

constexpr uint16_t DQ0 = 0x01;
constexpr uint16_t DQ5 = 0x20;
constexpr uint16_t DQ6 = 0x40;

// The MX29GL128E: manufacturer and device words, and its geometry.
constexpr uint16_t MANUFACTURER = 0x00C2;
constexpr uint16_t DEVICE_1 = 0x227E;
constexpr uint16_t DEVICE_2 = 0x2221;
constexpr uint16_t DEVICE_3 = 0x2201;
constexpr uint32_t CHIP_WRITE_BUFFER_WORDS = 32;
// Counted in words: 0x10000 words are 128 KiB, and 128 such sectors make 16 MiB.
constexpr uint32_t CHIP_SECTOR_WORDS = 0x10000;
constexpr uint32_t CHIP_SECTOR_COUNT = 128;

// Before identification: a small geometry that fits any chip of the family.
constexpr uint32_t DEFAULT_WRITE_BUFFER_WORDS = 16;
constexpr uint32_t DEFAULT_SECTOR_WORDS = 0x400;
constexpr uint32_t DEFAULT_SECTOR_COUNT = 1;

constexpr uint32_t ONE_SECTOR_PAUSE_MS = 1;
constexpr uint32_t ALL_SECTORS_PAUSE_MS = 10;

// Valid only for objects set up by ParallelFlash::init, which installs the functions that use this
// cast.
ParallelFlash& self(ProtectMemory* pMemory)
{
    return *static_cast<ParallelFlash*>(pMemory);
}

void write(ParallelFlash& flash, uint32_t wordAddress, uint16_t value)
{
    flash.m_pBus->writeWord(wordAddress, value);
}

uint16_t readWord(ParallelFlash& flash, uint32_t wordAddress)
{
    return flash.m_pBus->readWord(wordAddress);
}

void unlock(ParallelFlash& flash)
{
    write(flash, UNLOCK_ADDRESS_1, UNLOCK_DATA_1);
    write(flash, UNLOCK_ADDRESS_2, UNLOCK_DATA_2);
}

void resetToRead(ParallelFlash& flash)
{
    write(flash, UNLOCK_ADDRESS_1, RESET);
}

uint32_t sectorBytes(const ParallelFlash& flash)
{
    return flash.m_SectorWords * 2;
}

// Toggle-bit polling: DQ6 toggles while the chip works; DQ5 reports its time limit exceeded.
bool waitReady(ParallelFlash& flash, uint32_t wordAddress)
{
    // Reads come in pairs because only a change of DQ6 between two reads shows work in progress; a
    // single value says nothing.
    uint16_t first = readWord(flash, wordAddress);
    uint16_t second = readWord(flash, wordAddress);
    while (((first ^ second) & DQ6) != 0 && (second & DQ5) == 0)
    {
        first = readWord(flash, wordAddress);
        second = readWord(flash, wordAddress);
    }
    // DQ5 alone does not prove a failure: a finished chip returns array data, where that bit may
    // be 1, as in 0xFFFF. A new pair settles it, since only a failed operation still toggles DQ6.
    first = readWord(flash, wordAddress);
    second = readWord(flash, wordAddress);
    // A failed operation holds the chip in status mode until this reset; after a success it
    // changes nothing.
    resetToRead(flash);
    return ((first ^ second) & DQ6) == 0;
}

// Needs a count from 1 up to the chip's buffer size, with all words in one buffer page;
// programFlash cuts its data to fit.
bool writeBuffer(ParallelFlash& flash, uint32_t wordAddress, const uint16_t* pWords, uint32_t count)
{
    unlock(flash);
    write(flash, wordAddress, WRITE_TO_BUFFER);
    // The chip takes the count less one: 32 words are sent as 31.
    write(flash, wordAddress, static_cast<uint16_t>(count - 1));
    for (uint32_t i = 0; i < count; ++i)
    {
        write(flash, wordAddress + i, pWords[i]);
    }
    const uint32_t last = wordAddress + count - 1;
    write(flash, last, PROGRAM_BUFFER);
    return waitReady(flash, last);
}

void exitProtection(ParallelFlash& flash)
{
    write(flash, 0, PROTECTION_EXIT);
    write(flash, 0, 0x0000);
}

void enterProtection(ParallelFlash& flash)
{
    unlock(flash);
    write(flash, UNLOCK_ADDRESS_1, PROTECTION_ENTRY);
}

// After a protection-bit program (one sector) or erase (all): true when the bits came out
// as asked: the sector protected, or every sector unprotected.
bool waitProtectionDone(ParallelFlash& flash, uint32_t offset, bool oneSector)
{
    // A single sector is polled at its own address, because once the operation ends the same read
    // returns that sector's bit.
    const uint32_t statusAddress = oneSector ? (offset & ~1u) / 2 : 0;
    const uint32_t pause = oneSector ? ONE_SECTOR_PAUSE_MS : ALL_SECTORS_PAUSE_MS;
    for (;;)
    {
        Clock::sleepMillis(pause);
        const uint16_t first = readWord(flash, statusAddress);
        const uint16_t second = readWord(flash, statusAddress);
        const bool toggling = ((first ^ second) & DQ6) != 0;
        if (toggling && (second & DQ5) == 0)
        {
            continue;
        }
        if ((second & DQ5) != 0)
        {
            // The operation may have finished just as DQ5 was read, so a second pair decides. Only
            // if DQ6 still toggles is it a failure.
            const uint16_t third = readWord(flash, statusAddress);
            const uint16_t fourth = readWord(flash, statusAddress);
            if (((third ^ fourth) & DQ6) != 0)
            {
                // The reset must precede the exit, as a failed operation ignores other commands.
                write(flash, 0, RESET);
                exitProtection(flash);
                return false;
            }
        }
        else
        {
            Clock::sleepMillis(ONE_SECTOR_PAUSE_MS);
        }
        break;
    }
    readWord(flash, statusAddress);
    uint16_t status = readWord(flash, statusAddress);
    bool result;
    if (oneSector)
    {
        // A protected sector reads 0 in DQ0.
        result = (status & DQ0) == 0;
    }
    else
    {
        for (uint32_t sector = 0; sector < flash.m_SectorCount; ++sector)
        {
            // The AND keeps DQ0 at 1 only if each sector reads unprotected; one sector with 0
            // makes the result false.
            status &= readWord(flash, sector * flash.m_SectorWords);
        }
        result = (status & DQ0) != 0;
    }
    // Needed whatever the result, since reads would otherwise keep returning protection bits
    // instead of data.
    exitProtection(flash);
    return result;
}

bool protectSector(ParallelFlash& flash, uint32_t offset)
{
    enterProtection(flash);
    write(flash, 0, PROTECTION_PROGRAM);
    // Halved to a word address: offset 0x20000 selects the sector at word 0x10000.
    write(flash, offset / 2, 0x0000);
    return waitProtectionDone(flash, offset, true);
}

uint32_t infoOf(ProtectMemory* pMemory, uint32_t kind)
{
    ParallelFlash& flash = self(pMemory);
    switch (kind)
    {
    case 1:
        return sectorBytes(flash);
    case 2:
        return 1;
    case 3:
        return 0;
    // Any kind other than 1 to 3 gives the total size: 0x1000000 once identified, but 0x800 with
    // the default geometry.
    default:
        return flash.m_SectorCount * sectorBytes(flash);
    }
}

// Works in whole sectors: offset 0x20000 with length 0x30000 erases sectors 1 and 2. Returns the
// length asked for, or 0 when a sector fails, with the earlier ones already erased. A zero length
// also returns 0.
uint32_t eraseSectors(ProtectMemory* pMemory, uint32_t offset, uint32_t length)
{
    ParallelFlash& flash = self(pMemory);
    const uint32_t bytes = sectorBytes(flash);
    uint32_t remaining = length;
    while (remaining > 0)
    {
        const uint32_t sector = flash.m_SectorWords * (offset / bytes);
        offset += bytes;
        unlock(flash);
        write(flash, UNLOCK_ADDRESS_1, ERASE_SETUP);
        unlock(flash);
        write(flash, sector, SECTOR_ERASE);
        if (!waitReady(flash, sector))
        {
            return 0;
        }
        // The minimum keeps the unsigned count from wrapping when the last part is shorter than a
        // sector.
        remaining -= std::min(remaining, bytes);
    }
    return length;
}

// Sends no command first, so it relies on the other operations having left the chip in read mode.
bool readFlash(ProtectMemory* pMemory, uint32_t offset, void* buffer, uint32_t length)
{
    self(pMemory).m_pBus->readBytes(offset, buffer, length);
    return true;
}

bool programFlash(ProtectMemory* pMemory, uint32_t offset, const void* data, uint32_t length)
{
    ParallelFlash& flash = self(pMemory);
    if ((offset & 1) != 0 || (reinterpret_cast<uintptr_t>(data) & 1) != 0)
    {
        return false;
    }
    if (length == 0)
    {
        return true;
    }
    // An odd length ends in a word whose second byte stays erased.
    std::vector<uint16_t> words((length + 1) / 2, 0xFFFF);
    // Copying keeps the bytes in memory order, so on a little-endian host the first byte lands in
    // the low half of the word.
    std::memcpy(words.data(), data, length);
    uint32_t address = offset / 2;
    const uint16_t* pWord = words.data();
    uint32_t remaining = static_cast<uint32_t>(words.size());
    while (remaining > 0)
    {
        // A chunk never crosses a page of the chip's write buffer.
        const uint32_t chunk =
            std::min(flash.m_WriteBufferWords - address % flash.m_WriteBufferWords, remaining);
        // A failure stops here and leaves the earlier chunks programmed. With a 32-word buffer,
        // 100 bytes at offset 0x3C go out as 2, 32 and 16 words.
        if (!writeBuffer(flash, address, pWord, chunk))
        {
            return false;
        }
        address += chunk;
        pWord += chunk;
        remaining -= chunk;
    }
    return true;
}

bool protectEverySector(ProtectMemory* pMemory)
{
    ParallelFlash& flash = self(pMemory);
    bool result = true;
    for (uint32_t sector = 0; sector < flash.m_SectorCount; ++sector)
    {
        // protectSector stands left of the && so that it still runs for the remaining sectors
        // after one has failed.
        result = protectSector(flash, sector * sectorBytes(flash)) && result;
    }
    // The wrapper inverts this 1 to a low level, which activates the input. The result covers the
    // bits only, not the pin.
    flash.m_WriteProtectPin.set(1);
    return result;
}

bool unprotectEverySector(ProtectMemory* pMemory, uint32_t, bool)
{
    ParallelFlash& flash = self(pMemory);
    // The input must be released first: while it is low, sector 0 reads as protected and the final
    // check would fail.
    flash.m_WriteProtectPin.set(0);
    enterProtection(flash);
    write(flash, 0, ERASE_SETUP);
    write(flash, 0, SECTOR_ERASE);
    return waitProtectionDone(flash, 0, false);
}

uint32_t none(ProtectMemory*)
{
    return 0;
}

const interfaces::MemoryOperations s_Operations = {none, infoOf, eraseSectors, readFlash, programFlash};

} // namespace

ParallelFlash::ParallelFlash()
    : m_pBus(nullptr), m_pName("?"), m_WriteBufferWords(DEFAULT_WRITE_BUFFER_WORDS),
      m_SectorWords(DEFAULT_SECTOR_WORDS), m_SectorCount(DEFAULT_SECTOR_COUNT)
{
}

// Sends nothing to the chip. It keeps pointers to both the bus and the pin, so they must outlive
// this object, and it discards the geometry of an earlier identify.
void ParallelFlash::init(interfaces::IFlashBus* pBus, OutputPin& pin)
{
    vtbl = &s_Operations;
    protectAll = protectEverySector;
    unprotectAll = unprotectEverySector;
    m_pBus = pBus;
    m_WriteProtectPin = InvertedOutputPin(&pin, 1);
    m_pName = "?";
    m_WriteBufferWords = DEFAULT_WRITE_BUFFER_WORDS;
    m_SectorWords = DEFAULT_SECTOR_WORDS;
    m_SectorCount = DEFAULT_SECTOR_COUNT;
}

bool ParallelFlash::identify()
{
    unlock(*this);
    write(*this, UNLOCK_ADDRESS_1, IDENTIFY);
    const uint16_t manufacturer = readWord(*this, 0);
    const uint16_t device1 = readWord(*this, 1);
    const uint16_t device2 = readWord(*this, 0x0E);
    const uint16_t device3 = readWord(*this, 0x0F);
    // Leaves identify mode before the comparison, so an unknown chip also ends up in read mode. In
    // that case the name and geometry stay as they were.
    resetToRead(*this);
    if (manufacturer != MANUFACTURER || device1 != DEVICE_1 || device2 != DEVICE_2 || device3 != DEVICE_3)
    {
        return false;
    }
    m_pName = "MX29GL128E";
    m_WriteBufferWords = CHIP_WRITE_BUFFER_WORDS;
    m_SectorWords = CHIP_SECTOR_WORDS;
    m_SectorCount = CHIP_SECTOR_COUNT;
    return true;
}

} // namespace orv::drivers::generic
