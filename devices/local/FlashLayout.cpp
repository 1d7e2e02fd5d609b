/*
 * Holds a fixed table of flash areas and reads the image versions in them through an adapter that
 * it owns. readLayout sets up the adapter and then fills the table, since the last area's size
 * depends on the flash size found. The version and header getters read an area at the first
 * request and answer from the table afterwards. A nonzero m_FlashSize marks the adapter as ready;
 * a nonzero header word or version marks an area as read.
 */
#include "devices/local/FlashLayout.h"

#include "devices/local/FlashDriverAdapter.h"

#include <cstring>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device
{

namespace
{
constexpr uint32_t BOOTLOADER_AREA = 7;
constexpr uint32_t APPLICATION_AREA = 2;
constexpr uint32_t ANIMATION_AREA = 6;
constexpr uint32_t EMERGENCY_AREA = 5;
// Area 8 has no image header.
constexpr uint32_t HEADERLESS_AREA = 8;

constexpr uint32_t EMERGENCY_START = 0x800000;
// The code at the boot loader's entry point carries "$HDR" and the version on a word boundary.
constexpr uint32_t ENTRY_POINT = 0x1000;
constexpr uint32_t ENTRY_CODE_SIZE = 256;
constexpr uint32_t FIRST_MAGIC_OFFSET = 4;
// With the magic at 248, the version word fills bytes 252 to 255, the last of the 256 read.
constexpr uint32_t LAST_MAGIC_OFFSET = 248;

uint32_t bigEndian(const uint8_t* pBytes)
{
    // Widened before the shift, since a byte promoted to int could reach the sign bit at << 24.
    // Bytes 00 02 00 01 give 0x00020001.
    return (uint32_t(pBytes[0]) << 24) | (uint32_t(pBytes[1]) << 16) | (uint32_t(pBytes[2]) << 8) | pBytes[3];
}
} // namespace

FlashLayout::FlashLayout() : m_Areas(), m_FlashSize(0) {}

FlashLayout::~FlashLayout() = default;

void FlashLayout::readLayout()
{
    initAdapter();
    m_Areas[BOOTLOADER_AREA] = Area{0, 0x20000, 0, 0};
    m_Areas[APPLICATION_AREA] = Area{0x20000, 0x6E0000, 0, 0};
    m_Areas[ANIMATION_AREA] = Area{0x700000, 0x100000, 0, 0};
    // The comparison keeps a flash smaller than 0x800000 bytes from wrapping the unsigned
    // difference; the area then has size 0 and LocalDevice does not list it.
    m_Areas[EMERGENCY_AREA] =
        Area{EMERGENCY_START, m_FlashSize > EMERGENCY_START ? m_FlashSize - EMERGENCY_START : 0, 0, 0};
}

void FlashLayout::initAdapter()
{
    if (m_FlashSize != 0)
    {
        return;
    }
    if (!m_pAdapter)
    {
        m_pAdapter = std::make_unique<FlashDriverAdapter>();
    }
    if (!m_pAdapter)
    {
        throw std::runtime_error("cannot create FlashDriverAdapter");
    }
    // A failure leaves m_FlashSize at 0, so the next call asks the kept adapter again.
    if (!m_pAdapter->isValid())
    {
        throw std::runtime_error("unknown flash type");
    }
    m_FlashSize = m_pAdapter->getSize();
}

void FlashLayout::release()
{
    m_pAdapter.reset();
    // Lets the next initAdapter create a new adapter; the table, with the versions already read,
    // stays.
    m_FlashSize = 0;
}

const FlashLayout::Area& FlashLayout::at(uint32_t area) const
{
    if (area >= AREA_COUNT)
    {
        throw std::out_of_range("no flash area " + std::to_string(area));
    }
    return m_Areas[area];
}

uint32_t FlashLayout::getAreaStart(uint32_t area) const
{
    return at(area).m_Start;
}

uint32_t FlashLayout::getAreaSize(uint32_t area) const
{
    return at(area).m_Size;
}

uint32_t FlashLayout::getImageVersion(uint32_t area)
{
    readImageHeader(area);
    return m_Areas[area].m_Version;
}

uint32_t FlashLayout::getImageHeaderWord(uint32_t area)
{
    readImageHeader(area);
    return m_Areas[area].m_HeaderWord;
}

void FlashLayout::readImageHeader(uint32_t area)
{
    // Called for its range check alone, because the table is indexed directly below.
    at(area);
    Area& record = m_Areas[area];
    if (record.m_HeaderWord != 0 || area == HEADERLESS_AREA || record.m_Version != 0 || !m_pAdapter)
    {
        return;
    }
    // Marks the area as read: a failed read is not tried again.
    record.m_HeaderWord = record.m_Size;
    if (area == BOOTLOADER_AREA)
    {
        // The boot loader's header word keeps the area size set above, 0x20000; only its version
        // is looked up.
        readBootloaderVersion();
    }
    else if (record.m_Start != 0)
    {
        // Reached only for areas with a start address; those that readLayout left zero are not
        // read.
        uint8_t header[8];
        if (m_pAdapter->read(record.m_Start, header, sizeof header))
        {
            record.m_HeaderWord = bigEndian(header);
            record.m_Version = bigEndian(header + 4);
        }
    }
}

void FlashLayout::readBootloaderVersion()
{
    if (!m_pAdapter)
    {
        throw std::runtime_error("uninitialized member flash driver adapter");
    }
    uint8_t code[ENTRY_CODE_SIZE];
    if (!m_pAdapter->read(m_Areas[BOOTLOADER_AREA].m_Start + ENTRY_POINT, code, sizeof code))
    {
        throw std::runtime_error("cannot read code at entry point");
    }
    for (uint32_t offset = FIRST_MAGIC_OFFSET; offset <= LAST_MAGIC_OFFSET; offset += 4)
    {
        if (std::memcmp(code + offset, "$HDR", 4) == 0)
        {
            m_Areas[BOOTLOADER_AREA].m_Version = bigEndian(code + offset + 4);
            return;
        }
    }
    throw std::runtime_error("magic \"$HDR\" not found in i.MX6 boot loader image");
}

} // namespace orv::velmora::system::swdownload::device
