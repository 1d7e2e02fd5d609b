#ifndef KARVEX_FILES_WRITEBACKSTARTER_H
#define KARVEX_FILES_WRITEBACKSTARTER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orv::velmora::system::swdownload::utils
{

/**
 * Starts written bytes out to the disk on a thread of its own, so the thread that writes goes on
 * while the kernel allocates their blocks and sends the disk its requests. Starting is a hint
 * only: what must be on the disk is synced as before, whether a start ran or not.
 *
 * The thread uses the caller's descriptor as it is, with no copy of its own, so it never holds a
 * file open: each descriptor is released before it is closed, which starts what still waits for it
 * on the caller's thread and waits for a start the thread is in. Where a few starts wait already
 * (the thread gets too little of a processor), the caller starts the oldest itself rather than
 * wait. start and release come from the one thread that writes; the thread starts with the first
 * request and ends with this object.
 */
class WriteBackStarter
{
public:
    /// What a start does: count bytes of fd from offset on (FileSystemImpl::startWriteBack by default).
    using Start = std::function<void(int fd, uint64_t offset, uint64_t count)>;

    WriteBackStarter();
    explicit WriteBackStarter(Start start);
    ~WriteBackStarter();
    WriteBackStarter(const WriteBackStarter&) = delete;
    WriteBackStarter& operator=(const WriteBackStarter&) = delete;

    /// Asks for count bytes of fd from offset on to be started out to the disk.
    void start(int fd, uint64_t offset, uint64_t count);
    /// Ends every start of fd: those still waiting run here, one the thread is in is waited for.
    /// fd may be closed once it returns.
    void release(int fd);

private:
    struct Request
    {
        int m_Fd;
        uint64_t m_Offset;
        uint64_t m_Count;
    };
    void run();

    static constexpr std::size_t MAX_WAITING = 4;
    const Start m_Start;
    std::mutex m_Lock;                 // guards the members below up to m_Thread
    std::condition_variable m_Changed; // a request came, a start ended, or the end was asked
    std::deque<Request> m_Waiting;
    int m_Running = -1; // the descriptor the thread is starting, -1 when none
    bool m_Stopping = false;
    std::thread m_Thread; // started by the first request
};

} // namespace orv::velmora::system::swdownload::utils

#endif
