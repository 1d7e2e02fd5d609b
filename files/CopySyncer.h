#ifndef KARVEX_FILES_COPYSYNCER_H
#define KARVEX_FILES_COPYSYNCER_H

#include "platform/common/os/FileDescriptor.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orv::velmora::system::swdownload::utils
{

/**
 * Syncs a new file's data on a thread of its own while the file is still being written, so that
 * the disk works on the first bytes while the next are written and checked: a disk that keeps
 * writes in a cache of its own writes them out only when asked to flush, and a sync asked only
 * once the whole file is written leaves it idle until then. A sync runs once a step of new bytes
 * was written since the last one began, and once more in finish for the rest.
 *
 * The file's descriptor is shared with the caller, so it stays open while a sync uses it.
 * written and finish come from the one thread that writes; the thread starts with the first step
 * and ends in finish, or with this object, which then drops what was not synced (nothing waits
 * for that).
 */
class CopySyncer
{
public:
    /// What a sync does, once bytes were written: 0 or the errno of a failure (fdatasync by default).
    using Sync = std::function<int(int fd, uint64_t bytes)>;
    /// The bytes written since the last sync began that start the next one.
    static constexpr uint64_t STEP = 4194304;

    explicit CopySyncer(std::shared_ptr<const orv::common::os::FileDescriptor> pFile);
    CopySyncer(std::shared_ptr<const orv::common::os::FileDescriptor> pFile, Sync sync);
    ~CopySyncer();
    CopySyncer(const CopySyncer&) = delete;
    CopySyncer& operator=(const CopySyncer&) = delete;

    /// The file holds bytes bytes now (they only grow).
    void written(uint64_t bytes);
    /// Syncs what was written since the last sync began and waits for it and for the thread:
    /// 0 once every byte told of is on the disk, else the errno of the first sync that failed.
    int finish();

private:
    void run();

    const std::shared_ptr<const orv::common::os::FileDescriptor> m_pFile;
    const Sync m_Sync;
    std::mutex m_Lock;                 // guards the members below up to m_Thread
    std::condition_variable m_Changed; // a step was written, or the end was asked
    uint64_t m_Written = 0;            // what the caller told
    uint64_t m_Synced = 0;             // what the last sync began with
    int m_Error = 0;                   // of the first sync that failed
    bool m_Finishing = false;          // finish asked: a last sync, then the end
    bool m_Stopping = false;           // the end without one
    std::thread m_Thread;              // started by the first step
};

} // namespace orv::velmora::system::swdownload::utils

#endif
