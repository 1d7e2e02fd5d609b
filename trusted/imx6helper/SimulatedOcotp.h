#ifndef KARVEX_TRUSTED_IMX6HELPER_SIMULATEDOCOTP_H
#define KARVEX_TRUSTED_IMX6HELPER_SIMULATEDOCOTP_H

#include "trusted/imx6helper/DeviceRegisters.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace orv::velmora::cryptolib::imx6helper
{

/**
 * The unit's on-chip OTP controller as this machine provides it: one register block per
 * process, its fuse words blank until a test or the simulated unit burns some. Reads
 * complete at once, so the controller is never busy.
 */
class SimulatedOcotp : public IDeviceRegisters
{
public:
    static constexpr uint32_t FUSE_WORDS = 128;

    static SimulatedOcotp& getInstance();

    uint32_t in32(uint32_t offset) override;
    void out32(uint32_t offset, uint32_t value) override;

    void setFuseWord(uint32_t address, uint32_t value);
    /// Every fuse word back to 0 and the registers to their reset values.
    void reset();
    uint32_t getTiming() const;

private:
    SimulatedOcotp() = default;

    mutable std::mutex m_Mutex; // guards the fields below
    std::array<uint32_t, FUSE_WORDS> m_Fuses{};
    uint32_t m_Control = 0;
    uint32_t m_Timing = 0;
    uint32_t m_ReadData = 0;
};

} // namespace orv::velmora::cryptolib::imx6helper

#endif
