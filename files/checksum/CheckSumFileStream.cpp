/*
 * Reads a file by absolute offset and compares its SHA-1 blocks with a record, in three ways:
 * whole blocks into the caller's buffer, any byte range with the surrounding block bytes hashed
 * along, or through a small piece that is overwritten as it goes. All three fetch their bytes
 * through read, which clips the request to the record's file size and retries short reads. A
 * differing block ends in refuse, which logs and throws. No file position is kept between calls,
 * so requests may come in any order.
 */
#include "files/checksum/CheckSumFileStream.h"

#include "files/LinkFreePath.h"
#include "files/crypto/CryptoLib.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::checksum
{

using orv::common::logging::endLine;

namespace
{
// Two lower-case hexadecimal digits per byte, no separators.
std::string hex(const uint8_t* bytes, std::size_t length)
{
    return cryptolib::toHexString(bytes, length, false).substr(2);
}

// "file:line" of the check, for the log.
std::string location(const char* file, int line)
{
    const std::string path(file);
    return path.substr(path.find_last_of('/') + 1) + ":" + std::to_string(line);
}
} // namespace

CheckSumFileStream::CheckSumFileStream(const std::string& path)
    : CheckSumFileStream(utils::LinkFreePath::openForReading(path))
{
    // A failed open does not throw here. The negative descriptor stays in m_File, and read reports
    // it on the first request.
    if (m_File.get() < 0)
    {
        const std::string refusal = utils::LinkFreePath::refusal(path, errno); // before the log touches errno
        m_Logger << 5 << refusal << endLine;
    }
}

CheckSumFileStream::CheckSumFileStream(int fd) : m_Logger("orv.system.zuru.checksum"), m_File(fd) {}

uint64_t CheckSumFileStream::read(uint64_t offset, uint8_t* buffer, uint64_t size, const CheckSumData& record)
{
    if (m_File.get() < 0)
    {
        throw std::runtime_error("FileReadError no file");
    }
    // pread takes a signed off_t; a larger offset would turn negative in the cast.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    {
        throw std::runtime_error("FileReadError 1");
    }
    const uint64_t count = availableBytes(offset, size, record);
    // Each request reads at its own offset, so a failed one does not disturb the next.
    for (uint64_t done = 0; done < count;)
    {
        // pread may deliver less than asked. If 100 bytes are wanted and 60 arrive, the next round
        // asks for 40 at offset + 60.
        const ssize_t result =
            ::pread(m_File.get(), buffer + done, count - done, static_cast<off_t>(offset + done));
        // A signal interrupted the call before any byte arrived; the same request is simply
        // repeated.
        if (result < 0 && errno == EINTR)
        {
            continue;
        }
        if (result <= 0)
        {
            // A read error, or the file ends before its record says it does.
            throw std::runtime_error("FileReadError 2");
        }
        done += static_cast<uint64_t>(result);
    }
    return count;
}

bool CheckSumFileStream::endsAt(uint64_t offset)
{
    if (m_File.get() < 0 || offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    {
        return false;
    }
    uint8_t byte = 0;
    for (;;)
    {
        const ssize_t result = ::pread(m_File.get(), &byte, 1, static_cast<off_t>(offset));
        if (result < 0 && errno == EINTR)
        {
            continue;
        }
        // A result of 1 means the file goes on and -1 that it could not be read; both give false.
        return result == 0;
    }
}

uint64_t CheckSumFileStream::readAndCheck(uint64_t offset, uint8_t* buffer, uint64_t size,
                                          const CheckSumData& record)
{
    // The bytes reach the caller's buffer before they are compared, so after an exception the
    // buffer holds content that must not be used.
    const uint64_t count = read(offset, buffer, size, record);
    Mismatch mismatch;
    if (!checkBlocks(offset, buffer, count, record, mismatch))
    {
        refuse(mismatch, "readAndCheck", __LINE__);
    }
    return count;
}

uint64_t CheckSumFileStream::checkedBytes(uint64_t offset, uint64_t size, const CheckSumData& record)
{
    const uint64_t count = availableBytes(offset, size, record);
    // The callers divide by the block size right after this, so it has to be refused first. An
    // empty request passes, as it has no block to compare.
    if (count > 0 && record.getCheckSumSize() == 0)
    {
        throw std::runtime_error("Checksum Error: checksum size 0");
    }
    return count;
}

uint64_t CheckSumFileStream::readAndCheckPart(uint64_t offset, uint8_t* buffer, uint64_t size,
                                              const CheckSumData& record)
{
    const uint64_t count = checkedBytes(offset, size, record);
    if (count == 0)
    {
        return 0;
    }
    const uint64_t blockSize = record.getCheckSumSize();
    const uint64_t end = offset + count;
    std::vector<uint8_t> around; // the block's bytes outside the request
    // Starts at the block containing offset. With blocks of 100, a request for 250 to 350 walks
    // the blocks at 200 and 300. blockEnd is set in the body before the loop step uses it.
    for (uint64_t blockStart = offset / blockSize * blockSize, blockEnd = 0; blockStart < end;
         blockStart = blockEnd)
    {
        // Never past the file, whatever the block size says.
        blockEnd = blockStart + std::min(blockSize, record.getFileSize() - blockStart);
        cryptolib::Sha1Handle hash;
        for (uint64_t position = blockStart; position < blockEnd;)
        {
            const bool inside = position >= offset && position < end;
            // Each step stops where the bytes change sides. In the example, 200 to 250 goes to the
            // side buffer, 250 to 350 straight to the caller in two steps, one per block, and 350
            // to 400 to the side buffer again.
            const uint64_t length =
                inside ? std::min(blockEnd, end) - position
                       : std::min<uint64_t>((position < offset ? offset : blockEnd) - position,
                                            cryptolib::HASH_FILE_PIECE_SIZE);
            // A request made of whole blocks never gets here and so needs no extra memory.
            if (!inside && around.empty())
            {
                around.resize(cryptolib::HASH_FILE_PIECE_SIZE);
            }
            uint8_t* const pTarget = inside ? buffer + (position - offset) : around.data();
            read(position, pTarget, length, record);
            // The same hash as checkBlocks, over the block in pieces.
            hash = cryptolib::updateSha1(std::move(hash), pTarget, length);
            position += length;
        }
        const auto digest = cryptolib::finalizeSha1(std::move(hash));
        Mismatch mismatch;
        // Blocks are compared one by one, so the first bad one stops the work before later blocks
        // are read. A block without a checksum in the record throws out of getCheckSum.
        if (!matches(blockStart / blockSize, *digest, record, mismatch))
        {
            refuse(mismatch, "readAndCheckPart", __LINE__);
        }
    }
    return count;
}

uint64_t CheckSumFileStream::check(uint64_t offset, uint64_t size, const CheckSumData& record, uint8_t* piece,
                                   uint64_t pieceSize)
{
    const uint64_t count = checkedBytes(offset, size, record);
    if (count == 0)
    {
        return 0;
    }
    const uint64_t blockSize = record.getCheckSumSize();
    // A zero piece would make every step zero bytes long and the inner loop endless.
    if (pieceSize == 0)
    {
        throw std::invalid_argument("CheckSumFileStream::check: no piece to read through");
    }
    const uint64_t end = offset + count;
    // The blocks are counted as checkBlocks counts them over a buffer read at offset.
    uint64_t index = offset / blockSize;
    // Steps run from offset itself, without rounding down, so offset must be a block start;
    // otherwise the hashed ranges would straddle two blocks. With blocks of 100, 150 bytes at 200
    // are hashed as 200 to 300 against checksum 2 and 300 to 350 against checksum 3.
    for (uint64_t blockStart = offset; blockStart < end; blockStart += blockSize, ++index)
    {
        const uint64_t blockEnd = blockStart + std::min(blockSize, end - blockStart);
        cryptolib::Sha1Handle hash;
        for (uint64_t position = blockStart; position < blockEnd;)
        {
            const uint64_t length = std::min(pieceSize, blockEnd - position);
            read(position, piece, length, record);
            hash = cryptolib::updateSha1(std::move(hash), piece, length);
            position += length;
        }
        const auto digest = cryptolib::finalizeSha1(std::move(hash));
        Mismatch mismatch;
        if (!matches(index, *digest, record, mismatch))
        {
            refuse(mismatch, "check", __LINE__);
        }
    }
    return count;
}

void CheckSumFileStream::refuse(const Mismatch& mismatch, const char* function, int line)
{
    // matches also rejects a digest of unexpected length, and then the two sizes tell more than
    // the bytes. Both branches end in the same exception, so callers cannot tell them apart except
    // by the log.
    if (mismatch.digest.size() != CheckSumData::CHECKSUM_LENGTH)
    {
        m_Logger << 5 << "HashProblem: Csz[" << mismatch.digest.size() << "] Gsz{"
                 << CheckSumData::CHECKSUM_LENGTH << "}  thrown in CheckSumFileStream::" << function << "(). "
                 << location(__FILE__, line) << endLine;
    }
    else
    {
        m_Logger << 5 << "HashErr: in[" << hex(mismatch.expected.data(), mismatch.expected.size())
                 << "] calc{" << hex(mismatch.digest.data(), mismatch.digest.size())
                 << "} thrown in CheckSumFileStream::" << function << "(). " << location(__FILE__, line)
                 << endLine;
    }
    throw std::runtime_error("Checksum Error");
}

} // namespace orv::velmora::system::swdownload::checksum
