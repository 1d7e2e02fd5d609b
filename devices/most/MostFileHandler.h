#ifndef KARVEX_DEVICES_MOST_MOSTFILEHANDLER_H
#define KARVEX_DEVICES_MOST_MOSTFILEHANDLER_H

#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace orv::velmora::system::swdownload::device::most
{

class MostDataBlock;

/**
 * The files MOST devices download, each under a short MOST file handle that travels in the
 * protocol. Only files of the running update are served: a device names the file it wants,
 * so a path is opened only while an update has announced it (addServedFile). A read never
 * goes beyond the size the file had when it was opened. The open files are the MOST
 * thread's, closed by the manager's destructor once that thread has ended; they have a lock
 * all the same, so a close never meets a read half done. The served paths are announced from
 * the update threads and have their own lock.
 */
class MostFileHandler
{
public:
    MostFileHandler();
    virtual ~MostFileHandler();
    MostFileHandler(const MostFileHandler&) = delete;
    MostFileHandler& operator=(const MostFileHandler&) = delete;

    /// Announces a file of a running update; each announcement is withdrawn once.
    void addServedFile(const std::string& path);
    void removeServedFile(const std::string& path);

    /// Opens a served regular file read-only (never through a link); handle and size are 0
    /// unless it returns true.
    bool open(const std::string& path, uint16_t& handle, uint32_t& size);
    /// Reads up to length bytes at offset into the block; its valid length is what was read.
    bool read(uint16_t handle, uint32_t offset, uint32_t length, MostDataBlock& block);
    bool close(uint16_t handle);
    /// True when every open file closed.
    bool closeAll();

private:
    struct OpenFile
    {
        int descriptor;
        uint64_t size; // at the open: reads stay inside it
    };

    orv::common::logging::Logger m_Logger;
    std::mutex m_FilesMutex; // guards m_Files and m_LastHandle
    std::map<uint16_t, OpenFile> m_Files;
    uint16_t m_LastHandle;
    std::mutex m_ServedMutex;                 // guards m_Served
    std::map<std::string, unsigned> m_Served; // path -> announcements
};

} // namespace orv::velmora::system::swdownload::device::most

#endif
