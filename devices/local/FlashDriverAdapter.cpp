#include "devices/local/FlashDriverAdapter.h"

#include "platform/common/logging/Logger.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::device
{

const char* const FlashDriverAdapter::DEFAULT_IMAGE_PATH = "/orv/sim/norflash.img";

namespace
{
std::mutex s_ImagePathMutex; // guards s_ImagePath
std::string s_ImagePath = FlashDriverAdapter::DEFAULT_IMAGE_PATH;
} // namespace

class FlashDriverAdapterImpl
{
public:
    explicit FlashDriverAdapterImpl(const std::string& path);
    ~FlashDriverAdapterImpl();

    uint8_t* m_pBase;
    uint32_t m_Size;

private:
    orv::common::logging::Logger m_Logger;
};

FlashDriverAdapterImpl::FlashDriverAdapterImpl(const std::string& path)
    : m_pBase(nullptr), m_Size(0), m_Logger("orv.system.zuru.device")
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat info = {};
    const bool opened = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
                        static_cast<uint64_t>(info.st_size) <= std::numeric_limits<uint32_t>::max();
    void* base = MAP_FAILED;
    if (opened)
    {
        base = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    const int error = errno;
    if (fd >= 0)
    {
        ::close(fd);
    }
    if (base == MAP_FAILED)
    {
        m_Logger << 5 << "can't map parallel Flash (" << path << "): " << std::strerror(error)
                 << orv::common::logging::endLine;
        throw std::runtime_error("Can't map parallel Flash into memory: mmap_device_memory failed!");
    }
    m_pBase = static_cast<uint8_t*>(base);
    m_Size = static_cast<uint32_t>(info.st_size);
    m_Logger << 2 << "map parallel Flash memory (" << (m_Size >> 20) << ")to " << base
             << orv::common::logging::endLine;
}

FlashDriverAdapterImpl::~FlashDriverAdapterImpl()
{
    ::munmap(m_pBase, m_Size);
}

FlashDriverAdapter::FlashDriverAdapter() : m_pImpl(std::make_unique<FlashDriverAdapterImpl>(getImagePath()))
{
}

FlashDriverAdapter::~FlashDriverAdapter() = default;

uint32_t FlashDriverAdapter::getSize() const
{
    return m_pImpl ? m_pImpl->m_Size : 0;
}

bool FlashDriverAdapter::isInRange(uint32_t offset, uint32_t length) const
{
    return m_pImpl && offset <= m_pImpl->m_Size && length <= m_pImpl->m_Size - offset;
}

bool FlashDriverAdapter::read(uint32_t offset, void* buffer, uint32_t length) const
{
    if (!isInRange(offset, length))
    {
        return false;
    }
    std::memcpy(buffer, m_pImpl->m_pBase + offset, length);
    return true;
}

bool FlashDriverAdapter::program(uint32_t offset, const void* data, uint32_t length)
{
    if (!isInRange(offset, length))
    {
        return false;
    }
    uint8_t* const target = m_pImpl->m_pBase + offset;
    const uint8_t* const bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i)
    {
        if ((bytes[i] & ~target[i]) != 0)
        {
            return false;
        }
    }
    std::memcpy(target, bytes, length);
    return true;
}

bool FlashDriverAdapter::erase(uint32_t offset, uint32_t length)
{
    if (!isInRange(offset, length))
    {
        return false;
    }
    std::memset(m_pImpl->m_pBase + offset, 0xff, length);
    return true;
}

void FlashDriverAdapter::setImagePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(s_ImagePathMutex);
    s_ImagePath = path;
}

std::string FlashDriverAdapter::getImagePath()
{
    std::lock_guard<std::mutex> lock(s_ImagePathMutex);
    return s_ImagePath;
}

} // namespace orv::velmora::system::swdownload::device
