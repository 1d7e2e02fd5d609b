#ifndef KARVEX_DEVICES_LOCAL_NORFLASHCHIPMODEL_H
#define KARVEX_DEVICES_LOCAL_NORFLASHCHIPMODEL_H

#include "devices/local/IFlashBus.h"

#include <cstdint>
#include <set>
#include <string>

namespace orv::common::ipc
{
class Object;
}

namespace orv::velmora::system::swdownload::device
{

/**
 * The unit's MX29GL128E on its bus, over an image file of exactly the chip's 16 MiB (the
 * array) and a file of one byte per sector beside it, "<image>.ppb" (the persistent
 * protection bits, 1 unprotected, made unprotected when missing), so the content survives
 * the process. It keeps the chip's rules as its data sheet gives them:
 *  - commands only after the unlock cycle (0xAA at 0x555, 0x55 at 0x2AA, low 11 address
 *    bits decoded); 0xF0 returns to read mode;
 *  - identify (0x90): words 0, 1, 0x0E, 0x0F give 0x00C2, 0x227E, 0x2221, 0x2201;
 *  - write-buffer program (0x25 at the sector, count - 1, up to 32 words within one 32-word
 *    page, 0x29): only clears bits; a 1 over a 0 fails;
 *  - sector erase (0x80, unlock, 0x30 at the sector);
 *  - protection-bit commands (0xC0 entry; 0xA0 then 0x00 at a sector programs its bit;
 *    0x80 then 0x30 erases all bits; 0x90 then 0x00 exits; a read at a sector gives its
 *    bit in DQ0, 0 protected);
 *  - an embedded operation answers reads with status: DQ7 inverted data, DQ6 toggling on
 *    every read, DQ3 for an erase; a failure sets DQ5 and keeps DQ6 toggling until 0xF0;
 *    a program or erase of a protected sector ends at once without changing anything;
 *  - the write-protect input WP# (active low) protects the lowest sector, and its bit reads
 *    as protected, while it is low. It is wired to pin 4 of the GPIO server of the i.MX6
 *    side and read over the server's channel given (the channel the driver sets the pin
 *    through, so reads see the sets in order); without a server the input floats high.
 * Faults can be injected: a program that touches a chosen byte, or an erase of the sector
 * that holds it, fails with DQ5.
 */
class NorFlashChipModel : public orv::drivers::interfaces::IFlashBus
{
public:
    static constexpr uint32_t SIZE = 0x1000000;
    static constexpr uint32_t SECTOR_BYTES = 0x20000;
    static constexpr uint32_t SECTOR_COUNT = SIZE / SECTOR_BYTES;
    static constexpr uint32_t WRITE_PROTECT_PIN = 4;

    /// std::runtime_error when the image is missing, a link, not of the chip's size, or
    /// cannot be mapped. The GPIO server's object stays the caller's (null: none).
    NorFlashChipModel(const std::string& imagePath, orv::common::ipc::Object* pGpioServer);
    ~NorFlashChipModel() override;
    NorFlashChipModel(const NorFlashChipModel&) = delete;
    NorFlashChipModel& operator=(const NorFlashChipModel&) = delete;

    uint16_t readWord(uint32_t wordAddress) override;
    void writeWord(uint32_t wordAddress, uint16_t value) override;
    void readBytes(uint32_t byteOffset, void* buffer, uint32_t length) override;

    void failProgramAt(uint32_t byteOffset) { m_ProgramFaults.insert(byteOffset); }
    void failEraseAt(uint32_t byteOffset) { m_EraseFaults.insert(byteOffset / SECTOR_BYTES); }

    /// Commands seen since construction, as "address=value" in hexadecimal, for checks of the
    /// sequences a driver issues; kept only after recordCommands(true).
    void recordCommands(bool on) { m_Recording = on; }
    const std::string& getCommands() const { return m_Commands; }

private:
    enum class Mode
    {
        READ,
        UNLOCKED_1,
        UNLOCKED_2,
        IDENTIFY,
        BUFFER_COUNT,
        BUFFER_DATA,
        BUFFER_CONFIRM,
        ERASE_SETUP,
        ERASE_UNLOCKED_1,
        ERASE_UNLOCKED_2,
        BUSY,
        PROTECTION,
        PROTECTION_PROGRAM,
        PROTECTION_ERASE,
        PROTECTION_EXIT,
    };

    uint16_t wordAt(uint32_t wordAddress) const;
    bool isProtected(uint32_t sector);
    bool writeProtectLow();
    void command(uint32_t wordAddress, uint16_t value);
    void startBusy(bool failed, bool erase, uint16_t data, Mode after);
    void programBuffer();
    uint16_t status();

    uint8_t* m_pArray;
    uint8_t* m_pProtection;
    orv::common::ipc::Object* m_pGpioServer;
    Mode m_Mode;
    // The embedded operation: status reads left before it ends, and what it reports.
    unsigned m_BusyReads;
    bool m_Failed;
    bool m_Erasing;
    uint16_t m_StatusData;
    bool m_Toggle;
    Mode m_AfterBusy;
    // The write buffer being filled.
    uint32_t m_BufferStart;
    uint32_t m_BufferCount;
    uint32_t m_BufferFilled;
    uint16_t m_Buffer[32];
    std::set<uint32_t> m_ProgramFaults;
    std::set<uint32_t> m_EraseFaults;
    bool m_Recording;
    std::string m_Commands;
};

} // namespace orv::velmora::system::swdownload::device

#endif
