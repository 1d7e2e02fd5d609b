// Feeds arbitrary bytes to the tar extraction in pieces of random sizes. The first byte
// chooses plain tar or gzip (lowest bit), a file system with little room (bit 2: an entry above
// 1 KiB has no room to stage, so the stream is fed twice) and seeds the piece sizes; the rest is
// the stream.
// Whatever the input, nothing may appear outside the destination, no link in it may point out
// of it, and nothing of a staged name may stay in it.
#include "files/StagedFiles.h"
#include "files/archive/TarGzProcessor.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using orv::velmora::system::swdownload::utils::FileSystem;
    using orv::velmora::system::swdownload::utils::TarGzProcessor;
    static const orv::test::TemporaryDirectory root;
    static const std::string sentinel = root.write("sentinel", "keep");
    if (size == 0)
    {
        return 0;
    }
    const std::string dest = root.file("dest");
    const bool gz = (data[0] & 1) != 0;
    const bool roomy = (data[0] & 4) == 0;
    std::minstd_rand random(data[0]);
    std::uniform_int_distribution<uint32_t> pieceSize(1, (data[0] & 2) != 0 ? 16 : 2048);
    ++data;
    --size;
    try
    {
        TarGzProcessor processor(dest, 4096, orv::common::logging::Logger("tar.gz.processor"),
                                 [roomy](const std::string& folder)
                                 { return roomy ? FileSystem::freeSpace(folder) : uint64_t(1024); });
        // Without room to stage, commit asks for the whole stream again: a second pass.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (size_t done = 0; done < size;)
            {
                const uint32_t piece =
                    static_cast<uint32_t>(std::min<size_t>(pieceSize(random), size - done));
                gz ? processor.processGzData(data + done, piece)
                   : processor.processTarData(data + done, piece);
                done += piece;
            }
            if (!processor.isFinished() || processor.commit())
            {
                break;
            }
        }
    }
    catch (const std::exception&)
    {
        // Refusing hostile input is a valid outcome.
    }
    checkTree(root.getPath(), dest);
    if (orv::test::TemporaryDirectory::read(sentinel) != "keep")
    {
        __builtin_trap();
    }
    std::error_code ignored;
    fs::remove_all(dest, ignored);
    return 0;
}
