#ifndef KARVEX_DEVICES_LOCAL_FLASHDRIVERADAPTER_H
#define KARVEX_DEVICES_LOCAL_FLASHDRIVERADAPTER_H

#include <cstdint>
#include <memory>
#include <string>

namespace orv::velmora::system::swdownload::device
{

class FlashDriverAdapterImpl;

/**
 * Handle on the unit's parallel NOR flash. Here the flash is an image file mapped into the
 * process; its size is the flash size. Every access is bounds-checked against it.
 */
class FlashDriverAdapter
{
public:
    /// Maps the flash image; std::runtime_error when it cannot be mapped.
    FlashDriverAdapter();
    ~FlashDriverAdapter();
    FlashDriverAdapter(const FlashDriverAdapter&) = delete;
    FlashDriverAdapter& operator=(const FlashDriverAdapter&) = delete;

    /// Flash size in bytes; 0 without driver.
    uint32_t getSize() const;
    /// True when offset <= size and length <= size - offset.
    bool isInRange(uint32_t offset, uint32_t length) const;
    /// Copies length bytes at offset into buffer; false without driver or outside the flash.
    bool read(uint32_t offset, void* buffer, uint32_t length) const;
    /// Programs length bytes at offset; false without driver or outside the flash.
    bool program(uint32_t offset, const void* data, uint32_t length);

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
