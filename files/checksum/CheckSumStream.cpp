/*
 * Holds the block comparison shared by the checksum streams. checkBlocks cuts a buffer into
 * blocks, hashes each one and passes the digest to matches, which looks up the expected value and
 * records both sides on a difference. availableBytes clips a request to the size the record gives.
 */
#include "files/checksum/CheckSumStream.h"

#include "files/crypto/CryptoLib.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace orv::velmora::system::swdownload::checksum
{

bool CheckSumStream::checkBlocks(uint64_t offset, const uint8_t* buffer, uint64_t count,
                                 const CheckSumData& record, Mismatch& mismatch)
{
    const uint64_t blockSize = record.getCheckSumSize();
    if (count == 0)
    {
        return true;
    }
    if (blockSize == 0)
    {
        // A record may say so; dividing by it would be undefined.
        throw std::runtime_error("Checksum Error: checksum size 0");
    }
    // With blocks of 100, offset 200 starts at checksum 2, and 250 bytes are compared as blocks of
    // 100, 100 and 50 against checksums 2, 3 and 4.
    uint64_t index = offset / blockSize;
    for (uint64_t pos = 0; pos < count; pos += blockSize)
    {
        const uint64_t length = std::min(count - pos, blockSize);
        const auto digest =
            cryptolib::hashData(cryptolib::HASH_SHA1, buffer + pos, static_cast<uint32_t>(length));
        if (!matches(index, *digest, record, mismatch))
        {
            return false;
        }
        ++index;
    }
    return true;
}

bool CheckSumStream::matches(uint64_t index, const std::vector<uint8_t>& digest, const CheckSumData& record,
                             Mismatch& mismatch)
{
    // An index beyond 32 bits is missing from any record: clamping keeps it missing.
    const CheckSumData::CheckSum expected =
        record.getCheckSum(static_cast<uint32_t>(std::min<uint64_t>(index, UINT32_MAX)));
    // The sizes are compared first so that memcmp cannot run past a shorter digest.
    if (digest.size() != expected.size() || std::memcmp(digest.data(), expected.data(), expected.size()) != 0)
    {
        mismatch.expected = expected;
        mismatch.digest = digest;
        return false;
    }
    return true;
}

uint64_t CheckSumStream::availableBytes(uint64_t offset, uint64_t size, const CheckSumData& record)
{
    const uint64_t fileSize = record.getFileSize();
    // Testing the offset first keeps the unsigned subtraction from wrapping.
    return offset >= fileSize ? 0 : std::min(size, fileSize - offset);
}

} // namespace orv::velmora::system::swdownload::checksum
