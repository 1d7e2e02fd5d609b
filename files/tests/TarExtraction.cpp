/*
 * Runs an archive through TarGzProcessor under chosen piece sizes and free space, and prepares or
 * inspects the destination tree around it. extract feeds the processor, then commits, and starts
 * the feed over when commit returns false. Trees are compared as the maps of snapshotTree, which
 * fileSystemOf also measures to tell how much room is left.
 */
#include "files/tests/TarExtraction.h"

#include "files/staged/StagedFiles.h"
#include "files/archive/TarGzProcessor.h"
#include "files/tests/CheckSumFixture.h"
#include "platform/common/logging/Logger.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace orv::test
{

using velmora::system::swdownload::utils::FileSystem;
using velmora::system::swdownload::utils::StagedFiles;
using velmora::system::swdownload::utils::TarGzProcessor;
namespace fs = std::filesystem;

Outcome extract(const std::string& archive, bool gz, const std::string& dest,
                const std::function<uint32_t()>& nextSize, uint32_t bufferSize,
                const FileSystem::FreeSpace& freeSpace, const PieceHook& hook)
{
    Outcome outcome;
    // One processor serves both passes, and it is declared outside the try block so that
    // isFinished can still be asked after an exception.
    TarGzProcessor processor(dest, bufferSize, orv::common::logging::Logger("tar.gz.processor"), freeSpace);
    try
    {
        // As the unit's caller does: only a whole archive is put in place, and where commit asks
        // for it the whole archive is fed again from its start.
        for (bool placed = false; !placed;)
        {
            ++outcome.passes;
            std::size_t offset = 0;
            feedInPieces(archive, nextSize,
                         [&](const uint8_t* data, uint32_t count)
                         {
                             // A hook that throws does so before the processor sees the piece.
                             if (hook)
                             {
                                 hook(outcome.passes, offset, count);
                             }
                             offset += count;
                             gz ? processor.processGzData(data, count)
                                : processor.processTarData(data, count);
                         });
            // An archive that ends early is not committed; if nothing threw, the error stays empty
            // and only finished tells of it.
            if (!processor.isFinished())
            {
                break;
            }
            placed = processor.commit();
            // A commit that kept returning false would feed the archive forever; the throw is
            // caught below and becomes the outcome's error.
            if (!placed && outcome.passes == 2)
            {
                throw std::logic_error("the second pass did not put the archive in place");
            }
        }
    }
    catch (const std::exception& e)
    {
        outcome.error = e.what();
    }
    outcome.finished = processor.isFinished();
    return outcome;
}

Outcome extractWhole(const std::string& archive, bool gz, const std::string& dest,
                     const FileSystem::FreeSpace& freeSpace)
{
    return extract(
        archive, gz, dest, [] { return UINT32_MAX; }, BUFFER_SIZE, freeSpace);
}

FileSystem::FreeSpace fileSystemOf(const std::string& dest, uint64_t capacity)
{
    // The captures are copies, so the function may outlive the arguments; it measures the tree
    // anew at each call.
    return [dest, capacity](const std::string&)
    {
        uint64_t used = 0;
        for (const auto& entry : snapshotTree(dest))
        {
            // "f:abc" counts 3 bytes, its tag left out; folders and links count nothing.
            used += entry.second.compare(0, 2, "f:") == 0 ? entry.second.size() - 2 : 0;
        }
        // The minimum keeps the unsigned difference from wrapping: 130 bytes used of 100 leave 0.
        return capacity - std::min(used, capacity);
    };
}

std::string readFile(const std::string& path)
{
    return TemporaryDirectory::read(path);
}

TarEntryFields entry(const std::string& name, char typeflag, const std::string& linkname)
{
    TarEntryFields fields(name);
    fields.typeflag = typeflag;
    fields.linkname = linkname;
    return fields;
}

std::map<std::string, std::string> writeOldTree(const TemporaryDirectory& tmp, const std::string& dest)
{
    const std::string folder = fs::relative(dest, tmp.getPath()).string();
    tmp.write(folder + "/a.txt", "old a");
    tmp.write(folder + "/c.txt", "old c");
    tmp.write(folder + "/kept.txt", "old kept");
    tmp.write(folder + "/sub/d.txt", "old d");
    tmp.write(folder + "/full/inside", "old inside");
    ::chmod((dest + "/sub").c_str(), 0700);
    // The snapshot holds no modes, so the 0700 of sub has to be checked with modeOf.
    return snapshotTree(dest);
}

std::vector<std::string> stagedNamesBelow(const std::string& root)
{
    std::vector<std::string> found;
    for (const auto& entry : snapshotTree(root))
    {
        // Only the last path component is tested, while the result keeps the path relative to
        // root.
        if (StagedFiles::isStagedName(fs::path(entry.first).filename().string()))
        {
            found.push_back(entry.first);
        }
    }
    return found;
}

std::map<std::string, std::string> writeOldTreeWithRoom(const TemporaryDirectory& tmp,
                                                        const std::string& dest)
{
    writeOldTree(tmp, dest);
    // This replaces the short "old d", so the snapshot has to be taken again afterwards.
    tmp.write(fs::relative(dest, tmp.getPath()).string() + "/sub/d.txt", makeContent(65536, 9));
    return snapshotTree(dest);
}

} // namespace orv::test
