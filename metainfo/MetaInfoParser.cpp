/*
 * Recognises the signature section and the checksum line of a release description by name,
 * measures such a file, and checks a given checksum and signature. The name tests and the size
 * query are static and use no object state. Both checks work on digests stored through the setters
 * in the header, so the code that reads the file has to set them first.
 */
#include "metainfo/MetaInfoParser.h"

#include "files/LinkFreePath.h"
#include "files/crypto/CryptoLib.h"
#include "foundation/TextUtils.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"
#include "trusted/TrustedKey.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace orv::velmora::system::swdownload::metainfo
{

namespace
{
const char* const SIGNATURE_SECTION = "Signature";
const char* const COMMON_SECTION = "Common";
const char* const CHECKSUM_KEY = "MetafileChecksum";
const char* const LOG_CHANNEL = "orv.system.zuru.metainfo";
} // namespace

MetaInfoParser::MetaInfoParser(const orv::common::ini::IniSyntax& syntax)
    : IniLineParser(syntax), m_ChecksumLineStart(0), m_ChecksumLineEnd(0), m_SignedLength(0),
      m_SignatureFound(false)
{
}

bool MetaInfoParser::equalsIgnoreCase(const std::string& left, const std::string& right)
{
    // Also keeps right[i] inside its string in the loop below.
    if (left.size() != right.size())
    {
        return false;
    }
    for (size_t i = 0; i < left.size(); ++i)
    {
        // std::tolower needs a value that fits unsigned char; a plain char with its top bit set
        // may be negative, hence the casts.
        if (std::tolower(static_cast<unsigned char>(left[i])) !=
            std::tolower(static_cast<unsigned char>(right[i])))
        {
            return false;
        }
    }
    return true;
}

bool MetaInfoParser::isSignatureSection(const std::string& sectionName)
{
    return equalsIgnoreCase(sectionName, SIGNATURE_SECTION);
}

bool MetaInfoParser::isMetafileChecksumLine(const std::string& sectionName, const std::string& key)
{
    return equalsIgnoreCase(sectionName, COMMON_SECTION) && equalsIgnoreCase(key, CHECKSUM_KEY);
}

uint32_t MetaInfoParser::getMetaInfoFileSize(const std::string& path)
{
    // Through the reader of medium files: a pipe or device on a medium must not hold the caller.
    const orv::common::os::FileDescriptor file(utils::LinkFreePath::openForReading(path));
    // The size is taken from the open descriptor, so it belongs to the file that was opened even
    // if the path is replaced meanwhile.
    struct stat status;
    // After a failed open fstat is not called, so it cannot overwrite errno before the refusal
    // text is built from it.
    if (file.get() < 0 || fstat(file.get(), &status) != 0)
    {
        // The error's text is short; the log keeps why.
        const std::string why = utils::LinkFreePath::refusal(path, errno);
        orv::common::logging::Logger(LOG_CHANNEL) << 4 << "MetaInfoParser::getMetaInfoFileSize " << why;
        throw std::runtime_error("can't read " + path);
    }
    return utils::toUint32(static_cast<int64_t>(status.st_size));
}

bool MetaInfoParser::isMetafileChecksumEqual(const std::vector<uint8_t>& checksum) const
{
    return checksum == m_ChecksumDigest;
}

bool MetaInfoParser::verifyMetaFileSignature(const utils::TrustedKey& key,
                                             const std::vector<uint8_t>& signature) const
{
    // A new object starts with this flag false, so verification fails until
    // setSignatureFound(true) has been called.
    if (!m_SignatureFound)
    {
        return false;
    }
    return cryptolib::verifySignature(cryptolib::HASH_SHA1, cryptolib::ENCODING_PKCS1_V15, true,
                                      m_SignedDigest, signature, key.exponent, key.modulus, true);
}

} // namespace orv::velmora::system::swdownload::metainfo
