#pragma once

#include "foundation/ini/IniLineParser.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{
struct TrustedKey;
}

namespace orv::velmora::system::swdownload::metainfo
{

/**
 * The reader of a release description: an ini line parser that also keeps what one reading
 * of the file yields, the digests its checksum and signature checks compare against.
 */
class MetaInfoParser : public orv::common::ini::IniLineParser
{
public:
    /// Both digests empty, the positions 0, no signature section seen.
    explicit MetaInfoParser(const orv::common::ini::IniSyntax& syntax);

    /// Equal after lower-casing both texts byte by byte.
    static bool equalsIgnoreCase(const std::string& left, const std::string& right);
    static bool isSignatureSection(const std::string& sectionName);
    /// The "MetafileChecksum" key of the "Common" section, in any case.
    static bool isMetafileChecksumLine(const std::string& sectionName, const std::string& key);
    /// Throws std::runtime_error when the path is no regular file that can be opened, or when
    /// the file is 4 GiB or larger.
    static uint32_t getMetaInfoFileSize(const std::string& path);

    /// True when the checksum has the length and bytes of the checksum digest.
    bool isMetafileChecksumEqual(const std::vector<uint8_t>& checksum) const;
    /// RSA PKCS#1 v1.5 over the signed-data digest; false when the file had no signature section.
    bool verifyMetaFileSignature(const utils::TrustedKey& key, const std::vector<uint8_t>& signature) const;

    // What a reading of the file leaves behind.
    const std::vector<uint8_t>& getChecksumDigest() const { return m_ChecksumDigest; }
    void setChecksumDigest(const std::vector<uint8_t>& digest) { m_ChecksumDigest = digest; }
    const std::vector<uint8_t>& getSignedDigest() const { return m_SignedDigest; }
    void setSignedDigest(const std::vector<uint8_t>& digest) { m_SignedDigest = digest; }
    uint32_t getChecksumLineStart() const { return m_ChecksumLineStart; }
    uint32_t getChecksumLineEnd() const { return m_ChecksumLineEnd; }
    void setChecksumLine(uint32_t start, uint32_t end)
    {
        m_ChecksumLineStart = start;
        m_ChecksumLineEnd = end;
    }
    uint32_t getSignedLength() const { return m_SignedLength; }
    void setSignedLength(uint32_t length) { m_SignedLength = length; }
    bool isSignatureFound() const { return m_SignatureFound; }
    void setSignatureFound(bool found) { m_SignatureFound = found; }

private:
    std::vector<uint8_t> m_ChecksumDigest;
    std::vector<uint8_t> m_SignedDigest;
    uint32_t m_ChecksumLineStart;
    uint32_t m_ChecksumLineEnd;
    uint32_t m_SignedLength;
    bool m_SignatureFound;
};

} // namespace orv::velmora::system::swdownload::metainfo
