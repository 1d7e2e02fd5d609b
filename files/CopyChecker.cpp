#include "files/CopyChecker.h"

#include "files/FileSystemImpl.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

using checksum::CheckSumData;
using checksum::CheckSumFileStream;
using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;

namespace
{
// What the checker reads of a copy at a time, whatever its blocks' size.
constexpr uint64_t CHECKER_PIECE = 131072;
} // namespace

struct CopyChecker::Check
{
    std::shared_ptr<FileDescriptor> m_pFile;
    std::shared_ptr<const CheckSumData> m_pRecord; // shared by a file's windows
    uint64_t m_Offset;
    uint64_t m_Count;
    bool m_Last;
    mode_t m_Mode;
    std::string m_Src;
    std::string m_Dst;
    uint64_t m_Place; // in the order handed over
};

CopyChecker::CopyChecker(std::size_t threads) : m_ThreadCount(std::max<std::size_t>(threads, 1)) {}

CopyChecker::~CopyChecker()
{
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        m_Stopping = true;
    }
    m_Changed.notify_all();
    for (std::thread& thread : m_Threads)
    {
        thread.join();
    }
}

void CopyChecker::add(const std::shared_ptr<FileDescriptor>& pFile,
                      const std::shared_ptr<const CheckSumData>& pRecord, uint64_t offset, uint64_t count,
                      bool last, mode_t mode, const std::string& src, const std::string& dst)
{
    if (!m_Started)
    {
        m_Started = true;
        const std::lock_guard<std::mutex> lock(m_Lock);
        try
        {
            while (m_Threads.size() < m_ThreadCount)
            {
                m_Threads.emplace_back(&CopyChecker::run, this);
            }
        }
        catch (const std::system_error&)
        {
            // Fewer threads to be had: the caller checks what they cannot take, in finish at the latest.
        }
    }
    m_Held.push_back(
        std::make_unique<Check>(Check{pFile, pRecord, offset, count, last, mode, src, dst, m_Handed++}));
    handOver();
}

bool CopyChecker::worthWaking() const
{
    return !m_Waiting.empty() && (m_Finishing || m_Waiting.size() >= WAKE_AT || m_WaitingBytes >= WAKE_BYTES);
}

void CopyChecker::handOver()
{
    std::unique_ptr<Check> pOldest;
    bool wake = false;
    {
        const std::unique_lock<std::mutex> lock(m_Lock, std::try_to_lock);
        if (lock.owns_lock())
        {
            // The thread is behind: the caller checks the oldest window rather than wait for it.
            if (m_Waiting.size() + m_Held.size() > MAX_WAITING && !m_Waiting.empty())
            {
                pOldest = std::move(m_Waiting.front());
                m_Waiting.pop_front();
                m_WaitingBytes -= pOldest->m_Count;
            }
            while (!m_Held.empty() && m_Waiting.size() < MAX_WAITING)
            {
                m_WaitingBytes += m_Held.front()->m_Count;
                m_Waiting.push_back(std::move(m_Held.front()));
                m_Held.pop_front();
            }
            wake = m_Asleep > 0 && worthWaking();
        }
    }
    if (!pOldest && m_Held.size() > MAX_HELD)
    {
        pOldest = std::move(m_Held.front()); // the lock is taken: the oldest the caller holds
        m_Held.pop_front();
    }
    if (wake)
    {
        m_Changed.notify_all();
    }
    if (pOldest)
    {
        checkOne(*pOldest, m_CallerBuffer);
    }
}

bool CopyChecker::finish(std::string* pFailedSrc, std::string* pFailedDst)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    while (!m_Held.empty())
    {
        m_WaitingBytes += m_Held.front()->m_Count;
        m_Waiting.push_back(std::move(m_Held.front()));
        m_Held.pop_front();
    }
    m_Finishing = true;
    m_Changed.notify_all();
    // What waits is checked here too, beside the thread, rather than waited for.
    while (!m_Waiting.empty())
    {
        const std::unique_ptr<Check> pCheck = std::move(m_Waiting.front());
        m_Waiting.pop_front();
        m_WaitingBytes -= pCheck->m_Count;
        lock.unlock();
        checkOne(*pCheck, m_CallerBuffer);
        lock.lock();
    }
    m_Changed.wait(lock, [this] { return m_Waiting.empty() && m_Checking == 0; });
    m_Finishing = false;
    if (pFailedSrc != nullptr && pFailedDst != nullptr)
    {
        *pFailedSrc = m_FailedSrc;
        *pFailedDst = m_FailedDst;
    }
    return !m_Failed.load();
}

void CopyChecker::run()
{
    std::vector<uint8_t> buffer; // one piece
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;)
    {
        if (m_Waiting.empty())
        {
            // All checked: asleep until enough waits to be worth a wake, or the end.
            ++m_Asleep;
            m_Changed.wait(lock, [this] { return m_Stopping || worthWaking(); });
            --m_Asleep;
        }
        if (m_Stopping)
        {
            return;
        }
        const std::unique_ptr<Check> pCheck = std::move(m_Waiting.front());
        m_Waiting.pop_front();
        m_WaitingBytes -= pCheck->m_Count;
        ++m_Checking;
        lock.unlock();
        checkOne(*pCheck, buffer);
        lock.lock();
        --m_Checking;
        m_Changed.notify_all();
    }
}

void CopyChecker::checkOne(Check& check, std::vector<uint8_t>& buffer)
{
    // After a failure the rest is never put in place: it need not be read, unless it came before
    // the one that failed, which is then the one to tell.
    if (m_Failed.load())
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        if (m_FailedAt < check.m_Place)
        {
            return;
        }
    }
    try
    {
        const CheckSumData& record = *check.m_pRecord;
        // The copy's bytes are hashed, not kept: each block is read a small piece at a time, so the
        // memory of an update does not grow with its files' or blocks' sizes, and the piece just read
        // is still in the processor's cache as it is hashed.
        if (buffer.size() < CHECKER_PIECE)
        {
            buffer.resize(CHECKER_PIECE);
        }
        CheckSumFileStream written(::fcntl(check.m_pFile->get(), F_DUPFD_CLOEXEC, 0));
        const uint64_t end = check.m_Offset + check.m_Count;
        for (uint64_t offset = check.m_Offset; offset < end;)
        {
            const uint64_t count = written.check(offset, end - offset, record, buffer.data(), buffer.size());
            if (count == 0)
            {
                throw std::runtime_error("FileReadError: the copy ends before its record's size");
            }
            offset += count;
        }
        // The mode of a file whose other window fails matters to nobody: nothing of the copy is used
        // then.
        if (check.m_Last && !m_Failed.load())
        {
            ::fchmod(check.m_pFile->get(), check.m_Mode);
        }
    }
    catch (const std::exception& error)
    {
        Logger logger(FileSystemImpl::LOGGER_NAME);
        logger << 5 << "Could not copy file " << check.m_Src << " to " << check.m_Dst << " - " << error.what()
               << endLine;
        const std::lock_guard<std::mutex> lock(m_Lock);
        // The one told is the first in the order handed over, whichever thread found it.
        if (!m_Failed.load() || check.m_Place < m_FailedAt)
        {
            m_FailedAt = check.m_Place;
            m_FailedSrc = check.m_Src;
            m_FailedDst = check.m_Dst;
        }
        m_Failed.store(true);
    }
}

} // namespace orv::velmora::system::swdownload::utils
