/*
 * Passes write-back requests from the writing thread to one worker through a short queue guarded
 * by m_Lock. start queues a request, run takes the front one and calls m_Start with the lock
 * dropped, and release takes a descriptor's requests back out. Both run and release wait on
 * m_Changed, so each checks its own condition again on waking.
 */
#include "files/WriteBackStarter.h"

#include "files/FileSystemImpl.h"

#include <system_error>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

WriteBackStarter::WriteBackStarter() : WriteBackStarter(&FileSystemImpl::startWriteBack) {}

WriteBackStarter::WriteBackStarter(Start start) : m_Start(std::move(start)) {}

WriteBackStarter::~WriteBackStarter()
{
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        m_Stopping = true;
        m_Waiting.clear(); // their descriptors were released, or are the caller's to close
    }
    m_Changed.notify_all();
    if (m_Thread.joinable())
    {
        // Joined with m_Lock free, since run must take it again after a start before it can see
        // m_Stopping.
        m_Thread.join();
    }
}

void WriteBackStarter::start(int fd, uint64_t offset, uint64_t count)
{
    bool inline_ = false;
    Request oldest{-1, 0, 0};
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Thread.joinable())
        {
            try
            {
                // A failed launch leaves m_Thread not joinable, so the next request tries again.
                m_Thread = std::thread(&WriteBackStarter::run, this);
            }
            catch (const std::system_error&)
            {
                inline_ = true; // no thread to be had: the caller starts its bytes itself
            }
        }
        if (!inline_)
        {
            // With four waiting, a fifth takes the front one off, so the queue never grows past
            // MAX_WAITING.
            if (m_Waiting.size() >= MAX_WAITING)
            {
                oldest = m_Waiting.front();
                m_Waiting.pop_front();
            }
            m_Waiting.push_back(Request{fd, offset, count});
        }
    }
    if (inline_)
    {
        m_Start(fd, offset, count);
        return;
    }
    m_Changed.notify_all();
    if (oldest.m_Fd >= 0)
    {
        m_Start(oldest.m_Fd, oldest.m_Offset, oldest.m_Count);
    }
}

void WriteBackStarter::release(int fd)
{
    std::vector<Request> own;
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        for (auto i = m_Waiting.begin(); i != m_Waiting.end();)
        {
            if (i->m_Fd == fd)
            {
                own.push_back(*i);
                i = m_Waiting.erase(i);
            }
            else
            {
                ++i;
            }
        }
        // A start of another descriptor does not hold this up.
        m_Changed.wait(lock, [this, fd] { return m_Running != fd; });
    }
    for (const Request& request : own)
    {
        m_Start(request.m_Fd, request.m_Offset, request.m_Count);
    }
}

void WriteBackStarter::run()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;)
    {
        m_Changed.wait(lock, [this] { return m_Stopping || !m_Waiting.empty(); });
        if (m_Stopping)
        {
            return;
        }
        const Request request = m_Waiting.front();
        m_Waiting.pop_front();
        // Set under the same lock as the pop, so release finds a request either in m_Waiting or
        // here, never in neither.
        m_Running = request.m_Fd;
        lock.unlock();
        try
        {
            m_Start(request.m_Fd, request.m_Offset, request.m_Count);
        }
        catch (...)
        {
            // A start is a hint: the sync that follows writes the bytes all the same.
        }
        lock.lock();
        m_Running = -1;
        m_Changed.notify_all();
    }
}

} // namespace orv::velmora::system::swdownload::utils
