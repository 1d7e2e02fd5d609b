#ifndef KARVEX_DEVICES_MOST_MOSTFILEHANDLER_H
#define KARVEX_DEVICES_MOST_MOSTFILEHANDLER_H

#include "files/checksum/CheckSumData.h"
#include "platform/common/logging/Logger.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device::most
{

class MostDataBlock;
class MostServedFile;

/**
 * The files MOST devices download, each under a short MOST file handle that travels in the
 * protocol. Only files of the running update are served: a device names the file it wants,
 * so a path is opened only while an update has announced it (addServedFile) with its check
 * record. What a device gets of a file is what passed that record's check: the file is opened
 * once, checked whole through that descriptor before its first handle is handed out, and every
 * window of it read later is checked again as it loads (whatever the check type but skip, as
 * nothing reads back what a device wrote); the size a device is told and every read stay
 * inside the record's size. Files of any size are served from windows of whole checksum blocks
 * (MostServedFile), reads of any length at any position alike.
 * What this holds does not grow with the opens: the handles of one path and record share one
 * served file, its descriptor and its windows, which close with the last of them; a device
 * that opens a file again gets a new handle to the bytes already checked. Handles reading the
 * file at different places keep windows of their own, within the served file's bound of bytes,
 * so devices downloading one file side by side do not reload it at every block; past that
 * bound a handle reads and checks just the blocks it asks for. The open files are
 * the MOST thread's, closed by the manager's destructor once that thread has ended; they have
 * a lock all the same, so a close never meets a read half done. The served paths are announced
 * from the update threads and have their own lock.
 */
class MostFileHandler
{
public:
    MostFileHandler();
    virtual ~MostFileHandler();
    MostFileHandler(const MostFileHandler&) = delete;
    MostFileHandler& operator=(const MostFileHandler&) = delete;

    /// Announces a file of a running update with its check record; each announcement is
    /// withdrawn once, with the same record.
    void addServedFile(const std::string& path, const checksum::CheckSumData& record);
    void removeServedFile(const std::string& path, const checksum::CheckSumData& record);

    /// Opens a served regular file read-only (never through a link) and checks it against
    /// its record; the size is the record's. Handle and size are 0 unless it returns true.
    bool open(const std::string& path, uint16_t& handle, uint32_t& size);
    /// Reads up to length bytes at offset into the block; its valid length is what was read.
    /// False when the bytes no longer match their record.
    bool read(uint16_t handle, uint32_t offset, uint32_t length, MostDataBlock& block);
    bool close(uint16_t handle);
    /// True when every open file closed.
    bool closeAll();

    /// The files held open for the handles, the windows they hold and the bytes of these, the
    /// windows they loaded and all the bytes they read from the files (for tests).
    std::size_t servedFileCount();
    std::size_t windowCount();
    uint64_t windowBytes();
    std::size_t windowLoads();
    uint64_t bytesLoaded();

private:
    using Served = std::shared_ptr<MostServedFile>;
    /// A file held open with the number of handles that share it.
    struct Shared
    {
        std::string path;
        Served file;
        std::size_t handles;
    };

    /// The record the running update announced the path with; false when none or when
    /// announcements disagree.
    bool findRecord(const std::string& path, checksum::CheckSumData& record);
    /// The file of path and record that handles share now, or none. Under m_FilesMutex.
    Served findShared(const std::string& path, const checksum::CheckSumData& record);
    /// Gives file the next handle; what a wrapped counter takes over is released into
    /// released, to be dropped outside the lock. Under m_FilesMutex.
    uint16_t issueHandle(const Served& file, Served& released);
    /// Drops one handle's share of file; the file itself when that was the last. Under m_FilesMutex.
    Served release(const Served& file);
    /// The sum of count over the served files.
    template <typename Count> Count sumOverFiles(Count (MostServedFile::*count)() const);

    orv::common::logging::Logger m_Logger;
    // Guards m_Files, m_Shared, m_LastHandle and the windows of every served file: reads
    // through different handles of one file run one at a time.
    std::mutex m_FilesMutex;
    std::map<uint16_t, Served> m_Files; // the served file of each handle
    std::vector<Shared> m_Shared;       // one per path and record open
    uint16_t m_LastHandle;
    std::mutex m_ServedMutex; // guards m_Served
    std::map<std::string, std::vector<checksum::CheckSumData>>
        m_Served; // path -> one record per announcement
};

} // namespace orv::velmora::system::swdownload::device::most

#endif
