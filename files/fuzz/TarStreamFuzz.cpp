// Feeds arbitrary bytes to the tar extraction in pieces of random sizes. The first byte
// chooses plain tar or gzip (lowest bit) and seeds the piece sizes; the rest is the stream.
// Each input runs twice over the same old tree (files, a folder that holds a file, an empty
// folder, links to a file and to a folder): once with the file system's real room and once with
// little (an entry above 1 KiB has no room to stage, so the stream is fed twice), in the same
// pieces.
// Whatever the input, nothing may appear outside the destination, no link in it may point out
// of it, and nothing of a staged name may stay in it. An archive refused with room is refused
// without it too, and both leave the old tree as it was; one refused without room in its first
// pass leaves it so as well; one taken by both leaves the same tree.
#include "files/staged/StagedFiles.h"
#include "files/archive/TarGzProcessor.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace
{
namespace fs = std::filesystem;
using orv::velmora::system::swdownload::utils::StagedFiles;

void checkTree(const std::string& root, const std::string& dest)
{
    for (const auto& entry : fs::directory_iterator(root))
    {
        const std::string name = entry.path().filename().string();
        if (name != "dest" && name != "sentinel")
        {
            __builtin_trap(); // something was written beside the destination
        }
    }
    std::error_code error;
    if (!fs::exists(dest, error))
    {
        return;
    }
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it)
    {
        // Every extraction ends put in place or taken away: nothing staged stays behind.
        if (StagedFiles::isStagedName(it->path().filename().string()))
        {
            __builtin_trap();
        }
        if (fs::is_symlink(it->symlink_status()))
        {
            const std::string target = fs::read_symlink(it->path()).string();
            if (target.empty() || target[0] == '/' || ("/" + target + "/").find("/../") != std::string::npos)
            {
                __builtin_trap(); // a link leaves the destination
            }
        }
    }
}

// What a tree holds: each name below it with its type, mode and content or link target.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const std::string& dest)
{
    Snapshot tree;
    std::error_code error;
    const fs::file_status top = fs::symlink_status(dest, error);
    if (!fs::is_directory(top))
    {
        tree[""] = "not a folder";
        return tree;
    }
    // An archive may name the destination itself and give it its mode.
    tree[""] = "folder " + std::to_string(static_cast<unsigned>(top.permissions()) & 07777U);
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it)
    {
        const fs::file_status status = it->symlink_status();
        const std::string mode = std::to_string(static_cast<unsigned>(status.permissions()) & 07777U);
        std::string& what = tree[it->path().lexically_relative(dest).string()];
        if (fs::is_symlink(status))
        {
            what = "link " + fs::read_symlink(it->path()).string();
        }
        else if (fs::is_directory(status))
        {
            what = "folder " + mode;
        }
        else if (fs::is_regular_file(status))
        {
            what = "file " + mode + " " + orv::test::TemporaryDirectory::read(it->path().string());
        }
        else
        {
            what = "other"; // never opened: a fifo would block the read
        }
    }
    return tree;
}

// The tree every run starts from. "b" is large enough that an entry replacing it fits once it is
// gone, though no entry above 1 KiB has room to stage beside it.
void makeOldTree(const orv::test::TemporaryDirectory& root)
{
    root.write("dest/a", "old a\n");
    root.write("dest/b", std::string(6000, 'b'));
    root.write("dest/d/f", "old f\n");
    fs::create_directory(root.file("dest/e"));
    fs::create_symlink("a", root.file("dest/l"));
    fs::create_directory_symlink("d", root.file("dest/m"));
}

enum class Outcome
{
    TAKEN,          // the archive is in place
    REFUSED_FIRST,  // refused, cut short or failed before the second pass began
    REFUSED_SECOND, // failed in the second pass: targets before the failure may be replaced
};

Outcome extract(const std::string& dest, bool roomy, bool gz, uint8_t seed, const uint8_t* data, size_t size)
{
    using orv::velmora::system::swdownload::utils::FileSystem;
    using orv::velmora::system::swdownload::utils::TarGzProcessor;
    std::minstd_rand random(seed);
    std::uniform_int_distribution<uint32_t> pieceSize(1, (seed & 2) != 0 ? 16 : 2048);
    int pass = 0;
    try
    {
        TarGzProcessor processor(dest, 4096, orv::common::logging::Logger("tar.gz.processor"),
                                 [roomy](const std::string& folder)
                                 { return roomy ? FileSystem::freeSpace(folder) : uint64_t(1024); });
        // Without room to stage, commit asks for the whole stream again: a second pass.
        for (; pass < 2; ++pass)
        {
            for (size_t done = 0; done < size;)
            {
                const uint32_t piece =
                    static_cast<uint32_t>(std::min<size_t>(pieceSize(random), size - done));
                gz ? processor.processGzData(data + done, piece)
                   : processor.processTarData(data + done, piece);
                done += piece;
            }
            if (!processor.isFinished())
            {
                break; // cut short: the processor gives up as it goes
            }
            if (processor.commit())
            {
                return Outcome::TAKEN;
            }
        }
    }
    catch (const std::exception&)
    {
        // Refusing hostile input is a valid outcome.
    }
    return pass == 0 ? Outcome::REFUSED_FIRST : Outcome::REFUSED_SECOND;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const orv::test::TemporaryDirectory root;
    static const std::string sentinel = root.write("sentinel", "keep");
    if (size == 0)
    {
        return 0;
    }
    const std::string dest = root.file("dest");
    const uint8_t seed = data[0];
    const bool gz = (seed & 1) != 0;
    ++data;
    --size;

    Outcome outcomes[2];
    Snapshot trees[2];
    Snapshot old;
    for (int run = 0; run < 2; ++run)
    {
        makeOldTree(root);
        old = snapshot(dest);
        outcomes[run] = extract(dest, run == 0, gz, seed, data, size);
        checkTree(root.getPath(), dest);
        if (orv::test::TemporaryDirectory::read(sentinel) != "keep")
        {
            __builtin_trap();
        }
        trees[run] = snapshot(dest);
        std::error_code ignored;
        fs::remove_all(dest, ignored);
    }
    const Outcome withRoom = outcomes[0];
    const Outcome withoutRoom = outcomes[1];
    if (withRoom != Outcome::TAKEN && (withoutRoom == Outcome::TAKEN || trees[1] != old))
    {
        __builtin_trap(); // refused with room, so refused without it too, every target as it was
    }
    if (withRoom != Outcome::TAKEN && trees[0] != old)
    {
        __builtin_trap(); // a refusal with room changed the old tree
    }
    if (withoutRoom == Outcome::REFUSED_FIRST && trees[1] != old)
    {
        __builtin_trap(); // a refusal in the first pass changed the old tree
    }
    if (withRoom == Outcome::TAKEN && withoutRoom == Outcome::TAKEN && trees[0] != trees[1])
    {
        __builtin_trap(); // the two ways of putting the archive in place differ
    }
    return 0;
}
