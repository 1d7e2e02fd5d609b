#ifndef KARVEX_FILES_CHECKSUM_CHECKSUMDATA_H
#define KARVEX_FILES_CHECKSUM_CHECKSUMDATA_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::velmora::system::swdownload::checksum
{

/**
 * Integrity record of one file: its size, the bytes one checksum covers, the check point,
 * when the content is compared (check type) and the SHA-1 digests of its consecutive blocks.
 * Checksum k covers the bytes from k * checkSumSize up to (k + 1) * checkSumSize.
 */
class CheckSumData
{
public:
    enum CheckType : int32_t
    {
        CheckReadData = 0,    ///< check every block while the file is read
        CheckWrittenData = 1, ///< read unchecked, check the written copy afterwards
        skip = 2              ///< no check
    };

    static constexpr std::size_t CHECKSUM_LENGTH = 20;
    using CheckSum = std::array<uint8_t, CHECKSUM_LENGTH>;

    /// Block size and check point used when the text gives none.
    static constexpr uint32_t DEFAULT_CHECKSUM_SIZE = 524288;

    /// The record of a task without checksums: size 0, no checksums, default sizes, skip.
    CheckSumData();
    /**
     * A record from its text fields. Empty checksum size or check point texts give 524288;
     * unknown check type texts give CheckReadData. Throws MetaInfoError for bad numbers and
     * checksums of other than 40 characters, std::runtime_error for non-hexadecimal digits.
     */
    CheckSumData(const std::string& fileSize, const std::vector<std::string>& checkSums,
                 const std::string& checkSumSize, const std::string& checkType,
                 const std::string& checkPoint);

    void setFileSize(uint64_t fileSize) { m_FileSize = fileSize; }
    uint64_t getFileSize() const { return m_FileSize; }
    uint64_t getCheckSumSize() const { return m_CheckSumSize; }
    uint32_t getNumberOfCheckSums() const { return static_cast<uint32_t>(m_CheckSums.size()); }
    bool isCheckReadData() const { return m_CheckType == CheckReadData; }
    bool isCheckWrittenData() const { return m_CheckType == CheckWrittenData; }
    uint64_t getCheckPoint() const { return m_CheckPoint; }
    CheckType getCheckType() const { return m_CheckType; }
    void setCheckType(CheckType checkType) { m_CheckType = checkType; }
    /// Copy of the checksum at index; std::out_of_range past the last one.
    CheckSum getCheckSum(uint32_t index) const;
    /**
     * True when the file size has exactly one block per checksum: a check of the whole size
     * compares every checksum of the record. A size taken from a file rather than from the
     * record's source may leave some unchecked (a file cut at a block boundary, or empty).
     */
    bool hasOneBlockPerCheckSum() const;

    bool operator==(const CheckSumData& other) const;
    bool operator!=(const CheckSumData& other) const { return !(*this == other); }

    friend orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer,
                                                   const CheckSumData& record);
    friend orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, CheckSumData& record);

private:
    static CheckType parseCheckType(const std::string& text);
    static CheckSum parseCheckSum(const std::string& text);

    uint64_t m_FileSize;
    uint32_t m_CheckSumSize;
    uint32_t m_CheckPoint;
    CheckType m_CheckType;
    std::vector<CheckSum> m_CheckSums;
};

} // namespace orv::velmora::system::swdownload::checksum

#endif
