#include "files/CopyChecker.h"

#include "files/FileSystemImpl.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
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
// What the checker reads of a copy at a time, at least one block.
constexpr uint64_t CHECKER_READ = 1048576;
} // namespace

struct CopyChecker::Check
{
    std::shared_ptr<FileDescriptor> m_pFile;
    CheckSumData m_Record;
    uint64_t m_Offset;
    uint64_t m_Count;
    bool m_Last;
    mode_t m_Mode;
    std::string m_Src;
    std::string m_Dst;
};

CopyChecker::CopyChecker() = default;

CopyChecker::~CopyChecker()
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

void CopyChecker::add(const std::shared_ptr<FileDescriptor>& pFile, const CheckSumData& record,
                      uint64_t offset, uint64_t count, bool last, mode_t mode, const std::string& src,
                      const std::string& dst)
{
    auto pCheck = std::make_unique<Check>(Check{pFile, record, offset, count, last, mode, src, dst});
    std::unique_lock<std::mutex> lock(m_Lock);
    if (!m_Thread.joinable())
    {
        m_Thread = std::thread(&CopyChecker::run, this);
    }
    m_Changed.wait(lock, [this] { return m_Waiting.size() < MAX_WAITING; });
    m_Waiting.push_back(std::move(pCheck));
    lock.unlock();
    m_Changed.notify_all();
}

bool CopyChecker::finish(std::string* pFailedSrc, std::string* pFailedDst)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Changed.wait(lock, [this] { return m_Waiting.empty() && !m_Checking; });
    if (pFailedSrc != nullptr && pFailedDst != nullptr)
    {
        *pFailedSrc = m_FailedSrc;
        *pFailedDst = m_FailedDst;
    }
    return !m_Failed.load();
}

void CopyChecker::run()
{
    Logger logger(FileSystemImpl::LOGGER_NAME);
    std::vector<uint8_t> buffer; // one window
    for (;;)
    {
        std::unique_ptr<Check> pCheck;
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            m_Checking = false;
            m_Changed.notify_all();
            m_Changed.wait(lock, [this] { return m_Stopping || !m_Waiting.empty(); });
            if (m_Stopping)
            {
                return;
            }
            pCheck = std::move(m_Waiting.front());
            m_Waiting.pop_front();
            m_Checking = true;
        }
        m_Changed.notify_all();
        // After a failure the rest is never put in place: it need not be read.
        if (m_Failed.load())
        {
            continue;
        }
        try
        {
            const CheckSumData& record = pCheck->m_Record;
            // Whole blocks of about a megabyte at a time: hashing gains nothing from more, and the
            // memory of an update then does not grow with its files' sizes.
            const uint64_t blockSize = record.getCheckSumSize();
            const uint64_t window =
                blockSize == 0
                    ? 0
                    : std::min<uint64_t>(getCheckBufferSize(record),
                                         std::max<uint64_t>(1, CHECKER_READ / blockSize) * blockSize);
            if (buffer.size() < window)
            {
                buffer.resize(window);
            }
            CheckSumFileStream written(::fcntl(pCheck->m_pFile->get(), F_DUPFD_CLOEXEC, 0));
            const uint64_t end = pCheck->m_Offset + pCheck->m_Count;
            for (uint64_t offset = pCheck->m_Offset; offset < end;)
            {
                const uint64_t count =
                    written.readAndCheck(offset, buffer.data(), std::min(window, end - offset), record);
                if (count == 0)
                {
                    throw std::runtime_error("FileReadError: the copy ends before its record's size");
                }
                offset += count;
            }
            // Windows are checked in the order handed over: a file's last one passing, all of it did.
            if (pCheck->m_Last && !m_Failed.load())
            {
                ::fchmod(pCheck->m_pFile->get(), pCheck->m_Mode);
            }
        }
        catch (const std::exception& error)
        {
            logger << 5 << "Could not copy file " << pCheck->m_Src << " to " << pCheck->m_Dst << " - "
                   << error.what() << endLine;
            {
                const std::lock_guard<std::mutex> lock(m_Lock);
                if (!m_Failed.load())
                {
                    m_FailedSrc = pCheck->m_Src;
                    m_FailedDst = pCheck->m_Dst;
                }
            }
            m_Failed.store(true);
        }
    }
}

} // namespace orv::velmora::system::swdownload::utils
