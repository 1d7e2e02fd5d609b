/*
 * Keeps the display's memory as one byte array mirrored in a file, with the EEPROM first and the
 * pages directly behind it. The public methods check a request against their own area and turn a
 * page offset into an array position by adding EEPROM_SIZE. The private read and write then do the
 * work under the mutex, and write passes each change on to the file at the same position.
 */
#include "sim/display/DisplayMemory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::sim::display
{

namespace
{
// The folder of a fresh unit root's memory file may not exist yet.
int openMemoryFile(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    if (!folder.empty())
    {
        // A failure here needs no handling of its own, since the open that follows then fails and
        // the constructor reports it.
        std::filesystem::create_directories(folder, ignored);
    }
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}
} // namespace

DisplayMemory::DisplayMemory(const std::string& path, uint32_t pageBytes)
    : m_Bytes(EEPROM_SIZE + static_cast<size_t>(pageBytes), 0xFF), m_File(openMemoryFile(path))
{
    struct stat info = {};
    if (m_File.get() < 0 || ::fstat(m_File.get(), &info) != 0)
    {
        throw std::runtime_error("cannot open the memory file " + path + ": " + std::strerror(errno));
    }
    if (info.st_size == 0)
    {
        // Fills a new file to its full size at once, so the next start passes the size check
        // below.
        write(0, m_Bytes);
        return;
    }
    if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(m_Bytes.size()) ||
        ::pread(m_File.get(), m_Bytes.data(), m_Bytes.size(), 0) != static_cast<ssize_t>(m_Bytes.size()))
    {
        throw std::runtime_error("the memory file " + path + " does not fit the display's memory");
    }
}

std::vector<uint8_t> DisplayMemory::readEeprom(uint32_t address, uint32_t length) const
{
    // Needs no lock, as check looks only at sizes that stay fixed after construction.
    check(address, length, EEPROM_SIZE);
    return read(address, length);
}

void DisplayMemory::writeEeprom(uint32_t address, const std::vector<uint8_t>& bytes)
{
    check(address, bytes.size(), EEPROM_SIZE);
    write(address, bytes);
}

std::vector<uint8_t> DisplayMemory::readPages(uint32_t offset, uint32_t length) const
{
    check(offset, length, static_cast<uint32_t>(m_Bytes.size() - EEPROM_SIZE));
    return read(EEPROM_SIZE + offset, length);
}

void DisplayMemory::writePages(uint32_t offset, const std::vector<uint8_t>& bytes)
{
    check(offset, bytes.size(), static_cast<uint32_t>(m_Bytes.size() - EEPROM_SIZE));
    write(EEPROM_SIZE + offset, bytes);
}

std::vector<uint8_t> DisplayMemory::read(uint32_t address, uint32_t length) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::vector<uint8_t>(m_Bytes.begin() + address, m_Bytes.begin() + address + length);
}

void DisplayMemory::write(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::copy(bytes.begin(), bytes.end(), m_Bytes.begin() + address);
    if (::pwrite(m_File.get(), bytes.data(), bytes.size(), address) != static_cast<ssize_t>(bytes.size()))
    {
        throw std::runtime_error(std::string("cannot write the memory file: ") + std::strerror(errno));
    }
}

void DisplayMemory::check(uint32_t address, uint64_t length, uint32_t end) const
{
    // The first test keeps end - address from wrapping below zero. At address 0xFFFF of the EEPROM
    // one byte is left, so a length of 2 throws; address == end passes only with length 0.
    if (address > end || length > end - address)
    {
        throw std::out_of_range("access beyond the display's memory");
    }
}

} // namespace orv::sim::display
