/*
 * Turns one raw tar header block into a TarHeader and holds the field parsers and name helpers for
 * that work. readTarHeader walks a single RpcBuffer cursor over the block from front to back. Each
 * parser takes its field's full width and leaves the cursor at the next field, so the order of the
 * reads is the layout of the block. An entry of another type or format ends in a runtime_error, a
 * malformed number in an InvalidArgumentException, and no header is returned then.
 */
#include "files/archive/TarHeader.h"

#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <algorithm>
#include <stdexcept>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::errors::InvalidArgumentException;
using orv::common::ipc::RpcBuffer;

const char* const TarConstants::MAGIC_POSIX = "ustar";
const char* const TarConstants::VERSION_POSIX = "00";

namespace
{
const char* const UNSUPPORTED_ENTRY =
    "only 'ustar' tar archives with regular files, symbolic links and directories are supported";

// Up to width bytes at the cursor (fewer at the end of the block); the cursor moves past them.
const unsigned char* takeField(RpcBuffer& cursor, uint32_t width, uint32_t& available)
{
    available = std::min(width, cursor.getRemainingSize());
    // Taken before the cursor moves, or it would point at the next field. The bytes carry no
    // terminating NUL of their own, so callers must stay within available.
    const auto* field = reinterpret_cast<const unsigned char*>(cursor.getCurrentData());
    cursor.setPos(cursor.getPos() + available);
    return field;
}

// A number field: base-256 when the first byte has bit 7 set, octal text otherwise.
int64_t readNumber(RpcBuffer& cursor, uint32_t width)
{
    // Only peeked at, since the parser chosen below takes the field from its first byte, marker
    // included.
    const auto first = static_cast<unsigned char>(cursor.peekChar());
    if ((first & 0x80) != 0)
    {
        // 0xFF marks a negative number; another first byte with bit 7 set, such as 0x80, a
        // positive one.
        const bool negative = first == 0xFF;
        return width > 8 ? parseBinaryField64(cursor, width, negative)
                         : parseBinaryField(cursor, width, negative);
    }
    return static_cast<int64_t>(parseOctalField(cursor, width));
}

bool isTypeSupported(char typeflag)
{
    return typeflag == TarConstants::TYPE_FILE || typeflag == TarConstants::TYPE_FILE_OLD ||
           typeflag == TarConstants::TYPE_SYMLINK || typeflag == TarConstants::TYPE_DIRECTORY;
}
} // namespace

// The defaults describe an empty regular file. readTarHeader overwrites each value set here.
TarHeader::TarHeader()
    : mode(0), uid(0), gid(0), size(0), mtime(0), typeflag(TarConstants::TYPE_FILE_OLD),
      magic(TarConstants::MAGIC_POSIX), version(TarConstants::VERSION_POSIX), uname("ORV"), devmajor(0),
      devminor(0)
{
}

TarHeaderPtr readTarHeader(const void* block)
{
    RpcBuffer cursor;
    cursor.init(block, TarConstants::BLOCK_SIZE);

    auto header = std::make_unique<TarHeader>();
    header->name = readTextField(cursor, TarConstants::NAME_LENGTH);
    header->mode = static_cast<int32_t>(readNumber(cursor, TarConstants::MODE_LENGTH));
    header->uid = static_cast<int32_t>(readNumber(cursor, TarConstants::UID_LENGTH));
    header->gid = static_cast<int32_t>(readNumber(cursor, TarConstants::GID_LENGTH));
    header->size = readNumber(cursor, TarConstants::SIZE_LENGTH);
    header->mtime = readNumber(cursor, TarConstants::MTIME_LENGTH);
    // The checksum is stepped over, which puts the cursor on the type flag.
    cursor.setPos(cursor.getPos() + TarConstants::CHECKSUM_LENGTH);
    header->typeflag = cursor.getChar();
    // Tested before the remaining fields are read, so hard links, devices and extension records
    // stop here.
    if (!isTypeSupported(header->typeflag))
    {
        throw std::runtime_error(UNSUPPORTED_ENTRY);
    }
    header->linkname = readTextField(cursor, TarConstants::LINKNAME_LENGTH);
    header->magic = readTextField(cursor, TarConstants::MAGIC_LENGTH);
    header->version = readTextField(cursor, TarConstants::VERSION_LENGTH);
    header->uname = readTextField(cursor, TarConstants::UNAME_LENGTH);
    header->gname = readTextField(cursor, TarConstants::GNAME_LENGTH);
    header->devmajor = static_cast<int32_t>(readNumber(cursor, TarConstants::DEVICE_LENGTH));
    header->devminor = static_cast<int32_t>(readNumber(cursor, TarConstants::DEVICE_LENGTH));

    // Six bytes "ustar\0": old GNU archives ("ustar" and a blank) are refused here.
    if (!compareZeroPadded(cursor.getData(), TarConstants::MAGIC_OFFSET, TarConstants::MAGIC_LENGTH,
                           TarConstants::MAGIC_POSIX, 0, TarConstants::MAGIC_LENGTH, true))
    {
        throw std::runtime_error(UNSUPPORTED_ENTRY);
    }
    // The magic was compared by its offset in the block, which leaves the cursor behind the device
    // numbers, where the prefix starts.
    const std::string prefix = readTextField(cursor, TarConstants::PREFIX_LENGTH);

    if (header->isDirectory() && !header->name.empty() && header->name.back() != '/')
    {
        header->name += '/';
    }
    // A long path is split over two fields: prefix "usr/share" and directory name "doc" give
    // "usr/share/doc/".
    if (!prefix.empty())
    {
        header->name = prefix + "/" + header->name;
    }
    return header;
}

// Text ends at the first NUL; a field filled to its last byte has none and is taken whole.
std::string readTextField(RpcBuffer& cursor, uint32_t width)
{
    uint32_t available = 0;
    const auto* field = reinterpret_cast<const char*>(takeField(cursor, width, available));
    return std::string(field, std::find(field, field + available, '\0'));
}

// Digits may follow leading blanks and must end in a NUL or blank in one of the last two bytes.
// With width 8, "0000644" and a NUL gives 420, as does "000644" with a blank and a NUL; a
// terminator earlier than that throws.
uint64_t parseOctalField(RpcBuffer& cursor, uint32_t width)
{
    if (width < 2)
    {
        throw InvalidArgumentException("Error on parsing octal number, Length must be at least 2");
    }
    uint32_t available = 0;
    const unsigned char* field = takeField(cursor, width, available);
    // An unset field counts as zero. The cursor has already passed it, so the next field still
    // reads from its own start.
    if (available == 0 || field[0] == '\0')
    {
        return 0;
    }
    uint32_t index = 0;
    while (index < available && field[index] == ' ')
    {
        ++index;
    }
    uint64_t value = 0;
    for (; index < available; ++index)
    {
        const unsigned char byte = field[index];
        const bool terminator = byte == '\0' || byte == ' ';
        if (index == width - 2 && terminator)
        {
            break;
        }
        if (index == width - 1)
        {
            if (!terminator)
            {
                throw InvalidArgumentException(
                    "Error on parsing octal number, missing trailing NUL or space.");
            }
            break;
        }
        // Above UINT64_MAX >> 3, multiplying by 8 would push bits out at the top.
        if (byte < '0' || byte > '7' || value > (UINT64_MAX >> 3))
        {
            throw InvalidArgumentException("Error on parsing octal number.");
        }
        value = value * 8 + (byte - '0');
    }
    return value;
}

// Serves fields of up to 8 bytes: 0x80, five zero bytes, 0x01 and 0xF4 give 500.
int32_t parseBinaryField(RpcBuffer& cursor, uint32_t width, bool /*negative*/)
{
    if (width > 8)
    {
        throw InvalidArgumentException("Parsing binary number exceeds maximum signed long value!");
    }
    uint32_t available = 0;
    const unsigned char* field = takeField(cursor, width, available);
    // The marker byte is no part of the value; the last four bytes decide it, a negative
    // field so gives its two's complement.
    uint32_t value = 0;
    for (uint32_t index = 1; index < available; ++index)
    {
        value = (value << 8) | field[index];
    }
    return static_cast<int32_t>(value);
}

// Serves the wider fields. In 12 bytes, 11 follow the marker: the first three may only repeat the
// sign and the last eight form the value. This holds sizes beyond the 8589934591 that eleven octal
// digits reach.
int64_t parseBinaryField64(RpcBuffer& cursor, uint32_t width, bool negative)
{
    uint32_t available = 0;
    const unsigned char* field = takeField(cursor, width, available);
    const uint32_t count = available == 0 ? 0 : available - 1;
    const unsigned char extension = negative ? 0xFF : 0x00;
    // With fewer than 8 value bytes the upper bits are never shifted in, so a negative number
    // starts with them all set.
    uint64_t value = negative && count < 8 ? UINT64_MAX : 0;
    for (uint32_t index = 0; index < count; ++index)
    {
        // Bytes beyond the low 64 bits must only extend the sign, or the value does not fit.
        if (count - index > 8 && field[1 + index] != extension)
        {
            throw InvalidArgumentException("Binary number exceeds maximum signed long value");
        }
        value = (value << 8) | field[1 + index];
    }
    // The top bit must agree with the marker: a positive field of 2^63 or more would otherwise
    // come out negative.
    const bool topBit = (value >> 63) != 0;
    if (topBit != negative)
    {
        throw InvalidArgumentException("Binary number exceeds maximum signed long value");
    }
    return static_cast<int64_t>(value);
}

// Equal lengths need only equal bytes. Otherwise pad decides whether the longer side may end in
// NULs: "ustar" and three NULs matches a plain "ustar" of length 5 with pad, and differs without
// it. The caller answers for both ranges being readable.
bool compareZeroPadded(const char* a, uint32_t aOffset, uint32_t aLength, const char* b, uint32_t bOffset,
                       uint32_t bLength, bool pad)
{
    const uint32_t common = std::min(aLength, bLength);
    if (!std::equal(a + aOffset, a + aOffset + common, b + bOffset))
    {
        return false;
    }
    if (aLength == bLength)
    {
        return true;
    }
    if (!pad)
    {
        return false;
    }
    const char* rest = aLength > bLength ? a + aOffset + common : b + bOffset + common;
    const uint32_t restLength = std::max(aLength, bLength) - common;
    return std::all_of(rest, rest + restLength, [](char byte) { return byte == '\0'; });
}

std::string normalizeTarName(const std::string& name, bool keepLeadingSlashes)
{
    std::string result(name);
    // Backslashes are turned first, so a leading one is stripped as well: "\dir\a" becomes
    // "dir/a".
    std::replace(result.begin(), result.end(), '\\', '/');
    if (!keepLeadingSlashes)
    {
        // For a name of slashes alone the search gives npos, and the erase leaves an empty string.
        result.erase(0, result.find_first_not_of('/'));
    }
    return result;
}

} // namespace orv::velmora::system::swdownload::utils
