/*
 * Gives sequential access to a file through a window of whole checksum blocks, and checks complete
 * files in one pass. The constructor loads the first window and, if asked, runs ahead over the
 * rest, so that a bad block shows before the content is used. read then serves bytes from the
 * window, sliding it so that blocks already loaded are reused. Whether loading compares checksums
 * depends on the record's check type, while readAndCheckFile compares whatever the type says.
 */
#include "files/checksum/CheckedFileReader.h"

#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "files/checksum/CheckSumStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace
{
// Largest window of a reader and of the whole-file check.
constexpr uint64_t MAX_BUFFER_SIZE = 4194304;

// Percentage of the file before offset, in whole numbers.
double percentBefore(uint64_t offset, uint64_t fileSize)
{
    // The division is done in integers, so 1 of 3 bytes gives 33. The file size must not be 0;
    // callers return early for empty files.
    return static_cast<double>(offset * 100 / fileSize);
}
} // namespace

namespace orv::velmora::system::swdownload::checksum
{

using orv::common::logging::endLine;
using progress::ZuruAbortedException;

CheckedFileReader::CheckedFileReader(std::unique_ptr<CheckSumStream> stream, const CheckSumData& record,
                                     progress::IDownloadStatusTracker& tracker, progress::ProgressRange range,
                                     bool abortAllowed, bool checkAhead)
    : m_Logger("orv.system.zuru.device"), m_BlockOffset(0), m_BlockLength(0), m_Position(0), m_Record(record),
      m_Buffer(utils::getCheckBufferSize(record), 0), m_pStream(std::move(stream))
{
    const uint64_t fileSize = m_Record.getFileSize();
    if (fileSize == 0)
    {
        return;
    }
    if (m_Record.getCheckSumSize() == 0)
    {
        // The window arithmetic divides by the block size.
        throw std::runtime_error("FileReadError: checksum size 0");
    }
    // The buffer is empty when a file above the window limit has blocks larger than that limit,
    // since not one whole block would fit.
    if (m_Buffer.empty())
    {
        throw std::runtime_error("FileReadError");
    }
    m_Logger << 1 << "read and check file " << endLine;
    // Loaded even without checking ahead, so an unreadable file or a bad first window already
    // fails in the constructor.
    loadBlock(0);
    if (!m_Record.isCheckReadData() || !checkAhead)
    {
        return;
    }
    // The window ends up on the last part of the file while m_Position stays 0; the first read
    // moves it back. Progress names the start of the window just checked: 10 MiB in windows of 4
    // MiB reports 0, 40 and then 100.
    while (m_BlockOffset + m_BlockLength < fileSize)
    {
        if (abortAllowed && tracker.isAborted())
        {
            throw ZuruAbortedException();
        }
        tracker.updateProgress(range.map(percentBefore(m_BlockOffset, fileSize)));
        loadBlock(m_BlockOffset + m_BlockLength);
        if (m_BlockLength == 0)
        {
            // A stream that delivers nothing before the end would keep this loop going.
            throw std::runtime_error("FileReadError");
        }
    }
    tracker.updateProgress(range.map(100.0));
}

CheckedFileReader::~CheckedFileReader() = default;

void CheckedFileReader::loadBlock(uint64_t offset)
{
    const uint64_t fileSize = m_Record.getFileSize();
    const uint64_t length = offset >= fileSize ? 0 : std::min<uint64_t>(fileSize - offset, m_Buffer.size());
    // A checked load needs offset at a block start. The buffer holds whole blocks or the entire
    // file, so the length then ends at a block boundary or at the end of the file.
    m_BlockLength = m_Record.isCheckReadData()
                        ? m_pStream->readAndCheck(offset, m_Buffer.data(), length, m_Record)
                        : m_pStream->read(offset, m_Buffer.data(), length, m_Record);
    m_BlockOffset = offset;
}

uint64_t CheckedFileReader::readInto(uint64_t offset, uint64_t index, uint64_t length)
{
    uint8_t* target = m_Buffer.data() + index;
    return m_Record.isCheckReadData() ? m_pStream->readAndCheck(offset, target, length, m_Record)
                                      : m_pStream->read(offset, target, length, m_Record);
}

// On return size holds the number of bytes granted, which is 0 at the end of the file. The pointer
// leads into the window, and a later read may move or overwrite those bytes, so they must be used
// or copied before that.
const uint8_t* CheckedFileReader::read(uint64_t& size)
{
    const uint64_t fileSize = m_Record.getFileSize();
    const uint64_t wanted = m_Position >= fileSize ? 0 : std::min(size, fileSize - m_Position);
    size = wanted;
    if (wanted != 1)
    {
        m_Logger << 1 << "CheckedFileReader::read: " << wanted << " Byte" << endLine;
    }
    if (wanted == 0)
    {
        return m_Buffer.data();
    }

    const uint64_t blockSize = m_Record.getCheckSumSize();
    const uint64_t bufferSize = m_Buffer.size();
    const uint64_t start = m_Position;
    const uint64_t end = start + wanted;
    const uint64_t aligned = start / blockSize * blockSize;
    // A request that lies within the window falls through both branches and costs no access to the
    // stream.
    if (m_BlockOffset <= start)
    {
        if (end > m_BlockOffset + bufferSize)
        {
            // Forward: keep the whole blocks already loaded (and checked) from the aligned
            // start on, read only what follows them.
            const uint64_t loadedEnd = m_BlockOffset + m_BlockLength;
            if (loadedEnd > aligned)
            {
                // With blocks of 100 and a window of 0 to 400, a read of 350 to 450 has aligned
                // 300 and keptEnd 400. The last 100 bytes move to the front, 300 more are read
                // behind them, and the window starts at 300.
                const uint64_t keptEnd = loadedEnd / blockSize * blockSize;
                const uint64_t keep = keptEnd - aligned;
                std::memmove(m_Buffer.data(), m_Buffer.data() + (aligned - m_BlockOffset), keep);
                const uint64_t count = readInto(keptEnd, keep, bufferSize - keep);
                m_BlockOffset = aligned;
                m_BlockLength = keep + count;
            }
            else
            {
                loadBlock(aligned);
            }
        }
    }
    else if (aligned + bufferSize > m_BlockOffset)
    {
        // Backward, overlapping: shift the window up and read the blocks in front of it.
        const uint64_t distance = m_BlockOffset - aligned;
        // With the window at 400 to 800 and a read at 250, aligned is 200. The first 200 bytes
        // move up, 200 to 400 is read in front, and the window becomes 200 to 600. memmove is
        // needed because the two ranges may overlap.
        std::memmove(m_Buffer.data() + distance, m_Buffer.data(), bufferSize - distance);
        readInto(aligned, 0, distance);
        m_BlockOffset = aligned;
        m_BlockLength = std::min(m_BlockLength + distance, bufferSize);
    }
    else
    {
        loadBlock(aligned);
    }

    // Catches short deliveries and requests too long for the window. With a buffer of 400 and
    // blocks of 100, 400 bytes from 350 end at 750, but the window from 300 reaches 700 at most.
    if (m_BlockOffset > start || end > m_BlockOffset + m_BlockLength)
    {
        throw std::runtime_error("FileReadError");
    }
    m_Position = end;
    return m_Buffer.data() + (start - m_BlockOffset);
}

} // namespace orv::velmora::system::swdownload::checksum

namespace orv::velmora::system::swdownload::utils
{

using checksum::CheckSumData;

uint32_t getCheckBufferSize(const CheckSumData& record)
{
    const uint64_t fileSize = record.getFileSize();
    if (fileSize <= MAX_BUFFER_SIZE)
    {
        return static_cast<uint32_t>(fileSize);
    }
    // Rounded down to whole blocks so that each full window can be checked: blocks of 1000000 give
    // 4 * 1000000 = 4000000. A block above the limit gives 0, which the users of this size treat
    // as an error.
    const uint64_t blockSize = record.getCheckSumSize();
    return blockSize == 0 ? 0 : static_cast<uint32_t>(MAX_BUFFER_SIZE / blockSize * blockSize);
}

bool readAndCheckFile(checksum::CheckSumStream& stream, const CheckSumData& record,
                      progress::IDownloadStatusTracker& tracker, progress::ProgressRange range,
                      bool abortAllowed)
{
    const uint64_t fileSize = record.getFileSize();
    if (fileSize == 0)
    {
        return true;
    }
    try
    {
        std::vector<uint8_t> buffer(getCheckBufferSize(record), 0);
        if (buffer.empty())
        {
            throw std::runtime_error("FileReadError");
        }
        uint64_t count = stream.readAndCheck(0, buffer.data(), buffer.size(), record);
        uint64_t pos = 0;
        for (;;)
        {
            const uint64_t next = pos + count;
            // The end is tested before the abort flag, so a file whose last window has passed
            // counts as good even if an abort was requested meanwhile.
            if (next >= fileSize)
            {
                tracker.updateProgress(range.map(100.0));
                return true;
            }
            if (count == 0)
            {
                // Cannot happen with a stream that keeps its contract; never loop on it.
                throw std::runtime_error("FileReadError");
            }
            if (abortAllowed && tracker.isAborted())
            {
                throw progress::ZuruAbortedException();
            }
            tracker.updateProgress(range.map(percentBefore(pos, fileSize)));
            count = stream.readAndCheck(next, buffer.data(), buffer.size(), record);
            pos = next;
        }
    }
    catch (const std::exception&)
    {
        // Mismatch, missing checksum, file error or abort: the file is not good.
        return false;
    }
}

} // namespace orv::velmora::system::swdownload::utils
