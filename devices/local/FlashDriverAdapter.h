#ifndef KARVEX_DEVICES_LOCAL_FLASHDRIVERADAPTER_H
#define KARVEX_DEVICES_LOCAL_FLASHDRIVERADAPTER_H

#include "devices/local/api/IFlashDriver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orv::common::ipc
{
class Object;
}

namespace orv::drivers::interfaces
{
class IFlashBus;
}

namespace orv::velmora::system::swdownload::device
{

class FlashDriverAdapterImpl;

/**
 * Handle on the unit's parallel NOR flash: its bus, the flash driver on it, and the write
 * protection (the chip's protection bits and its write-protect pin, which the GPIO server of
 * the i.MX6 side drives). The protection is lifted once, at the first program or erase after
 * construction or after enableWriteProtect, and stays lifted until enableWriteProtect.
 * Not locked: its user serialises the calls.
 */
class FlashDriverAdapter : public IFlashDriver
{
public:
    /// Creates the bus the flash is reached through; the GPIO server's object may be null.
    using BusFactory = std::function<std::unique_ptr<orv::drivers::interfaces::IFlashBus>(
        orv::common::ipc::Object* pGpioServer)>;

    /// std::runtime_error "Can't map parallel Flash into memory: mmap_device_memory failed!"
    /// when the flash cannot be reached. A chip that is not identified is kept (isValid false).
    FlashDriverAdapter();
    ~FlashDriverAdapter() override;
    FlashDriverAdapter(const FlashDriverAdapter&) = delete;
    FlashDriverAdapter& operator=(const FlashDriverAdapter&) = delete;

    /// 0x1000000 for the unit's chip; 0 without driver.
    uint32_t getSize() const override;
    /// The erase block size (0x20000); 0 without driver.
    uint32_t getBlockSize() const;
    bool isInRange(uint32_t offset, uint32_t length) const override;
    bool isEraseRequired() const;
    /// The driver identifies the chip again.
    bool isValid() const;
    bool read(uint32_t offset, void* buffer, uint32_t length) const override;
    /// False when the protection cannot be lifted or the chip reports a failure.
    bool program(uint32_t offset, const void* data, uint32_t length) override;
    /// Erases the block at blockNumber x block size, after lifting the protection; a failure
    /// shows only in what is read back.
    void erase(uint32_t blockNumber);
    /// Erases whole blocks; false for a range that is not made of whole blocks or a failed erase.
    bool erase(uint32_t offset, uint32_t length) override;

    bool enableWriteProtect();
    bool disableWriteProtect(uint32_t offset);

    /// The image file standing in for the flash (one setting for the process; tests point
    /// it at their own file).
    static void setImagePath(const std::string& path);
    static std::string getImagePath();
    /// The bus of adapters created from now on; an empty factory restores the chip model
    /// over the image file.
    static void setBusFactory(BusFactory factory);

    static const char* const DEFAULT_IMAGE_PATH;

private:
    std::unique_ptr<FlashDriverAdapterImpl> m_pImpl;
};

} // namespace orv::velmora::system::swdownload::device

#endif
