/*
 * Loads a release description into memory once and walks over it line by line. The parser
 * classifies each line, the map receives the sections and keys, and the byte offsets of the
 * signature header and the checksum line are noted on the parser. Both digests are then taken from
 * the same buffer, so the bytes hashed are exactly the bytes parsed. The offsets must therefore be
 * complete before the hashing at the end.
 */
#include "metainfo/ReadMetaInfoFile.h"

#include "files/LinkFreePath.h"
#include "files/crypto/CryptoLib.h"
#include "foundation/ini/IniMap.h"
#include "metainfo/MetaInfoParser.h"
#include "platform/common/errors/IllFormedException.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace orv::velmora::system::swdownload::metainfo
{

namespace
{

std::vector<uint8_t> readWholeFile(const std::string& path, uint32_t size)
{
    // Through the reader of medium files: no link on its way, nothing that blocks.
    const orv::common::os::FileDescriptor file(utils::LinkFreePath::openForReading(path));
    if (file.get() < 0)
    {
        throw std::runtime_error("error open metainfo file");
    }
    std::vector<uint8_t> buffer(size);
    size_t filled = 0;
    // A read may deliver fewer bytes than asked for, so the loop goes on until the buffer is full.
    // A size of 0 skips it and gives an empty buffer.
    while (filled < buffer.size())
    {
        const ssize_t count = read(file.get(), buffer.data() + filled, buffer.size() - filled);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        // A count of 0 means the file ended before the size measured earlier. That is an error
        // too, as the rest of the buffer would otherwise be parsed and hashed as zero bytes.
        if (count <= 0)
        {
            throw std::runtime_error("error reading metainfo file");
        }
        filled += static_cast<size_t>(count);
    }
    return buffer;
}

// SHA-1 of the first length bytes without those from cutStart to cutEnd.
std::vector<uint8_t> sha1(const std::vector<uint8_t>& buffer, size_t length, size_t cutStart, size_t cutEnd)
{
    // The hash takes no null pointer, not even for no bytes.
    static const uint8_t NOTHING = 0;
    const uint8_t* const bytes = buffer.empty() ? &NOTHING : buffer.data();
    // Needs cutStart <= cutEnd <= length, otherwise length - cutEnd wraps around. With length 100
    // and a cut from 20 to 60, the hash takes bytes 0 to 19 and then 60 to 99. Equal cut positions
    // leave nothing out.
    cryptolib::Sha1Handle hash = cryptolib::updateSha1(nullptr, bytes, cutStart);
    hash = cryptolib::updateSha1(std::move(hash), bytes + cutEnd, length - cutEnd);
    return *cryptolib::finalizeSha1(std::move(hash));
}

} // namespace

void readMetaInfoFile(MetaInfoParser& parser, const std::string& path, orv::common::ini::IniMap& map)
{
    using orv::common::ini::IniLineParser;

    map.clear();
    const uint32_t size = MetaInfoParser::getMetaInfoFileSize(path);
    // Checked before the buffer is allocated, which bounds the memory used and keeps the later
    // casts of offsets to 32 bits lossless.
    if (size > MAX_METAINFO_FILE_SIZE)
    {
        throw std::runtime_error(TEXT_METAINFO_TOO_LARGE);
    }
    const std::vector<uint8_t> buffer = readWholeFile(path, size);
    const char* const text = reinterpret_cast<const char*>(buffer.data());

    // The parser may still hold the results of an earlier read; without this reset a file lacking
    // a signature or checksum line would inherit old offsets.
    parser.setSignatureFound(false);
    parser.setChecksumLine(0, 0);
    parser.setSignedLength(0);
    std::string section;
    std::string comments;
    uint64_t lineNumber = 0;
    const char delimiter = parser.getLineDelimiter();
    size_t lineStart = 0;
    while (lineStart < buffer.size())
    {
        const char* const found =
            static_cast<const char*>(memchr(text + lineStart, delimiter, buffer.size() - lineStart));
        // For "ab", a delimiter and "cd", the first line has lineEnd 2 and next 3. The second has
        // no delimiter, so both become 5 and the loop ends.
        const size_t lineEnd = found != nullptr ? static_cast<size_t>(found - text) : buffer.size();
        const size_t next = found != nullptr ? lineEnd + 1 : lineEnd;
        const std::string line(text + lineStart, lineEnd - lineStart);
        std::string stripped(line);
        ++lineNumber;
        // The parser works on its own copy, so a comment line is collected below exactly as it
        // stands in the file.
        switch (parser.parseLine(stripped))
        {
        case IniLineParser::SECTION_LINE:
            if (parser.isSignatureFound())
            {
                throw orv::common::ini::IllFormedException("Content behind signature detected");
            }
            section = parser.getSectionName();
            map.addSection(section, comments);
            comments.clear();
            if (MetaInfoParser::isSignatureSection(section))
            {
                parser.setSignatureFound(true);
                parser.setSignedLength(static_cast<uint32_t>(lineStart));
            }
            break;
        case IniLineParser::KEY_LINE:
        {
            const std::string key = parser.getKey();
            map.addKey(section, key, parser.getValue(), comments, parser.getComment());
            comments.clear();
            if (MetaInfoParser::isMetafileChecksumLine(section, key))
            {
                // The range ends at next, so the line's delimiter is cut out together with its
                // text.
                parser.setChecksumLine(static_cast<uint32_t>(lineStart), static_cast<uint32_t>(next));
            }
            break;
        }
        case IniLineParser::COMMENT_LINE:
            // Comment lines pile up until the next section or key takes them; what is left at the
            // end becomes the trailing comment.
            comments += line;
            comments += '\n';
            break;
        default:
            throw orv::common::ini::IllFormedException("Syntax error in line: " + std::to_string(lineNumber));
        }
        lineStart = next;
    }
    if (!parser.isSignatureFound())
    {
        // Without a signature section the whole file counts as the signed part.
        parser.setSignedLength(size);
    }
    map.setTrailingComment(comments);

    const size_t signedLength = parser.getSignedLength();
    parser.setSignedDigest(sha1(buffer, signedLength, signedLength, signedLength));
    // The checksum line lies in the common section, so before the signature section.
    const size_t cutEnd = std::min<size_t>(parser.getChecksumLineEnd(), signedLength);
    // Limiting cutEnd first and cutStart to it second keeps the order sha1 relies on. Without a
    // checksum line both are 0, and the two digests are equal.
    const size_t cutStart = std::min<size_t>(parser.getChecksumLineStart(), cutEnd);
    parser.setChecksumDigest(sha1(buffer, signedLength, cutStart, cutEnd));
}

} // namespace orv::velmora::system::swdownload::metainfo
