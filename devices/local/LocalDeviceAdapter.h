#ifndef KARVEX_DEVICES_LOCAL_LOCALDEVICEADAPTER_H
#define KARVEX_DEVICES_LOCAL_LOCALDEVICEADAPTER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::device
{

/// One kind of image in the unit's NOR flash: its module type, the flash area that holds it
/// and the names a release may give it (null-terminated; the first is the one reported).
struct FlashImageInfo
{
    static constexpr std::size_t MAX_NAMES = 3;

    uint32_t m_ModuleType;
    uint32_t m_Area;
    const char* m_Names[MAX_NAMES + 1];
};

/// The unit's catalogue of flash images.
class LocalDeviceAdapter
{
public:
    LocalDeviceAdapter() = delete;

    static constexpr std::size_t FLASH_IMAGE_COUNT = 4;
    /**
     * In lookup order: "cpuboot" (boot loader, area 7), "emergency" with its other names
     * (application, area 5), "cpuimage" (application, area 2), and a record without names
     * that ends every walk (its area does not exist).
     */
    static const FlashImageInfo FlashImageInfoList[FLASH_IMAGE_COUNT];

    /**
     * The area of the first record that lists the name, walking records and names in order
     * up to the record without names; false when the name is no image of the unit.
     */
    static bool findImageArea(const std::string& imageName, uint32_t& area);
};

} // namespace orv::velmora::system::swdownload::device

#endif
