#include "devices/most/MostFileHandler.h"

#include "devices/most/api/MostDataBlock.h"
#include "files/LinkFreePath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orv::velmora::system::swdownload::device::most
{

MostFileHandler::MostFileHandler()
    : m_Logger("orv.system.zuru.device.most.mfh"), m_FilesMutex(), m_Files(), m_LastHandle(0)
{
}

MostFileHandler::~MostFileHandler()
{
    closeAll();
}

void MostFileHandler::addServedFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_ServedMutex);
    ++m_Served[path];
}

void MostFileHandler::removeServedFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_ServedMutex);
    const auto found = m_Served.find(path);
    if (found != m_Served.end() && --found->second == 0)
    {
        m_Served.erase(found);
    }
}

bool MostFileHandler::open(const std::string& path, uint16_t& handle, uint32_t& size)
{
    handle = 0;
    size = 0;
    {
        std::lock_guard<std::mutex> lock(m_ServedMutex);
        if (m_Served.count(path) == 0)
        {
            m_Logger << 5 << "File could not be opened '" << path << "'"
                     << " (error code " << EACCES << "): not a file of the running update";
            return false;
        }
    }
    // Through the reader of medium files: a regular file reached without a link, never a
    // folder, pipe or device node. The status comes from the descriptor that was opened.
    const int descriptor = utils::LinkFreePath::openForReading(path);
    if (descriptor < 0)
    {
        const int error = errno;
        m_Logger << 5 << "File could not be opened '" << path << "'"
                 << " (error code " << error << "): " << utils::LinkFreePath::refusal(path, error);
        return false;
    }
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0)
    {
        const int error = errno;
        m_Logger << 5 << "File size could not be determined for file '" << path << "'"
                 << " (error code " << error << ")";
        ::close(descriptor);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_FilesMutex);
    ++m_LastHandle;
    const auto existing = m_Files.find(m_LastHandle);
    if (existing != m_Files.end())
    {
        // The counter wrapped onto a file still open: that one cannot be reached any more.
        m_Logger << 4 << "MOST file handle " << m_LastHandle << " taken over from a file still open";
        ::close(existing->second.descriptor);
    }
    m_Files[m_LastHandle] = OpenFile{descriptor, static_cast<uint64_t>(status.st_size)};
    size = static_cast<uint32_t>(status.st_size);
    handle = m_LastHandle;
    m_Logger << 1 << "Opened file '" << path << "', size: " << size << " with MOST file handle " << handle;
    return true;
}

bool MostFileHandler::read(uint16_t handle, uint32_t offset, uint32_t length, MostDataBlock& block)
{
    std::lock_guard<std::mutex> lock(m_FilesMutex);
    const auto found = m_Files.find(handle);
    if (found == m_Files.end())
    {
        m_Logger << 5 << "Cannot read from file that is not open! (MOST file handle " << handle << ")";
        return false;
    }
    if (!block.allocate(length))
    {
        m_Logger << 5 << "Failed to allocate data buffer!";
        return false;
    }
    const uint64_t fileSize = found->second.size;
    const uint64_t available = offset < fileSize ? fileSize - offset : 0;
    const size_t wanted = static_cast<size_t>(length < available ? length : available);
    size_t done = 0;
    while (done < wanted)
    {
        const ssize_t count = ::pread(found->second.descriptor, block.getData() + done, wanted - done,
                                      static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            const int error = errno;
            block.setValidLength(0);
            m_Logger << 5 << "Failed to read from file with MOST file handle " << handle << " at offset "
                     << offset << " (error code " << error << ")";
            return false;
        }
        if (count == 0)
        {
            break;
        }
        done += static_cast<size_t>(count);
    }
    m_Logger << 1 << "Read " << length << " bytes from file with MOST file handle " << handle;
    block.setValidLength(static_cast<uint32_t>(done));
    return true;
}

bool MostFileHandler::close(uint16_t handle)
{
    int descriptor = -1;
    {
        std::lock_guard<std::mutex> lock(m_FilesMutex);
        const auto found = m_Files.find(handle);
        if (found == m_Files.end())
        {
            m_Logger << 4 << "The file requested to be closed is not open! MOST file handle " << handle;
            return false;
        }
        descriptor = found->second.descriptor;
        m_Files.erase(found);
    }
    if (::close(descriptor) != 0)
    {
        m_Logger << 4 << "Failed to close the file with MOST file handle " << handle << " (error code "
                 << errno << ")";
        return false;
    }
    m_Logger << 1 << "Closed file with MOST file handle " << handle;
    return true;
}

bool MostFileHandler::closeAll()
{
    std::vector<uint16_t> handles;
    {
        std::lock_guard<std::mutex> lock(m_FilesMutex);
        handles.reserve(m_Files.size());
        for (const auto& entry : m_Files)
        {
            handles.push_back(entry.first);
        }
    }
    bool allClosed = true;
    for (const uint16_t handle : handles)
    {
        allClosed = close(handle) && allClosed;
    }
    return allClosed;
}

} // namespace orv::velmora::system::swdownload::device::most
