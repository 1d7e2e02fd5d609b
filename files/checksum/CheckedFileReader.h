#ifndef KARVEX_FILES_CHECKSUM_CHECKEDFILEREADER_H
#define KARVEX_FILES_CHECKSUM_CHECKEDFILEREADER_H

#include "control/api/progress/ProgressRange.h"
#include "files/checksum/CheckSumData.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orv::velmora::system::swdownload::progress
{
class IDownloadStatusTracker;
}

namespace orv::velmora::system::swdownload::checksum
{

class CheckSumStream;

/**
 * Hands out the bytes of one file in pieces of the caller's choosing, reading it through a
 * checksum stream in block-aligned windows of up to 4 MiB. Under CheckReadData the whole
 * file is checked before construction ends, and every window loaded later is checked again.
 */
class CheckedFileReader
{
public:
    /**
     * Takes the stream. Under CheckReadData reads and checks the whole file, reporting
     * progress through range into tracker; with abortAllowed the user's abort ends this with
     * ZuruAbortedException. Stream and checksum errors pass through. Without checkAhead the
     * caller has checked the whole file already: only the windows are checked as they load.
     */
    CheckedFileReader(std::unique_ptr<CheckSumStream> stream, const CheckSumData& record,
                      progress::IDownloadStatusTracker& tracker, progress::ProgressRange range,
                      bool abortAllowed, bool checkAhead = true);
    ~CheckedFileReader();
    CheckedFileReader(const CheckedFileReader&) = delete;
    CheckedFileReader& operator=(const CheckedFileReader&) = delete;

    /**
     * Delivers up to size bytes from the position on and sets size to their number (0 at the
     * end). The pointer stays valid until the next read or the reader's end.
     */
    const uint8_t* read(uint64_t& size);

    uint64_t getPosition() const { return m_Position; }
    /// Moves the next read anywhere, backwards included.
    void setPosition(uint64_t position) { m_Position = position; }

private:
    void loadBlock(uint64_t offset);
    uint64_t readInto(uint64_t offset, uint64_t index, uint64_t length);

    orv::common::logging::Logger m_Logger;
    uint64_t m_BlockOffset; // file offset of the window, a multiple of the block size
    uint64_t m_BlockLength; // valid bytes in the window
    uint64_t m_Position;
    CheckSumData m_Record;
    std::vector<uint8_t> m_Buffer;
    std::unique_ptr<CheckSumStream> m_pStream;
};

} // namespace orv::velmora::system::swdownload::checksum

namespace orv::velmora::system::swdownload::utils
{

/**
 * Reads the whole file through stream and compares every block with its checksum, whatever
 * the record's check type. False on the first mismatch or any error, the abort included.
 */
bool readAndCheckFile(checksum::CheckSumStream& stream, const checksum::CheckSumData& record,
                      progress::IDownloadStatusTracker& tracker, progress::ProgressRange range,
                      bool abortAllowed);

/// Window size of a reader: the whole file up to 4 MiB, else the most whole blocks in 4 MiB.
uint32_t getCheckBufferSize(const checksum::CheckSumData& record);

} // namespace orv::velmora::system::swdownload::utils

#endif
