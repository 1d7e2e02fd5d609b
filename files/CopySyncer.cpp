/*
 * Flushes a growing file in the background, one sync at a time, with the writer and a worker
 * thread sharing counters and flags under one lock. written raises the byte count and wakes run,
 * which syncs with the lock released and then waits again. finish asks for a last round, joins the
 * thread and returns the first error kept.
 */
#include "files/CopySyncer.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::os::FileDescriptor;

namespace
{
int syncData(int fd, uint64_t)
{
    return ::fdatasync(fd) == 0 ? 0 : errno;
}
} // namespace

CopySyncer::CopySyncer(std::shared_ptr<const FileDescriptor> pFile) : CopySyncer(std::move(pFile), &syncData)
{
}

CopySyncer::CopySyncer(std::shared_ptr<const FileDescriptor> pFile, Sync sync)
    : m_pFile(std::move(pFile)), m_Sync(std::move(sync))
{
}

CopySyncer::~CopySyncer()
{
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        m_Stopping = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable())
    {
        m_Thread.join();
    }
}

void CopySyncer::written(uint64_t bytes)
{
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        m_Written = bytes;
        // Unsigned, so bytes must not fall below m_Synced. With m_Synced at 4194304, 8388607
        // returns here and 8388608 goes on to wake the thread.
        if (m_Written - m_Synced < STEP)
        {
            return;
        }
        // A thread that ended on an error stays joinable until joined, so no second one is
        // started.
        if (!m_Thread.joinable())
        {
            try
            {
                m_Thread = std::thread(&CopySyncer::run, this);
            }
            catch (const std::system_error&)
            {
                return; // no thread to be had: finish syncs it all
            }
        }
    }
    m_Changed.notify_all();
}

int CopySyncer::finish()
{
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        m_Finishing = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable())
    {
        m_Thread.join();
    }
    // The thread's last sync began once finish was asked, after every byte told of; without a
    // thread there was none.
    const std::lock_guard<std::mutex> lock(m_Lock);
    // A second finish finds m_Stopping set and just returns the stored result.
    if (m_Error == 0 && m_Synced < m_Written && !m_Stopping)
    {
        m_Synced = m_Written;
        m_Error = m_Sync(m_pFile->get(), m_Synced);
    }
    m_Stopping = true;
    return m_Error;
}

void CopySyncer::run()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;)
    {
        m_Changed.wait(lock, [this] { return m_Stopping || m_Finishing || m_Written - m_Synced >= STEP; });
        if (m_Stopping || m_Error != 0)
        {
            return;
        }
        // Read before the lock is released: a finish arriving during the sync leaves this false,
        // so the loop goes round again for bytes that sync may have missed.
        const bool last = m_Finishing;
        if (last && m_Synced == m_Written)
        {
            return; // the last sync began after the last byte already
        }
        m_Synced = m_Written;
        const uint64_t bytes = m_Synced;
        lock.unlock();
        const int error = m_Sync(m_pFile->get(), bytes);
        lock.lock();
        if (m_Error == 0)
        {
            m_Error = error;
        }
        if (last)
        {
            return;
        }
    }
}

} // namespace orv::velmora::system::swdownload::utils
