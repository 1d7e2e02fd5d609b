/*
 * Reads fuse words through the controller's memory-mapped registers. Construction programs the
 * timing and waits for the controller to go idle; a fuse read then sets an address, starts the
 * access, waits and fetches the data word. Without a mapping, register reads give 0 and writes are
 * dropped, so the waits end at once and readFuses fills its output with zeros.
 */
#include "trusted/imx6helper/Ocotp.h"

#include "trusted/imx6helper/DeviceRegisters.h"

namespace orv::velmora::cryptolib::imx6helper
{

namespace
{
constexpr uint32_t STROBE_PROG = 665;
constexpr uint32_t RELAX = 1;
constexpr uint32_t STROBE_READ = 6;
constexpr uint32_t WAIT = 5;
} // namespace

Ocotp::Ocotp() : Ocotp(mapDeviceIo(REGISTER_BLOCK_SIZE, BASE_ADDRESS)) {}

Ocotp::Ocotp(std::shared_ptr<IDeviceRegisters> registers) : m_pRegisters(std::move(registers))
{
    setTiming();
    waitWhileBusy();
}

Ocotp::~Ocotp() = default;

int Ocotp::readRegister(uint32_t offset, uint32_t& value)
{
    if (offset >= REGISTER_BLOCK_SIZE)
    {
        return INVALID_OFFSET;
    }
    value = m_pRegisters ? m_pRegisters->in32(offset) : 0;
    return OK;
}

int Ocotp::writeRegister(uint32_t offset, uint32_t value)
{
    if (offset >= REGISTER_BLOCK_SIZE)
    {
        return INVALID_OFFSET;
    }
    if (m_pRegisters)
    {
        m_pRegisters->out32(offset, value);
    }
    return OK;
}

uint32_t Ocotp::toField(uint32_t value, uint32_t shift, uint32_t mask)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such a shift gives 0 instead.
    return shift >= 32 ? 0 : (value << shift) & mask;
}

uint32_t Ocotp::fromField(uint32_t value, uint32_t shift, uint32_t mask)
{
    return shift >= 32 ? 0 : (value & mask) >> shift;
}

int Ocotp::waitWhileBusy()
{
    uint32_t control = 0;
    // Bounded by a number of reads, not by time, so a controller that stays busy can't hang the
    // caller.
    for (uint32_t i = 0; i < BUSY_READS; ++i)
    {
        readRegister(HW_OCOTP_CTRL, control);
        if ((control & CTRL_BUSY) == 0)
        {
            break;
        }
    }
    // Tested before busy, so the error wins if both bits are set.
    if ((control & CTRL_ERROR) != 0)
    {
        writeRegister(HW_OCOTP_CTRL_CLR, CTRL_ERROR);
        return FAILED_ERROR;
    }
    return (control & CTRL_BUSY) != 0 ? FAILED_BUSY : OK;
}

void Ocotp::setTiming()
{
    // The four fields don't overlap: 0x299, 0x1000, 0x60000 and 0x1400000 combine to 0x01461299.
    writeRegister(HW_OCOTP_TIMING, toField(STROBE_PROG, 0, 0x00000FFF) | toField(RELAX, 12, 0x0000F000) |
                                       toField(STROBE_READ, 16, 0x003F0000) | toField(WAIT, 22, 0x0FC00000));
}

int Ocotp::readFuses(uint32_t* words, uint32_t firstAddress, uint32_t count)
{
    waitWhileBusy();
    for (uint32_t i = 0; i < count; ++i)
    {
        writeRegister(HW_OCOTP_CTRL, toField(firstAddress + i, 0, CTRL_ADDR_MASK));
        // Starts the read, so the address must be in place first.
        writeRegister(HW_OCOTP_READ_CTRL, 1);
        // A failed read leaves whatever the data register holds; blank words pick the fallback key.
        waitWhileBusy();
        readRegister(HW_OCOTP_READ_FUSE_DATA, words[i]);
    }
    return OK;
}

} // namespace orv::velmora::cryptolib::imx6helper
