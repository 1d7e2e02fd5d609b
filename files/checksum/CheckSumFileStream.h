#ifndef KARVEX_FILES_CHECKSUM_CHECKSUMFILESTREAM_H
#define KARVEX_FILES_CHECKSUM_CHECKSUMFILESTREAM_H

#include "files/checksum/CheckSumStream.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <string>

namespace orv::velmora::system::swdownload::checksum
{

/// A checksum stream over a file. A file that cannot be opened makes every request fail; a
/// path is opened through the reader of medium files (LinkFreePath::openForReading).
class CheckSumFileStream : public CheckSumStream
{
public:
    explicit CheckSumFileStream(const std::string& path);
    /// Over a file the caller opened for reading (-1: none); the stream owns the descriptor.
    explicit CheckSumFileStream(int fd);

    uint64_t read(uint64_t offset, uint8_t* buffer, uint64_t size, const CheckSumData& record) override;
    uint64_t readAndCheck(uint64_t offset, uint8_t* buffer, uint64_t size,
                          const CheckSumData& record) override;
    /// As readAndCheck for a request at any offset and of any size: every block the bytes lie in
    /// is read whole and compared with its checksum, the bytes around the request through a
    /// buffer of at most cryptolib::HASH_FILE_PIECE_SIZE, so a block of any size costs no more
    /// memory than the request. Bytes of a block that differs may be at buffer when it throws.
    uint64_t readAndCheckPart(uint64_t offset, uint8_t* buffer, uint64_t size, const CheckSumData& record);
    /// Checks the blocks of the size bytes at offset (a block's start), as readAndCheck does, but
    /// reads each block through piece, pieceSize bytes at a time, hashing as it reads: the bytes are
    /// checked, not kept, so a block of any size costs pieceSize bytes of memory. Returns the bytes
    /// checked, 0 at the record's end; throws as readAndCheck.
    uint64_t check(uint64_t offset, uint64_t size, const CheckSumData& record, uint8_t* piece,
                   uint64_t pieceSize);
    /// True when the file holds nothing at offset: one more read there, through the same
    /// descriptor, returns nothing. False for a file that goes on, cannot be read or is not open.
    bool endsAt(uint64_t offset);

private:
    /// The bytes of a request that lie in the record's file, 0 at its end; throws where there are
    /// some and the record has no block size to check them by.
    static uint64_t checkedBytes(uint64_t offset, uint64_t size, const CheckSumData& record);
    /// Logs where a block differs, in the function named, and throws "Checksum Error".
    [[noreturn]] void refuse(const Mismatch& mismatch, const char* function, int line);

    orv::common::logging::Logger m_Logger;
    orv::common::os::FileDescriptor m_File;
};

} // namespace orv::velmora::system::swdownload::checksum

#endif
