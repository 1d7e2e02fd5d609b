#ifndef KARVEX_FILES_TESTS_TARFIXTURE_H
#define KARVEX_FILES_TESTS_TARFIXTURE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace orv::test
{

/// The fields of a hand-made header; a test states only what differs from a plain file.
struct TarEntryFields
{
    explicit TarEntryFields(std::string entryName = "", std::string entryContent = "")
        : name(std::move(entryName)), content(std::move(entryContent))
    {
    }

    std::string name;
    std::string content;
    char typeflag = '0';
    std::string linkname;
    std::string prefix;
    std::string magic = std::string("ustar\0", 6);
    /// When not empty, the 12 raw bytes of the size field instead of the content's size.
    std::string sizeField;
};

/// One 512-byte ustar header with a valid checksum.
std::string tarHeader(const TarEntryFields& fields);
/// Header, content and zero padding to the next block.
std::string tarEntry(const TarEntryFields& fields);
/// The two zero blocks that end an archive.
std::string tarEnd();
/// The bytes as a gzip stream (with 15 window bits, a zlib stream; with -15, bare deflate).
std::string gzip(const std::string& data, int windowBits = 15 + 16);

/// Runs a shell command; its exit status.
int runCommand(const std::string& command);

/// What a tree holds: relative path -> "d" for a directory, "f:" and the content for a
/// file, "l:" and the target for a symbolic link. Nothing is followed.
std::map<std::string, std::string> snapshotTree(const std::string& root);
/// The permission bits of path itself (a link's own, never its target's).
unsigned modeOf(const std::string& path);

/// Hands the archive over in pieces whose sizes nextSize chooses (at least 1 byte each).
void feedInPieces(const std::string& archive, const std::function<uint32_t()>& nextSize,
                  const std::function<void(const uint8_t*, uint32_t)>& process);

} // namespace orv::test

#endif
