#ifndef KARVEX_FILES_CHECKSUM_CHECKSUMSTREAM_H
#define KARVEX_FILES_CHECKSUM_CHECKSUMSTREAM_H

#include "files/checksum/CheckSumData.h"

#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::checksum
{

/**
 * Delivers the bytes of one file (or flash image) described by a CheckSumData record, and
 * can compare each block it delivers with the record's checksums. A checked request must
 * start on a block boundary and cover whole blocks, except where it reaches the end of the
 * file. Every request seeks to its own offset.
 */
class CheckSumStream
{
public:
    virtual ~CheckSumStream() = default;

    /// Places min(size, fileSize - offset) bytes at buffer (none past the record's size)
    /// and returns their number.
    virtual uint64_t read(uint64_t offset, uint8_t* buffer, uint64_t size, const CheckSumData& record) = 0;
    /// As read, after every block among the bytes was compared with its checksum.
    virtual uint64_t readAndCheck(uint64_t offset, uint8_t* buffer, uint64_t size,
                                  const CheckSumData& record) = 0;

protected:
    /// Where a block of a request differs from its checksum.
    struct Mismatch
    {
        CheckSumData::CheckSum expected;
        std::vector<uint8_t> digest;
    };

    /**
     * Compares the blocks of the count bytes at buffer, which start at file offset, with
     * their checksums (none for count 0). False with mismatch filled at the first block that differs.
     * std::out_of_range when the record has too few checksums, std::runtime_error for a
     * record whose block size is 0.
     */
    static bool checkBlocks(uint64_t offset, const uint8_t* buffer, uint64_t count,
                            const CheckSumData& record, Mismatch& mismatch);
    /// Compares digest, the hash of the whole block index, with its checksum; false with
    /// mismatch filled when they differ. std::out_of_range when the record lacks it.
    static bool matches(uint64_t index, const std::vector<uint8_t>& digest, const CheckSumData& record,
                        Mismatch& mismatch);
    /// The bytes the record describes from offset on, at most size; 0 past its end.
    static uint64_t availableBytes(uint64_t offset, uint64_t size, const CheckSumData& record);
};

} // namespace orv::velmora::system::swdownload::checksum

#endif
