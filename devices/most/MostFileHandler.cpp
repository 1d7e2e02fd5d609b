/*
 * Gives MOST devices numbered read access to announced files. open looks up the announced check
 * record, finds or creates the shared MostServedFile for it and issues a handle, which read and
 * close then use. m_Shared counts the handles of a file, and the last one to go takes the file
 * with it. The two mutexes are not held together: findRecord gives up m_ServedMutex before open
 * takes m_FilesMutex.
 */
#include "devices/most/MostFileHandler.h"

#include "devices/most/MostServedFile.h"
#include "devices/most/api/MostDataBlock.h"
#include "files/LinkFreePath.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <utility>

namespace orv::velmora::system::swdownload::device::most
{

MostFileHandler::MostFileHandler()
    : m_Logger("orv.system.zuru.device.most.mfh"), m_FilesMutex(), m_Files(), m_Shared(), m_LastHandle(0)
{
}

MostFileHandler::~MostFileHandler()
{
    closeAll();
}

void MostFileHandler::addServedFile(const std::string& path, const checksum::CheckSumData& record)
{
    std::lock_guard<std::mutex> lock(m_ServedMutex);
    // Equal records are kept side by side, so a file announced twice stays available until it has
    // been withdrawn twice.
    m_Served[path].push_back(record);
}

void MostFileHandler::removeServedFile(const std::string& path, const checksum::CheckSumData& record)
{
    std::lock_guard<std::mutex> lock(m_ServedMutex);
    const auto found = m_Served.find(path);
    if (found == m_Served.end())
    {
        return;
    }
    std::vector<checksum::CheckSumData>& records = found->second;
    const auto announced = std::find(records.begin(), records.end(), record);
    // Removes a single matching announcement; a withdrawal that matches none changes nothing.
    if (announced != records.end())
    {
        records.erase(announced);
    }
    if (records.empty())
    {
        m_Served.erase(found);
    }
}

bool MostFileHandler::findRecord(const std::string& path, checksum::CheckSumData& record)
{
    std::lock_guard<std::mutex> lock(m_ServedMutex);
    const auto found = m_Served.find(path);
    if (found == m_Served.end() || found->second.empty())
    {
        m_Logger << 5 << "File could not be opened '" << path << "'"
                 << " (error code " << EACCES << "): not a file of the running update";
        return false;
    }
    const std::vector<checksum::CheckSumData>& records = found->second;
    // Comparing with the first record is enough to show that they all agree. Two equal records
    // serve the file; two different ones block it until one is withdrawn.
    if (std::any_of(records.begin(), records.end(),
                    [&](const checksum::CheckSumData& other) { return other != records.front(); }))
    {
        // Which bytes would be the right ones is not for a device to choose.
        m_Logger << 5 << "File could not be opened '" << path << "'"
                 << " (error code " << EACCES << "): announced with differing check records";
        return false;
    }
    // Copied out because the lock ends on return; a withdrawal after this point does not stop the
    // open in progress.
    record = records.front();
    return true;
}

bool MostFileHandler::open(const std::string& path, uint16_t& handle, uint32_t& size)
{
    handle = 0;
    size = 0;
    checksum::CheckSumData record;
    if (!findRecord(path, record))
    {
        return false;
    }
    // Guards the narrowing cast at the end: 4294967295 bytes still fit, one more is refused.
    if (record.getFileSize() > std::numeric_limits<uint32_t>::max())
    {
        m_Logger << 5 << "File could not be opened '" << path << "': its size " << record.getFileSize()
                 << " does not fit a MOST file size";
        return false;
    }
    Served file;
    // Declared outside the locked blocks, so a file taken over from a wrapped handle is destroyed
    // after the mutex is free.
    Served released;
    {
        std::lock_guard<std::mutex> lock(m_FilesMutex);
        file = findShared(path, record);
        if (file)
        {
            handle = issueHandle(file, released);
        }
    }
    // Opening and checking a new file run without m_FilesMutex, so reads through other handles go
    // on meanwhile.
    if (!file)
    {
        // Through the reader of medium files: a regular file reached without a link, never a
        // folder, pipe or device node.
        const int descriptor = utils::LinkFreePath::openForReading(path);
        if (descriptor < 0)
        {
            // Saved at once, as the logging that follows may change errno.
            const int error = errno;
            m_Logger << 5 << "File could not be opened '" << path << "'"
                     << " (error code " << error << "): " << utils::LinkFreePath::refusal(path, error);
            return false;
        }
        // Checked whole now, through this descriptor, and each window again as it is served.
        Served opened;
        try
        {
            // An exception from here becomes a refused open; no handle has been issued and
            // m_Shared is untouched.
            opened = std::make_shared<MostServedFile>(descriptor, record);
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "File could not be opened '" << path << "': " << e.what();
            return false;
        }
        std::lock_guard<std::mutex> lock(m_FilesMutex);
        // Another open of the same file may have come first: one is kept.
        file = findShared(path, record);
        // If another thread was first, its file is used and the one opened here is dropped on
        // return, after the lock.
        if (!file)
        {
            file = opened;
            // The count starts at 0 because issueHandle adds the first handle.
            m_Shared.push_back({path, file, 0});
        }
        handle = issueHandle(file, released);
    }
    size = static_cast<uint32_t>(record.getFileSize());
    m_Logger << 1 << "Opened file '" << path << "', size: " << size << " with MOST file handle " << handle;
    return true;
}

MostFileHandler::Served MostFileHandler::findShared(const std::string& path,
                                                    const checksum::CheckSumData& record)
{
    // The record is part of the key: a path announced anew with another record gets its own entry,
    // while older handles keep the file they were given.
    const auto found = std::find_if(m_Shared.begin(), m_Shared.end(),
                                    [&](const Shared& shared)
                                    { return shared.path == path && shared.file->getRecord() == record; });
    return found == m_Shared.end() ? Served() : found->file;
}

uint16_t MostFileHandler::issueHandle(const Served& file, Served& released)
{
    // Counted before a wrapped handle is released, which may be this file's only other one.
    for (Shared& shared : m_Shared)
    {
        if (shared.file == file)
        {
            // If handle 7 is a file's only one and the counter wraps onto 7 for that same file,
            // the count goes from 1 to 2 here and back to 1 in release, so the file stays shared.
            ++shared.handles;
        }
    }
    // The first handle is 1; after 65535 the counter continues with 0.
    ++m_LastHandle;
    // Creates an empty entry for an unused handle, which is how a free number is told from one
    // still open.
    Served& entry = m_Files[m_LastHandle];
    if (entry)
    {
        // The counter wrapped onto a file still open: that handle cannot be reached any more.
        m_Logger << 4 << "MOST file handle " << m_LastHandle << " taken over from a file still open";
        entry->forget(m_LastHandle);
        released = release(entry);
    }
    entry = file;
    return m_LastHandle;
}

MostFileHandler::Served MostFileHandler::release(const Served& file)
{
    const auto shared = std::find_if(m_Shared.begin(), m_Shared.end(),
                                     [&](const Shared& other) { return other.file == file; });
    // The count is lowered within this condition; while handles remain, the caller gets an empty
    // pointer.
    if (shared == m_Shared.end() || --shared->handles > 0)
    {
        return Served();
    }
    // Moved out before the erase, so the caller holds the reference and decides when the file is
    // destroyed.
    Served last = std::move(shared->file);
    m_Shared.erase(shared);
    return last;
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
    uint64_t count = 0;
    try
    {
        count = found->second->read(handle, offset, block.getData(), length);
    }
    catch (const std::exception& e)
    {
        // The block is already allocated, so its length is reset to keep partly filled data from
        // being taken as valid.
        block.setValidLength(0);
        m_Logger << 5 << "Failed to read from file with MOST file handle " << handle << " at offset "
                 << offset << " (" << e.what() << ")";
        return false;
    }
    m_Logger << 1 << "Read " << length << " bytes from file with MOST file handle " << handle;
    // The count read becomes the valid length, not the length asked for: 100 bytes read of 200
    // leave 100 valid.
    block.setValidLength(static_cast<uint32_t>(count));
    return true;
}

bool MostFileHandler::close(uint16_t handle)
{
    Served last;
    {
        std::lock_guard<std::mutex> lock(m_FilesMutex);
        const auto found = m_Files.find(handle);
        if (found == m_Files.end())
        {
            m_Logger << 4 << "The file requested to be closed is not open! MOST file handle " << handle;
            return false;
        }
        found->second->forget(handle);
        // Has to precede the erase, which destroys the pointer that release looks up.
        last = release(found->second);
        m_Files.erase(found);
    }
    // With the last handle of its file, the descriptor and the windows go here, outside the lock.
    last.reset();
    m_Logger << 1 << "Closed file with MOST file handle " << handle;
    return true;
}

bool MostFileHandler::closeAll()
{
    std::vector<uint16_t> handles;
    {
        // The handles are copied first because close locks the same non-recursive mutex and erases
        // from the map being walked.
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
        // close stands on the left so that an earlier failure does not skip the remaining handles.
        allClosed = close(handle) && allClosed;
    }
    return allClosed;
}

std::size_t MostFileHandler::servedFileCount()
{
    std::lock_guard<std::mutex> lock(m_FilesMutex);
    // Counts files, not handles: three handles on one file give 1.
    return m_Shared.size();
}

// The counters are read under m_FilesMutex, which also guards the windows they describe.
template <typename Count> Count MostFileHandler::sumOverFiles(Count (MostServedFile::*count)() const)
{
    std::lock_guard<std::mutex> lock(m_FilesMutex);
    Count sum = 0;
    for (const Shared& shared : m_Shared)
    {
        sum += (*shared.file.*count)();
    }
    return sum;
}

std::size_t MostFileHandler::windowCount()
{
    return sumOverFiles(&MostServedFile::windowCount);
}

uint64_t MostFileHandler::windowBytes()
{
    return sumOverFiles(&MostServedFile::windowBytes);
}

std::size_t MostFileHandler::windowLoads()
{
    return sumOverFiles(&MostServedFile::windowLoads);
}

// Covers the files open at the moment, so the total falls when a file closes.
uint64_t MostFileHandler::bytesLoaded()
{
    return sumOverFiles(&MostServedFile::bytesLoaded);
}

} // namespace orv::velmora::system::swdownload::device::most
