#include "files/CheckedCopy.h"

#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "files/CopyChecker.h"
#include "files/CopySyncer.h"
#include "files/FileSystemImpl.h"
#include "files/LinkFreePath.h"
#include "files/MediumReader.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using checksum::CheckSumData;
using checksum::CheckSumFileStream;
using checksum::CheckSumStream;
using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;
using progress::ProgressRange;
using progress::ZuruAbortedException;

namespace
{
constexpr uint64_t COPY_CHUNK = 1048576;
// The bytes one call of the kernel's copy moves, between two looks at the abort.
constexpr uint64_t KERNEL_COPY_PIECE = 4194304;
// The threads that check a large file's copy as it is made.
constexpr std::size_t OWN_CHECKER_THREADS = 2;

// What copyInKernel did: copied every byte, failed (logged), or found no such copy between
// these two files, with nothing written.
enum class KernelCopy
{
    DONE,
    FAILED,
    UNSUPPORTED
};

// Copies count bytes from the start of in to the start of out inside the kernel, without
// passing them through this process, in pieces with progress and the abort between them. A file
// shorter than count fails.
// copied is told how many bytes are in the copy after each piece.
KernelCopy copyInKernel(int in, int out, uint64_t count, progress::IDownloadStatusTracker& tracker,
                        bool abortAllowed, const ProgressRange& range, const Logger& logger,
                        const std::string& src, const std::string& dst, int& writeError,
                        const std::function<void(uint64_t)>& copied)
{
#ifdef __linux__
    for (uint64_t done = 0; done < count;)
    {
        if (abortAllowed && tracker.isAborted())
        {
            throw ZuruAbortedException();
        }
        off64_t inOffset = static_cast<off64_t>(done);
        off64_t outOffset = inOffset;
        const ssize_t result =
            ::copy_file_range(in, &inOffset, out, &outOffset,
                              static_cast<std::size_t>(std::min(count - done, KERNEL_COPY_PIECE)), 0);
        if (result < 0 && errno == EINTR)
        {
            continue;
        }
        if (result < 0 && done == 0 &&
            (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF))
        {
            return KernelCopy::UNSUPPORTED;
        }
        if (result == 0)
        {
            logger << 5 << "Could not copy file " << src << " to " << dst
                   << " - FileReadError: the file ends before its record's size" << endLine;
            return KernelCopy::FAILED;
        }
        if (result < 0)
        {
            const int error = errno; // a full file system says so here
            logger << 5 << "Could not write " << dst << " : " << std::strerror(error) << endLine;
            writeError = error;
            return KernelCopy::FAILED;
        }
        if (count >= FileSystemImpl::WRITE_BACK_LEAST)
        {
            // Out to the disk while the copy is checked and the next file copied.
            FileSystemImpl::startWriteBack(out, done, static_cast<uint64_t>(result));
        }
        done += static_cast<uint64_t>(result);
        copied(done);
        tracker.updateProgress(range.map(FileSystemImpl::percent(done, count)));
    }
    return KernelCopy::DONE;
#else
    (void)in;
    (void)out;
    (void)count;
    (void)tracker;
    (void)abortAllowed;
    (void)range;
    (void)logger;
    (void)src;
    (void)dst;
    (void)writeError;
    (void)copied;
    return KernelCopy::UNSUPPORTED;
#endif
}

// Shares of one checked copy in its caller's range: the check of the whole source before the
// copy (checkAhead), the copy, and the check of the copy after writing (CheckWrittenData). A
// check so takes about one eleventh of the copy's progress.
struct CopyRanges
{
    ProgressRange m_Read;
    ProgressRange m_Copy;
    ProgressRange m_Check;
};

CopyRanges copyRanges(const CheckSumData& record, bool checkAhead, ProgressRange parent)
{
    const uint64_t fileSize = record.getFileSize();
    const uint64_t unit = std::max<uint64_t>(fileSize / 10, 1);
    const uint64_t readPart = checkAhead ? unit : 0;
    const uint64_t writtenPart = record.isCheckWrittenData() ? unit : 0;
    const uint64_t total = fileSize + readPart + writtenPart;
    return {ProgressRange(total, 0, unit, parent), ProgressRange(total, readPart, fileSize, parent),
            ProgressRange(total, readPart + fileSize, unit, parent)};
}

// Hands the record's bytes of in to use in pieces of at most 1 MiB, reading them in windows of
// whole blocks (at most 4 MiB, getCheckBufferSize) through buffer, which the caller may keep
// for the next file. With check every window is compared with its checksums as it is read, so
// each piece handed on was checked. Nothing past the record's size is read. A file shorter
// than its record, a read error and a mismatch are thrown, and so is the abort, asked before
// each piece when allowed. False when use says so.
bool forEachPiece(CheckSumStream& in, const CheckSumData& record, bool check, std::vector<uint8_t>& buffer,
                  progress::IDownloadStatusTracker& tracker, bool abortAllowed, const ProgressRange& range,
                  const std::function<bool(const uint8_t*, uint64_t)>& use)
{
    const uint64_t fileSize = record.getFileSize();
    const uint64_t window = getCheckBufferSize(record);
    if (fileSize > 0 && window == 0)
    {
        throw std::runtime_error("FileReadError: checksum size 0"); // no window without a block size
    }
    if (buffer.size() < window)
    {
        buffer.resize(window);
    }
    for (uint64_t offset = 0; offset < fileSize;)
    {
        const uint64_t count = check ? in.readAndCheck(offset, buffer.data(), window, record)
                                     : in.read(offset, buffer.data(), window, record);
        for (uint64_t piece = 0; piece < count; piece += COPY_CHUNK)
        {
            if (abortAllowed && tracker.isAborted())
            {
                throw ZuruAbortedException();
            }
            const uint64_t length = std::min(COPY_CHUNK, count - piece);
            if (!use(buffer.data() + piece, length))
            {
                return false;
            }
            tracker.updateProgress(range.map(FileSystemImpl::percent(offset + piece + length, fileSize)));
        }
        offset += count;
    }
    return true;
}
} // namespace

CheckedCopy::CheckedCopy(const std::string& src, const std::string& dst, const CheckSumData& record,
                         progress::IDownloadStatusTracker& tracker, bool abortAllowed, ProgressRange parent,
                         mode_t mode, std::vector<uint8_t>& buffer)
    : m_Src(src), m_Dst(dst), m_Record(record), m_Tracker(tracker), m_AbortAllowed(abortAllowed),
      m_Parent(parent), m_Mode(mode), m_Buffer(buffer)
{
}

bool CheckedCopy::staged(const std::function<int()>& create)
{
    return copy(false, create);
}

bool CheckedCopy::inPlace(const std::function<int()>& create)
{
    return copy(true, create);
}

// The record's bytes of the medium file src are read once, from one descriptor, into the file
// create opens. A staged copy takes its target's place only once it passed, so the kernel copies
// the bytes straight into it and the copy is then checked as written, through the descriptor
// that wrote it, under either check type: what is installed is what was checked. Where the
// kernel cannot copy between the two files, and for a copy written in its target's place
// (inPlace), this process copies: create is asked only once the first window of src was read
// (and checked), so a source that cannot be read touches nothing. In place there are no old
// bytes to fall back on: unless the record says skip, the whole source is checked before create
// is asked (the check ahead), and every window again as it is copied. CheckReadData checks every
// window as it is copied; CheckWrittenData reads the copy back through the descriptor that
// wrote it. mode is set on the copy's own descriptor once it passed. A write that fails is
// logged with why.
bool CheckedCopy::copy(bool inPlace, const std::function<int()>& create)
{
    Logger logger(FileSystemImpl::LOGGER_NAME);
    m_WriteError = 0;
    // The file create opens; why it could not be made is kept as a write's.
    const auto open = [&]
    {
        auto pFile = std::make_shared<FileDescriptor>(create());
        if (pFile->get() < 0)
        {
            m_WriteError = errno;
        }
        return pFile;
    };
    const bool checkAhead = inPlace && (m_Record.isCheckReadData() || m_Record.isCheckWrittenData());
    const CopyRanges ranges = copyRanges(m_Record, checkAhead, m_Parent);
    // Whether a copy the kernel makes is checked as written: under either check type. The other
    // copy is checked so only under CheckWrittenData (under CheckReadData, as it is read).
    const bool checkWritten = m_Record.isCheckWrittenData() || m_Record.isCheckReadData();
    // The checker of this copy alone, where the caller has none (it holds the copy open until checked).
    std::unique_ptr<CopyChecker> pOwnChecker;
    // A large file copied alone is put in place alone, once its data are on the disk: a syncer
    // sends them there while the rest is copied and checked. A folder's files are synced together.
    const bool syncAhead = !inPlace && m_pChecker == nullptr && m_Record.getFileSize() >= CopySyncer::STEP;
    std::unique_ptr<CopySyncer> pSyncer;
    // A copy that cannot be synced fails as a write does: a later sync through another descriptor
    // need not be told of a write-back that failed before it was opened.
    const auto syncedAhead = [&]
    {
        const int error = pSyncer ? pSyncer->finish() : 0;
        if (error != 0)
        {
            logger << 5 << "Could not write " << m_Dst << " : " << std::strerror(error) << endLine;
            m_WriteError = error;
        }
        return error == 0;
    };
    const auto none = [](const uint8_t*, uint64_t) { return true; };

    logger << 1 << "FileSystem::copyFile(): read check file, abort is "
           << (m_AbortAllowed ? "allowed" : "not allowed") << endLine;
    // Shared with the checker, which reads the copy back through it.
    std::shared_ptr<FileDescriptor> pOut;
    bool inKernel = false;
    try
    {
        const FileDescriptor source(m_pMedium != nullptr ? m_pMedium->open(m_Src)
                                                         : LinkFreePath::openMediumFile(m_Src));
        if (!inPlace && source.get() >= 0)
        {
            pOut = open();
            if (pOut->get() < 0)
            {
                return false; // create said why
            }
            const uint64_t size = m_Record.getFileSize();
            const uint64_t window = getCheckBufferSize(m_Record);
            // A file of several windows is checked window by window on other cores while the next
            // ones are copied, by two threads, which together keep up with the kernel's copy; one
            // of one window, by the caller's checker if it has one.
            if (checkWritten && m_pChecker == nullptr && size > window && window > 0)
            {
                pOwnChecker = std::make_unique<CopyChecker>(OWN_CHECKER_THREADS);
            }
            CopyChecker* const pChecker = pOwnChecker ? pOwnChecker.get() : m_pChecker;
            if (syncAhead)
            {
                pSyncer = std::make_unique<CopySyncer>(pOut);
            }
            uint64_t handed = 0;
            // The record the checker keeps for the file's windows, one copy for all of them.
            std::shared_ptr<const CheckSumData> pRecord;
            // Whole windows, and the rest at the end, each handed on once copied.
            const auto copiedTo = [&](uint64_t done)
            {
                if (pSyncer)
                {
                    pSyncer->written(done);
                }
                const uint64_t ready = done == size || window == 0 ? done : done / window * window;
                if (pChecker == nullptr || !checkWritten || ready <= handed)
                {
                    return;
                }
                if (!pRecord)
                {
                    pRecord = std::make_shared<const CheckSumData>(m_Record);
                }
                pChecker->add(pOut, pRecord, handed, ready - handed, ready == size, m_Mode, m_Src, m_Dst);
                handed = ready;
            };
            // Under CheckReadData the check of the copy takes the second half of its share, also where
            // another core checks it meanwhile: the share is whole once the check ends.
            const KernelCopy copied = copyInKernel(
                source.get(), pOut->get(), size, m_Tracker, m_AbortAllowed,
                m_Record.isCheckReadData() ? ProgressRange(uint64_t{2}, 0, 1, ranges.m_Copy) : ranges.m_Copy,
                logger, m_Src, m_Dst, m_WriteError, copiedTo);
            if (copied == KernelCopy::FAILED)
            {
                return false;
            }
            inKernel = copied == KernelCopy::DONE;
            if (inKernel && pChecker != nullptr && checkWritten && size == 0)
            {
                // An empty file has no piece: it gets its mode in its turn.
                pChecker->add(pOut, std::make_shared<const CheckSumData>(m_Record), 0, 0, true, m_Mode, m_Src,
                              m_Dst);
            }
        }
        if (!inKernel)
        {
            CheckSumFileStream in(source.get() < 0 ? -1 : ::fcntl(source.get(), F_DUPFD_CLOEXEC, 0));
            if (checkAhead)
            {
                forEachPiece(in, m_Record, true, m_Buffer, m_Tracker, m_AbortAllowed, ranges.m_Read, none);
            }
            uint64_t written = 0;
            const auto write = [&](const uint8_t* pData, uint64_t count)
            {
                if (!pOut)
                {
                    pOut = open();
                }
                if (pOut->get() < 0)
                {
                    return false; // create said why
                }
                if (syncAhead && !pSyncer)
                {
                    pSyncer = std::make_unique<CopySyncer>(pOut);
                }
                if (!FileSystemImpl::writeAll(pOut->get(), pData, count))
                {
                    const int error = errno; // a full file system says so here
                    logger << 5 << "Could not write " << m_Dst << " : " << std::strerror(error) << endLine;
                    m_WriteError = error;
                    return false;
                }
                written += count;
                if (pSyncer)
                {
                    pSyncer->written(written);
                }
                return true;
            };
            if (!forEachPiece(in, m_Record, checkAhead || m_Record.isCheckReadData(), m_Buffer, m_Tracker,
                              m_AbortAllowed, ranges.m_Copy, write))
            {
                return false;
            }
            if (!pOut)
            {
                pOut = open(); // an empty file has no piece
            }
            if (pOut->get() < 0)
            {
                return false;
            }
        }
    }
    catch (const std::runtime_error& error)
    {
        logger << 5 << "Could not copy file " << m_Src << " to " << m_Dst << " - " << error.what() << endLine;
        return false;
    }
    catch (const std::out_of_range& error)
    {
        logger << 5 << "Could not copy file " << m_Src << " to " << m_Dst << " - " << error.what() << endLine;
        return false;
    }
    // Under CheckReadData only a copy the kernel made is checked here: the other one was
    // checked as it was read.
    if (inKernel && checkWritten && pOwnChecker)
    {
        logger << 1 << "FileSystem::copyFile(): check file after writing" << endLine;
        // The checker's threads and the caller check while the syncer's thread syncs.
        const bool passed = pOwnChecker->finish();
        const bool synced = syncedAhead();
        m_Tracker.updateProgress(m_Parent.map(100.0));
        // The checker logged a copy that did not pass, and gave the one that did its mode.
        return passed && synced;
    }
    if (inKernel && checkWritten && m_pChecker != nullptr)
    {
        m_Tracker.updateProgress(m_Parent.map(100.0));
        return true; // the caller's checker has every window of it
    }
    if (m_Record.isCheckWrittenData() || (inKernel && m_Record.isCheckReadData()))
    {
        logger << 1 << "FileSystem::copyFile(): check file after writing" << endLine;
        try
        {
            CheckSumFileStream written(::fcntl(pOut->get(), F_DUPFD_CLOEXEC, 0));
            forEachPiece(written, m_Record, true, m_Buffer, m_Tracker, false,
                         m_Record.isCheckReadData() ? ProgressRange(uint64_t{2}, 1, 1, ranges.m_Copy)
                                                    : ranges.m_Check,
                         none);
        }
        catch (const std::exception& error)
        {
            if (m_Record.isCheckReadData())
            {
                // What the medium gave did not match: said as a check while copying says it.
                logger << 5 << "Could not copy file " << m_Src << " to " << m_Dst << " - " << error.what()
                       << endLine;
            }
            // Bytes the disk did not take may read back as something else once their pages went:
            // a sync that failed is told and kept as the copy's write error whatever the check found.
            syncedAhead();
            return false; // a mismatch after writing is the caller's to report
        }
    }
    if (!syncedAhead())
    {
        return false;
    }
    ::fchmod(pOut->get(), m_Mode);
    return true;
}

} // namespace orv::velmora::system::swdownload::utils
