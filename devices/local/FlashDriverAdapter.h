#ifndef KARVEX_DEVICES_LOCAL_FLASHDRIVERADAPTER_H
#define KARVEX_DEVICES_LOCAL_FLASHDRIVERADAPTER_H

#include "devices/local/api/IFlashDriver.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orv::velmora::system::swdownload::device
{

class FlashDriverAdapterImpl;

/**
 * Handle on the unit's parallel NOR flash. Here the flash is an image file mapped into the
 * process; its size is the flash size. Every access is bounds-checked against it, and
 * programming keeps the NOR rule: it can only clear bits until the range is erased.
 */
class FlashDriverAdapter : public IFlashDriver
{
public:
    /// Maps the flash image; std::runtime_error when it cannot be mapped.
    FlashDriverAdapter();
    ~FlashDriverAdapter() override;
    FlashDriverAdapter(const FlashDriverAdapter&) = delete;
    FlashDriverAdapter& operator=(const FlashDriverAdapter&) = delete;

    uint32_t getSize() const override;
    bool isInRange(uint32_t offset, uint32_t length) const override;
    bool read(uint32_t offset, void* buffer, uint32_t length) const override;
    /// Nothing is written when any byte would need a bit set that is clear.
    bool program(uint32_t offset, const void* data, uint32_t length) override;
    bool erase(uint32_t offset, uint32_t length) override;

    /// The image file standing in for the flash (one setting for the process; tests point
    /// it at their own file).
    static void setImagePath(const std::string& path);
    static std::string getImagePath();

    static const char* const DEFAULT_IMAGE_PATH;

private:
    std::unique_ptr<FlashDriverAdapterImpl> m_pImpl;
};

} // namespace orv::velmora::system::swdownload::device

#endif
