#ifndef KARVEX_FILES_COPYCHECKER_H
#define KARVEX_FILES_COPYCHECKER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace orv::common::os
{
class FileDescriptor;
}

namespace orv::velmora::system::swdownload::checksum
{
class CheckSumData;
}

namespace orv::velmora::system::swdownload::utils
{

/**
 * Checks copies on a thread of its own (or a few side by side) while the caller copies on: the
 * kernel copies a file in a fraction of what hashing it takes, and the disk writes it back
 * meanwhile. A window of a copy
 * handed over (add) is read back through a descriptor of the file that was written and checked as
 * its record says; a file gets its mode once its last window passed. One that does not pass is
 * logged as an inline check logs it, and no window after it is read once it failed. Nothing of a
 * copy may be used or put in place before finish said true. At most a few windows wait (each a
 * shared descriptor and its file's shared record), so memory does not grow with the file or the
 * folder. Where they are all waiting (the thread gets too little of a processor: other programs
 * keep the machine busy), the caller checks the oldest one itself instead of waiting, and so does
 * finish with what waits: the caller never sleeps while there is work, so a busy machine costs the
 * copy no more than checking each window inline. Nor does the caller wait for the thread's lock:
 * where the thread holds it (or was put off a processor holding it), the window stays with the
 * caller until the lock is free at its next window, and where a few stay so, the caller checks the
 * oldest of them itself. On a busy machine each sleep costs the caller a wait for a processor, so
 * it sleeps only in finish. The thread, once it checked all that waited, sleeps until a few windows
 * or a large one wait: each wake may put it on the caller's processor, off which it pushes the
 * caller, so small files wake it a few at a time. The threads start with the first window handed
 * over and end with this object, which drops what it has not checked yet. add and finish come from
 * one thread, the caller's.
 */
class CopyChecker
{
public:
    /// threads check side by side (at least one): more keep up with the copy of a large file, one
    /// takes fewer of a busy machine's processors from the caller.
    explicit CopyChecker(std::size_t threads = 1);
    ~CopyChecker();
    CopyChecker(const CopyChecker&) = delete;
    CopyChecker& operator=(const CopyChecker&) = delete;

    /// Hands over count bytes at offset (whole blocks of record, or its file's end) of the copy of src
    /// written to dst, open at file, to be checked as record says; the last of a file (last) gives the
    /// file its mode once it passed. A file's windows are handed over in their order. Where windows
    /// wait already, the caller checks the oldest first.
    void add(const std::shared_ptr<orv::common::os::FileDescriptor>& pFile,
             const std::shared_ptr<const checksum::CheckSumData>& pRecord, uint64_t offset, uint64_t count,
             bool last, mode_t mode, const std::string& src, const std::string& dst);
    /// Whether a copy handed over failed its check so far: the caller need copy no further.
    bool failed() const { return m_Failed.load(); }
    /// Checks what waits, then waits until the thread checked what it took; true when each window
    /// passed. Where one did not, pFailedSrc and pFailedDst (when given) are told the copy that failed
    /// first in the order handed over.
    bool finish(std::string* pFailedSrc = nullptr, std::string* pFailedDst = nullptr);

private:
    struct Check;
    void run();
    // Reads back and checks one window (on whichever thread took it); a failure is logged and kept.
    void checkOne(Check& check, std::vector<uint8_t>& buffer);
    // Moves the windows the caller holds to the thread where its lock is free at once, and checks
    // the oldest window itself where too many wait. Never waits for the lock.
    void handOver();
    // Whether what waits is worth waking the thread for (under m_Lock).
    bool worthWaking() const;

    static constexpr std::size_t MAX_WAITING = 16;  // windows waiting for the thread
    static constexpr std::size_t WAKE_AT = 8;       // windows waiting that wake it
    static constexpr uint64_t WAKE_BYTES = 1048576; // bytes waiting that wake it
    static constexpr std::size_t MAX_HELD = 4;      // windows the caller holds while the lock is taken
    std::atomic<bool> m_Failed{false};              // a check failed, on either thread; read by the caller
    // The caller's own: windows not yet handed to the thread (its lock was taken), oldest first.
    std::deque<std::unique_ptr<Check>> m_Held;
    uint64_t m_Handed = 0;             // windows handed over so far: the next one's place in their order
    const std::size_t m_ThreadCount;   // threads asked for
    bool m_Started = false;            // the threads were started (the caller's own)
    std::mutex m_Lock;                 // guards the members below up to m_Threads
    std::condition_variable m_Changed; // a copy was handed over or checked, or the end was asked
    std::deque<std::unique_ptr<Check>> m_Waiting;
    uint64_t m_WaitingBytes = 0; // of the windows in m_Waiting
    std::size_t m_Checking = 0;  // threads holding a copy they took from m_Waiting
    std::size_t m_Asleep = 0;    // threads waiting for m_Changed
    bool m_Finishing = false;    // finish was asked: every window waiting is worth a wake
    bool m_Stopping = false;
    uint64_t m_FailedAt = 0; // the place of the first window that failed, while m_Failed
    std::string m_FailedSrc; // its copy
    std::string m_FailedDst;
    // Started by the first add; they read and check, never write but the mode.
    std::vector<std::thread> m_Threads;
    std::vector<uint8_t> m_CallerBuffer; // the caller's piece, when it checks a window itself
};

} // namespace orv::velmora::system::swdownload::utils

#endif
