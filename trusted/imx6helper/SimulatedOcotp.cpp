/*
 * Plays the OTP controller's register block in memory, behind the same interface a mapped device
 * would have. A fuse read takes three steps: the address goes into the control register, a write
 * with bit 0 set to the read-control register latches that fuse word, and the data register then
 * returns it. One mutex covers each access singly, not the whole sequence, so callers sharing the
 * instance must keep their sequences apart.
 */
#include "trusted/imx6helper/SimulatedOcotp.h"

#include "trusted/imx6helper/Ocotp.h"

namespace orv::velmora::cryptolib::imx6helper
{

namespace
{
// Busy and error are the controller's own bits; a write to the control register keeps them.
constexpr uint32_t STATUS_BITS = Ocotp::CTRL_BUSY | Ocotp::CTRL_ERROR;

// The registers are shared with the simulation, never unmapped.
struct Unowned
{
    void operator()(IDeviceRegisters*) const {}
};
} // namespace

SimulatedOcotp& SimulatedOcotp::getInstance()
{
    static SimulatedOcotp instance;
    return instance;
}

uint32_t SimulatedOcotp::in32(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    switch (offset)
    {
    case Ocotp::HW_OCOTP_CTRL:
        return m_Control;
    case Ocotp::HW_OCOTP_TIMING:
        return m_Timing;
    case Ocotp::HW_OCOTP_READ_FUSE_DATA:
        return m_ReadData;
    default:
        return 0;
    }
}

void SimulatedOcotp::out32(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    switch (offset)
    {
    case Ocotp::HW_OCOTP_CTRL:
        // With the status bits clear, writing 0x305 stores 0x005: bits 8 and 9 are taken from the
        // old value, not from the caller.
        m_Control = (value & ~STATUS_BITS) | (m_Control & STATUS_BITS);
        break;
    case Ocotp::HW_OCOTP_CTRL_CLR:
        m_Control &= ~value;
        break;
    case Ocotp::HW_OCOTP_TIMING:
        m_Timing = value;
        break;
    case Ocotp::HW_OCOTP_READ_CTRL:
        if ((value & 1u) != 0)
        {
            // The 7-bit mask gives 0 to 127, which just fits the 128 fuse words. A later address
            // change leaves the latched word alone until the next trigger.
            m_ReadData = m_Fuses[m_Control & Ocotp::CTRL_ADDR_MASK];
        }
        break;
    default:
        break;
    }
}

void SimulatedOcotp::setFuseWord(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Addresses past the end wrap: 130 sets word 2.
    m_Fuses[address % FUSE_WORDS] = value;
}

void SimulatedOcotp::reset()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Fuses.fill(0);
    m_Control = 0;
    m_Timing = 0;
    m_ReadData = 0;
}

uint32_t SimulatedOcotp::getTiming() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Timing;
}

std::shared_ptr<IDeviceRegisters> mapDeviceIo(std::size_t length, uint64_t physicalAddress)
{
    // Other addresses or longer blocks give a null pointer, which Ocotp holds as not mapped.
    if (physicalAddress == Ocotp::BASE_ADDRESS && length <= Ocotp::REGISTER_BLOCK_SIZE)
    {
        return std::shared_ptr<IDeviceRegisters>(&SimulatedOcotp::getInstance(), Unowned());
    }
    return std::shared_ptr<IDeviceRegisters>();
}

} // namespace orv::velmora::cryptolib::imx6helper
