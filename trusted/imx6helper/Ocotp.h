#ifndef KARVEX_TRUSTED_IMX6HELPER_OCOTP_H
#define KARVEX_TRUSTED_IMX6HELPER_OCOTP_H

#include <cstdint>
#include <memory>

namespace orv::velmora::cryptolib::imx6helper
{

class IDeviceRegisters;

/// Reads fuse words through the processor's on-chip OTP controller.
class Ocotp
{
public:
    static constexpr uint64_t BASE_ADDRESS = 0x021BC000;
    static constexpr uint32_t REGISTER_BLOCK_SIZE = 0x1000;

    static constexpr uint32_t HW_OCOTP_CTRL = 0x00;
    static constexpr uint32_t HW_OCOTP_CTRL_CLR = 0x08;
    static constexpr uint32_t HW_OCOTP_TIMING = 0x10;
    static constexpr uint32_t HW_OCOTP_READ_CTRL = 0x30;
    static constexpr uint32_t HW_OCOTP_READ_FUSE_DATA = 0x40;

    static constexpr uint32_t CTRL_ADDR_MASK = 0x7F;
    static constexpr uint32_t CTRL_BUSY = 1u << 8;
    static constexpr uint32_t CTRL_ERROR = 1u << 9;
    static constexpr uint32_t BUSY_READS = 100000;

    // Results of the register operations.
    static constexpr int OK = 0;
    static constexpr int FAILED_ERROR = 2;
    static constexpr int FAILED_BUSY = 3;
    static constexpr int INVALID_OFFSET = 4;

    /// Maps the controller's register block, programs the timing and waits until it is idle.
    Ocotp();
    /// The same over a given register block (null: none could be mapped).
    explicit Ocotp(std::shared_ptr<IDeviceRegisters> registers);
    virtual ~Ocotp();
    Ocotp(const Ocotp&) = delete;
    Ocotp& operator=(const Ocotp&) = delete;

    /// Without a mapped block every register reads 0.
    int readRegister(uint32_t offset, uint32_t& value);
    int writeRegister(uint32_t offset, uint32_t value);

    /// The value shifted into place and masked with the field's mask (0 from shift 32 on).
    static uint32_t toField(uint32_t value, uint32_t shift, uint32_t mask);
    static uint32_t fromField(uint32_t value, uint32_t shift, uint32_t mask);

    /// OK when idle without error, FAILED_ERROR when the error bit was set (now cleared),
    /// FAILED_BUSY when the controller stayed busy.
    int waitWhileBusy();
    void setTiming();
    /// count consecutive fuse words from firstAddress into words; returns OK.
    int readFuses(uint32_t* words, uint32_t firstAddress, uint32_t count);

    bool isMapped() const { return m_pRegisters != nullptr; }

private:
    std::shared_ptr<IDeviceRegisters> m_pRegisters;
};

} // namespace orv::velmora::cryptolib::imx6helper

#endif
