#ifndef KARVEX_SIM_DISPLAY_DISPLAYMEMORY_H
#define KARVEX_SIM_DISPLAY_DISPLAYMEMORY_H

#include "platform/common/os/FileDescriptor.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orv::sim::display
{

/**
 * The display's 64 KiB EEPROM followed by its application pages, kept in a file that every
 * change is written through to, so that it survives the stand-in and tests can read it. A
 * missing or empty file starts with every byte 0xFF.
 */
class DisplayMemory
{
public:
    static constexpr uint32_t EEPROM_SIZE = 0x10000;

    /// Throws std::runtime_error when the file cannot be made or has another size.
    DisplayMemory(const std::string& path, uint32_t pageBytes);

    /// Every access must lie inside its area (std::out_of_range otherwise).
    std::vector<uint8_t> readEeprom(uint32_t address, uint32_t length) const;
    void writeEeprom(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> readPages(uint32_t offset, uint32_t length) const;
    void writePages(uint32_t offset, const std::vector<uint8_t>& bytes);

private:
    std::vector<uint8_t> read(uint32_t address, uint32_t length) const;
    void write(uint32_t address, const std::vector<uint8_t>& bytes);
    void check(uint32_t address, uint64_t length, uint32_t end) const;

    mutable std::mutex m_Mutex; // guards m_Bytes and the file's content
    std::vector<uint8_t> m_Bytes;
    orv::common::os::FileDescriptor m_File;
};

} // namespace orv::sim::display

#endif
