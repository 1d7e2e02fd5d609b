#ifndef KARVEX_FILES_ARCHIVE_TARHEADER_H
#define KARVEX_FILES_ARCHIVE_TARHEADER_H

#include <cstdint>
#include <memory>
#include <string>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::velmora::system::swdownload::utils
{

/// The tar format's fixed sizes and texts.
struct TarConstants
{
    static constexpr uint32_t BLOCK_SIZE = 512;

    static constexpr uint32_t NAME_LENGTH = 100;
    static constexpr uint32_t MODE_LENGTH = 8;
    static constexpr uint32_t UID_LENGTH = 8;
    static constexpr uint32_t GID_LENGTH = 8;
    static constexpr uint32_t SIZE_LENGTH = 12;
    static constexpr uint32_t MTIME_LENGTH = 12;
    static constexpr uint32_t CHECKSUM_LENGTH = 8;
    static constexpr uint32_t LINKNAME_LENGTH = 100;
    static constexpr uint32_t MAGIC_LENGTH = 6;
    static constexpr uint32_t VERSION_LENGTH = 2;
    static constexpr uint32_t UNAME_LENGTH = 32;
    static constexpr uint32_t GNAME_LENGTH = 32;
    static constexpr uint32_t DEVICE_LENGTH = 8;
    static constexpr uint32_t PREFIX_LENGTH = 155;

    static constexpr uint32_t MAGIC_OFFSET = 257;

    static constexpr char TYPE_FILE = '0';
    static constexpr char TYPE_FILE_OLD = '\0';
    static constexpr char TYPE_SYMLINK = '2';
    static constexpr char TYPE_DIRECTORY = '5';

    /// "ustar" and its NUL: the six magic bytes of a POSIX archive.
    static const char* const MAGIC_POSIX;
    static const char* const VERSION_POSIX;
};

/// One parsed header block; mode, ownership, times and devices are read but never applied.
struct TarHeader
{
    TarHeader();

    std::string name;
    int32_t mode;
    int32_t uid;
    int32_t gid;
    int64_t size;
    int64_t mtime;
    char typeflag;
    std::string linkname;
    std::string magic;
    std::string version;
    std::string uname;
    std::string gname;
    int32_t devmajor;
    int32_t devminor;

    bool isDirectory() const { return typeflag == TarConstants::TYPE_DIRECTORY; }
    bool isSymbolicLink() const { return typeflag == TarConstants::TYPE_SYMLINK; }
    bool isRegularFile() const
    {
        return typeflag == TarConstants::TYPE_FILE || typeflag == TarConstants::TYPE_FILE_OLD;
    }
};

using TarHeaderPtr = std::unique_ptr<TarHeader>;

/**
 * Parses one 512-byte header block. Only ustar regular files, symbolic links and directories
 * pass; anything else is a std::runtime_error, a bad number an InvalidArgumentException.
 * The prefix is joined in front of the name; a directory name ends with "/".
 */
TarHeaderPtr readTarHeader(const void* block);

/// The text of the next width bytes, cut at the first NUL; the cursor moves over all of them.
std::string readTextField(orv::common::ipc::RpcBuffer& cursor, uint32_t width);

/// An octal number field of exactly width bytes (NUL or blank terminated).
uint64_t parseOctalField(orv::common::ipc::RpcBuffer& cursor, uint32_t width);

/// A base-256 field of at most 8 bytes, marker byte first; kept in 32 bits.
int32_t parseBinaryField(orv::common::ipc::RpcBuffer& cursor, uint32_t width, bool negative);

/// A base-256 field (12 bytes in the header), marker byte first; must fit a signed 64-bit value.
int64_t parseBinaryField64(orv::common::ipc::RpcBuffer& cursor, uint32_t width, bool negative);

/**
 * Compares two byte ranges over the shorter length; with different lengths they are equal
 * only with pad set and nothing but zero bytes in the rest of the longer one.
 */
bool compareZeroPadded(const char* a, uint32_t aOffset, uint32_t aLength, const char* b, uint32_t bOffset,
                       uint32_t bLength, bool pad);

/// Backslashes become slashes; unless keepLeadingSlashes, leading slashes are removed.
std::string normalizeTarName(const std::string& name, bool keepLeadingSlashes);

} // namespace orv::velmora::system::swdownload::utils

#endif
