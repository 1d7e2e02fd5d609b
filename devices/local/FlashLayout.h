#ifndef KARVEX_DEVICES_LOCAL_FLASHLAYOUT_H
#define KARVEX_DEVICES_LOCAL_FLASHLAYOUT_H

#include <cstdint>
#include <memory>

namespace orv::velmora::system::swdownload::device
{

class FlashDriverAdapter;

/**
 * The fixed division of the unit's NOR flash into numbered areas, with the version of the
 * image in each, read once on first request. Areas after readLayout:
 *   7 boot loader "cpuboot"  0x000000 +0x020000 (version after "$HDR" at 0x1000 + 4..248)
 *   2 application "cpuimage" 0x020000 +0x6E0000 (8-byte big-endian header: word, version)
 *   6 boot animation         0x700000 +0x100000
 *   5 emergency image        0x800000 + the rest of the flash (header as area 2)
 * The others stay zero.
 */
class FlashLayout
{
public:
    static constexpr uint32_t AREA_COUNT = 9;

    /// Every area zero, no adapter.
    FlashLayout();
    ~FlashLayout();
    FlashLayout(const FlashLayout&) = delete;
    FlashLayout& operator=(const FlashLayout&) = delete;

    /// initAdapter, then the areas; the adapter's errors pass through.
    void readLayout();
    /// Creates the adapter once; std::runtime_error "unknown flash type" when it does not
    /// identify the chip (the adapter is then kept until release).
    void initAdapter();
    /// Deletes the adapter.
    void release();

    /// Null until initAdapter has created it.
    FlashDriverAdapter* getAdapter() const { return m_pAdapter.get(); }
    uint32_t getFlashSize() const { return m_FlashSize; }

    uint32_t getAreaStart(uint32_t area) const;
    uint32_t getAreaSize(uint32_t area) const;
    /// The version of the image in the area; 0 when it could not be read. The boot loader's
    /// errors (unreadable, no "$HDR") are thrown on the first request, 0 after that.
    uint32_t getImageVersion(uint32_t area);
    uint32_t getImageHeaderWord(uint32_t area);

private:
    struct Area
    {
        uint32_t m_Start;
        uint32_t m_Size;
        uint32_t m_HeaderWord;
        uint32_t m_Version;
    };

    void readImageHeader(uint32_t area);
    void readBootloaderVersion();
    const Area& at(uint32_t area) const;

    Area m_Areas[AREA_COUNT];
    std::unique_ptr<FlashDriverAdapter> m_pAdapter;
    uint32_t m_FlashSize;
};

} // namespace orv::velmora::system::swdownload::device

#endif
