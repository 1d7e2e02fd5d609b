#ifndef KARVEX_TRUSTED_IMX6HELPER_DEVICEREGISTERS_H
#define KARVEX_TRUSTED_IMX6HELPER_DEVICEREGISTERS_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orv::velmora::cryptolib::imx6helper
{

/// A mapped block of device registers, read and written as 32-bit words by byte offset.
class IDeviceRegisters
{
public:
    virtual ~IDeviceRegisters() = default;
    virtual uint32_t in32(uint32_t offset) = 0;
    virtual void out32(uint32_t offset, uint32_t value) = 0;
};

/// Maps length bytes of device registers at the physical address; empty when no device
/// answers there. The mapping lasts as long as a holder keeps it.
std::shared_ptr<IDeviceRegisters> mapDeviceIo(std::size_t length, uint64_t physicalAddress);

} // namespace orv::velmora::cryptolib::imx6helper

#endif
