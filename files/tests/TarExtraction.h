#ifndef KARVEX_FILES_TESTS_TAREXTRACTION_H
#define KARVEX_FILES_TESTS_TAREXTRACTION_H

#include "files/FileSystem.h"
#include "files/tests/TarFixture.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orv::test
{

class TemporaryDirectory;

/// The inflate window of the extractions below.
constexpr uint32_t BUFFER_SIZE = 524288;

/// How an extraction ended.
struct Outcome
{
    std::string error; // empty: no exception
    bool finished = false;
    int passes = 0; // how often the archive was fed
};

/// Called before each piece with the pass (from 1), the piece's offset in the stream and its size;
/// what it throws ends the extraction, as the checked reader or the user's abort ends it.
using PieceHook = std::function<void(int pass, std::size_t offset, std::size_t count)>;

/// Extracts the archive into dest in pieces of the sizes nextSize gives, as the unit's caller
/// does: only a whole archive is put in place, and where commit asks for it the whole archive is
/// fed again from its start.
Outcome extract(const std::string& archive, bool gz, const std::string& dest,
                const std::function<uint32_t()>& nextSize, uint32_t bufferSize = BUFFER_SIZE,
                const velmora::system::swdownload::utils::FileSystem::FreeSpace& freeSpace =
                    &velmora::system::swdownload::utils::FileSystem::freeSpace,
                const PieceHook& hook = {});

/// The same in one piece.
Outcome extractWhole(const std::string& archive, bool gz, const std::string& dest,
                     const velmora::system::swdownload::utils::FileSystem::FreeSpace& freeSpace =
                         &velmora::system::swdownload::utils::FileSystem::freeSpace);

/// A file system of capacity bytes that holds the tree at dest and nothing else.
velmora::system::swdownload::utils::FileSystem::FreeSpace fileSystemOf(const std::string& dest,
                                                                       uint64_t capacity);

std::string readFile(const std::string& path);

/// A header of typeflag (and linkname) and no data.
TarEntryFields entry(const std::string& name, char typeflag, const std::string& linkname = "");

/// What a unit folder holds before an update: files the archive replaces, one it leaves, a folder
/// it names (of mode 0700) and a folder that holds something where the archive puts a file.
std::map<std::string, std::string> writeOldTree(const TemporaryDirectory& tmp, const std::string& dest);

/// The old tree of writeOldTree with an old "sub/d.txt" large enough that removing it frees room
/// for a new one of up to 64 KiB on any file system.
std::map<std::string, std::string> writeOldTreeWithRoom(const TemporaryDirectory& tmp,
                                                        const std::string& dest);

/// The files of a staged name below root.
std::vector<std::string> stagedNamesBelow(const std::string& root);

} // namespace orv::test

#endif
