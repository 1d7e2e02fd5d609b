/*
 * Gives the file-system tests their shared tools: damaging a file, judging progress reports,
 * taking stock of a tree and steering how much room a copy finds. Room is handled in two ways: a
 * made-up answer for the free space, and a real limit on file size that holds for the life of an
 * object. The helpers that predict what a file takes or frees measure the folder first and then
 * ask the code under test, so their figures follow its rules.
 */
#include "files/tests/FileSystemTestSupport.h"

#include "files/FileSystemImpl.h"
#include "files/RoomInPlace.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orv::test
{

using velmora::system::swdownload::utils::FileSystem;
using velmora::system::swdownload::utils::FileSystemImpl;
using velmora::system::swdownload::utils::RoomInPlace;
namespace fs = std::filesystem;
namespace utils = velmora::system::swdownload::utils;

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this file.
const velmora::system::swdownload::progress::ProgressRange WHOLE(0.0, 1.0);

void flipByte(const std::string& path, std::streamoff offset)
{
    // Opening for both reading and writing keeps the content; out alone would empty the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(offset);
    const char byte = static_cast<char>(file.get());
    // Reading moved the position on by one, and a file stream needs a seek between reading and
    // writing. An offset at or past the end makes the read fail, and the file then stays as it
    // was.
    file.seekp(offset);
    file.put(static_cast<char>(byte ^ 0x5a));
}

void expectSaneProgress(const std::vector<double>& progress)
{
    // Guards the call of back() below. It leaves only this helper, so the calling test goes on.
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 0; i < progress.size(); ++i)
    {
        EXPECT_TRUE(std::isfinite(progress[i]));
        EXPECT_GE(progress[i], 0.0);
        EXPECT_LE(progress[i], 100.0 + 1e-9);
        if (i > 0)
        {
            EXPECT_GE(progress[i], progress[i - 1]) << "at report " << i;
        }
    }
    EXPECT_NEAR(100.0, progress.back(), 1e-9);
}

std::map<std::string, std::string> treeOf(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        const std::string name = entry.path().lexically_relative(root).string();
        // Links are asked for first, because is_directory and is_regular_file follow them and
        // would show a link as what it leads to.
        tree[name] = entry.is_symlink()        ? "<other>"
                     : entry.is_directory()    ? "<folder>"
                     : entry.is_regular_file() ? TemporaryDirectory::read(entry.path().string())
                                               : "<other>";
    }
    return tree;
}

uint64_t bytesBelow(const std::string& root)
{
    // A file of two names takes its bytes once, as on a disk.
    std::set<std::pair<dev_t, ino_t>> seen;
    uint64_t total = 0;
    // With an error code the walk does not throw: a missing root gives 0, and a failed step ends
    // the count with what was added so far.
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error))
    {
        struct stat status = {};
        if (entry->is_regular_file(error) && ::lstat(entry->path().c_str(), &status) == 0 &&
            seen.emplace(status.st_dev, status.st_ino).second)
        {
            total += static_cast<uint64_t>(status.st_size);
        }
    }
    return total;
}

FileSystem::FreeSpace freeingOnRemoval(uint64_t free, const std::string& path)
{
    struct stat status = {};
    // st_blocks counts units of 512 bytes whatever the block size, so 8 of them are 4096 bytes. It
    // is read now, while the file still exists; with 1000 free, the answer is 1000 until the file
    // goes and 5096 after.
    const uint64_t freed =
        ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_blocks) * 512 : 0;
    return [free, freed, path](const std::string&) { return free + (fs::exists(path) ? 0 : freed); };
}

namespace
{
// How the file system of folder gives room, as a copy in place measures it; by its block where it
// is not counted.
RoomInPlace::Units unitsOf(const std::string& folder)
{
    RoomInPlace::Units units;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Not fatal, since ASSERT cannot be used in a function that returns a value; hence the checks
    // of fd that follow.
    EXPECT_GE(fd, 0) << folder;
    if (fd >= 0 && !RoomInPlace::isModelled(fd, &units))
    {
        units.m_Block = RoomInPlace::blockSizeOf(fd);
        units.m_Unit = units.m_Block;
    }
    if (fd >= 0)
    {
        ::close(fd);
    }
    return units;
}
} // namespace

uint64_t bytesInPlace(const std::string& path, uint64_t size)
{
    // The path has to be a folder, as unitsOf opens it with O_DIRECTORY.
    return RoomInPlace::fileBytes(size, unitsOf(path));
}

// The signal is ignored before the limit drops, so no write can meet the limit while the signal
// still ends the process.
FileSizeLimit::FileSizeLimit(rlim_t limit) : m_Before(), m_Signal(std::signal(SIGXFSZ, SIG_IGN))
{
    ::getrlimit(RLIMIT_FSIZE, &m_Before);
    rlimit lowered = m_Before;
    // Only the soft limit is lowered. The hard one stays, which lets the destructor raise the
    // limit again without privileges.
    lowered.rlim_cur = limit;
    EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &lowered));
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_Before);
    // Comes after the limit is back, for the same reason. Both settings belong to the whole
    // process, so nested objects must end in reverse order.
    std::signal(SIGXFSZ, m_Signal);
}

bool isStagedCopyOf(const std::string& name, const std::string& leaf)
{
    const std::string first = utils::StagedFiles::nameOf(leaf, 0);
    // Drops the last character of the name numbered 0, its number, and compares the rest as a
    // prefix. A name shorter than that does not match.
    return name.compare(0, first.size() - 1, first, 0, first.size() - 1) == 0;
}

uint64_t freedNow(const std::string& dst)
{
    // A new HeldFiles for each call keeps an earlier look from being reused. The units come from
    // the parent, because dst itself may be a file.
    return FileSystemImpl::bytesFreedByRemoving(
        dst, FileSystemImpl::HeldFiles(FileSystemImpl::HeldFiles::When::FIRST_QUESTION),
        unitsOf(fs::path(dst).parent_path()));
}

std::string listEntry(const std::string& name, const std::string& content, const std::string& type)
{
    return orv::test::hashesEntry(name, content, type, BLOCK);
}

std::vector<Change> mediumChanges()
{
    std::vector<Change> changes;
    for (const orv::test::Tampering how : orv::test::ALL_TAMPERINGS)
    {
        // The lambda takes how by value, as it runs after the loop variable is gone.
        changes.push_back({orv::test::nameOf(how),
                           [how](const std::string& path) { orv::test::tamper(path, how, "tampered"); }});
    }
    // resize_file lengthens a shorter file with zeros, so this is a cut only for files of more
    // than 5 bytes.
    changes.push_back({"CutShort", [](const std::string& path) { fs::resize_file(path, 5); }});
    return changes;
}

} // namespace orv::test
