/*
 * Turns the text fields of a file's checksum entry into a typed record and carries that record
 * between processes. The text constructor passes sizes, check type and digests through separate
 * parsers, so a malformed number or digest ends in an exception and no record comes into being.
 * The two stream operators mirror each other field by field, with the digests last and their count
 * just before them. Lookup and comparison work on the parsed fields and leave the record
 * unchanged.
 */
#include "files/checksum/CheckSumData.h"

#include "files/NumberText.h"
#include "foundation/TextUtils.h"
#include "metainfo/api/Definitions.h"
#include "metainfo/api/MetaInfoError.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::checksum
{

using definitions::MetaInfoError;
using orv::common::ipc::RpcBuffer;

CheckSumData::CheckSumData()
    : m_FileSize(0), m_CheckSumSize(DEFAULT_CHECKSUM_SIZE), m_CheckPoint(DEFAULT_CHECKSUM_SIZE),
      m_CheckType(skip)
{
}

CheckSumData::CheckSumData(const std::string& fileSize, const std::vector<std::string>& checkSums,
                           const std::string& checkSumSize, const std::string& checkType,
                           const std::string& checkPoint)
    : m_CheckSums(checkSums.size(), CheckSum{})
{
    m_FileSize = utils::parseUInt64(fileSize);
    m_CheckSumSize = checkSumSize.empty() ? DEFAULT_CHECKSUM_SIZE : definitions::toUnsigned(checkSumSize);
    m_CheckPoint = checkPoint.empty() ? DEFAULT_CHECKSUM_SIZE : definitions::toUnsigned(checkPoint);
    m_CheckType = parseCheckType(checkType);
    for (std::size_t i = 0; i < checkSums.size(); ++i)
    {
        m_CheckSums[i] = parseCheckSum(checkSums[i]);
    }
}

CheckSumData::CheckType CheckSumData::parseCheckType(const std::string& text)
{
    // The decimal forms let a type travel as its number (checksum lists pass their
    // directory's default type that way).
    if (text == "CheckReadData" || text == utils::toString(int32_t(CheckReadData)))
    {
        return CheckReadData;
    }
    if (text == "CheckWrittenData" || text == utils::toString(int32_t(CheckWrittenData)))
    {
        return CheckWrittenData;
    }
    if (text == "skip" || text == utils::toString(int32_t(skip)))
    {
        return skip;
    }
    // An unrecognised or empty type falls back to checking during the read, so a misspelt type
    // does not switch the check off.
    return CheckReadData;
}

CheckSumData::CheckSum CheckSumData::parseCheckSum(const std::string& text)
{
    // The length test also keeps the loop below inside the text: its last pair is characters 38
    // and 39.
    if (text.size() != 2 * CHECKSUM_LENGTH)
    {
        throw MetaInfoError("Invalid checksum value", definitions::INVALID_VALUE_ERROR);
    }
    CheckSum checkSum{};
    for (std::size_t i = 0; i < CHECKSUM_LENGTH; ++i)
    {
        // Digest byte i comes from characters 2 * i and 2 * i + 1: a text starting "0a1f" gives
        // 0x0a, then 0x1f.
        checkSum[i] = static_cast<uint8_t>(utils::asciiHexToBin(text.data() + 2 * i, 2));
    }
    return checkSum;
}

CheckSumData::CheckSum CheckSumData::getCheckSum(uint32_t index) const
{
    if (index >= m_CheckSums.size())
    {
        throw std::out_of_range("CheckSumData::getCheckSum: invalid index");
    }
    return m_CheckSums[index];
}

bool CheckSumData::hasOneBlockPerCheckSum() const
{
    // A block size of 0 cannot be divided by; such a record fits only an empty file without
    // checksums.
    if (m_CheckSumSize == 0)
    {
        return m_FileSize == 0 && m_CheckSums.empty();
    }
    // The remainder adds one block for a short tail: 1048577 bytes in blocks of 524288 give 2 + 1
    // = 3. Testing the remainder, rather than adding blockSize - 1 first, cannot wrap for sizes
    // near the 64-bit limit.
    const uint64_t blocks = m_FileSize / m_CheckSumSize + (m_FileSize % m_CheckSumSize != 0 ? 1 : 0);
    return blocks == m_CheckSums.size();
}

bool CheckSumData::operator==(const CheckSumData& other) const
{
    return m_FileSize == other.m_FileSize && m_CheckSumSize == other.m_CheckSumSize &&
           m_CheckPoint == other.m_CheckPoint && m_CheckType == other.m_CheckType &&
           m_CheckSums == other.m_CheckSums;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const CheckSumData& record)
{
    // Order and widths must stay in step with operator>>, since no field is labelled. The unsigned
    // values travel as signed ones of the same width and are cast back on arrival.
    buffer.storeInt64(static_cast<int64_t>(record.m_FileSize));
    buffer.storeInt(static_cast<int32_t>(record.m_CheckSumSize));
    buffer.storeInt(static_cast<int32_t>(record.m_CheckPoint));
    buffer.storeInt(record.m_CheckType);
    buffer.storeInt(static_cast<int32_t>(record.m_CheckSums.size()));
    for (const CheckSumData::CheckSum& checkSum : record.m_CheckSums)
    {
        buffer.storeBlob(checkSum.data(), CheckSumData::CHECKSUM_LENGTH);
    }
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, CheckSumData& record)
{
    const uint64_t fileSize = static_cast<uint64_t>(buffer.getInt64());
    const uint32_t checkSumSize = static_cast<uint32_t>(buffer.getInt());
    const uint32_t checkPoint = static_cast<uint32_t>(buffer.getInt());
    const int32_t checkType = buffer.getInt() & 0xff;
    const int32_t count = buffer.getInt();
    // The count comes from another process: it must fit the bytes that are really there
    // before anything is allocated for it.
    if (count < 0 ||
        static_cast<uint64_t>(count) * CheckSumData::CHECKSUM_LENGTH > buffer.getRemainingReadSize())
    {
        throw orv::common::errors::InvalidArgumentException(
            "CheckSumData: " + std::to_string(count) + " checksums do not fit the " +
            std::to_string(buffer.getRemainingReadSize()) + " bytes left in the buffer");
    }
    std::vector<CheckSumData::CheckSum> checkSums(static_cast<std::size_t>(count));
    for (CheckSumData::CheckSum& checkSum : checkSums)
    {
        buffer.getBlob(checkSum.data(), CheckSumData::CHECKSUM_LENGTH);
    }
    // The record is touched only after the last read from the buffer, so an exception on the way
    // leaves its old contents whole. The swap hands over the digests without copying them.
    record.m_FileSize = fileSize;
    record.m_CheckSumSize = checkSumSize;
    record.m_CheckPoint = checkPoint;
    record.m_CheckType = static_cast<CheckSumData::CheckType>(checkType);
    record.m_CheckSums.swap(checkSums);
    return buffer;
}

} // namespace orv::velmora::system::swdownload::checksum
