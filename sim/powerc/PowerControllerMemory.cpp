/*
 * Keeps the controller's memory twice, as bytes in RAM and as an image file of the same size.
 * Reads are served from RAM; erase and program change the RAM copy and then write the changed
 * range to the file under the same lock. The bounds check comes first in each access and needs no
 * lock, because the size does not change after construction.
 */
#include "sim/powerc/PowerControllerMemory.h"

#include "devices/local/PowerControllerFrames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::sim::powerc
{

using orv::velmora::system::swdownload::device::PowerControllerFrames;

namespace
{
// Uses errno, so it has to be called right after the call that failed.
std::runtime_error fileError(const std::string& what, const std::string& path)
{
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// The folder of a fresh unit root's memory file may not exist yet.
int openMemoryFile(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    // A bare file name has no parent folder to create. Errors from creating the folder are ignored
    // because open() then fails and is reported.
    if (!folder.empty())
    {
        std::filesystem::create_directories(folder, ignored);
    }
    // O_NOFOLLOW makes open() fail when the path itself is a symbolic link.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}
} // namespace

PowerControllerMemory::PowerControllerMemory(const std::string& path)
    : m_Bytes(PowerControllerFrames::IMAGE_SIZE, 0xFF), m_File(openMemoryFile(path))
{
    struct stat info = {};
    if (m_File.get() < 0 || ::fstat(m_File.get(), &info) != 0)
    {
        throw fileError("cannot open the memory file", path);
    }
    // A file just created has size 0 and receives the erased image, all 0xFF.
    if (info.st_size == 0)
    {
        store(0, PowerControllerFrames::IMAGE_SIZE);
        return;
    }
    // The size is compared before reading, and a short read counts as a wrong image too.
    if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(m_Bytes.size()) ||
        ::pread(m_File.get(), m_Bytes.data(), m_Bytes.size(), 0) != static_cast<ssize_t>(m_Bytes.size()))
    {
        throw std::runtime_error("the memory file " + path + " is not a 64 KiB image");
    }
}

std::vector<uint8_t> PowerControllerMemory::read(uint32_t address, uint32_t length) const
{
    check(address, length);
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::vector<uint8_t>(m_Bytes.begin() + address, m_Bytes.begin() + address + length);
}

void PowerControllerMemory::erase(uint32_t address, uint32_t length)
{
    check(address, length);
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::fill_n(m_Bytes.begin() + address, length, 0xFF);
    store(address, length);
}

void PowerControllerMemory::program(uint32_t address, const std::vector<uint8_t>& bytes)
{
    check(address, bytes.size());
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // Programming can only turn ones into zeros: 0xFF with 0x3C gives 0x3C, and 0xC3 on top of
        // that gives 0x00.
        m_Bytes[address + i] &= bytes[i];
    }
    store(address, static_cast<uint32_t>(bytes.size()));
}

void PowerControllerMemory::check(uint32_t address, uint64_t length) const
{
    // Subtracting after the first test cannot wrap, whereas a 32-bit sum could. Address 0xFF00
    // leaves 0x100 bytes, so a length of 0x200 is refused.
    if (address > m_Bytes.size() || length > m_Bytes.size() - address)
    {
        throw std::out_of_range("access beyond the controller's memory");
    }
}

// Outside the constructor the caller must hold m_Mutex and have checked the range. Writing fewer
// bytes than asked counts as a failure.
void PowerControllerMemory::store(uint32_t address, uint32_t length)
{
    if (::pwrite(m_File.get(), m_Bytes.data() + address, length, address) != static_cast<ssize_t>(length))
    {
        throw std::runtime_error(std::string("cannot write the memory file: ") + std::strerror(errno));
    }
}

} // namespace orv::sim::powerc
