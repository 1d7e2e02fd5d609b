/*
 * Brings a file system down to a wanted amount of free room, in bytes or in inodes, so that a test
 * meets its limit at a known point. For bytes, one filler file grows or shrinks in rounds, and the
 * room is measured anew after each sync, since a file's own bookkeeping takes room too. Inodes are
 * used up one empty file at a time. A failed assertion in a helper ends that helper alone; its
 * caller goes on.
 */
#include "files/tests/FreeRoom.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orv::test
{

uint64_t freeRoom(const std::string& folder)
{
    struct statvfs system = {};
    return ::statvfs(folder.c_str(), &system) == 0 ? uint64_t(system.f_bavail) * system.f_frsize : 0;
}

namespace
{
void syncFileSystemOf(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, ::syncfs(fd));
    ::close(fd);
}
} // namespace

void leaveFree(const std::string& folder, const std::string& filler, uint64_t free)
{
    syncFileSystemOf(folder);
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct stat status = {};
    ASSERT_EQ(0, ::fstat(fd, &status));
    const uint64_t block = status.st_blksize > 0 ? static_cast<uint64_t>(status.st_blksize) : 4096;
    off_t size = 0;
    for (int round = 0; round < 8; ++round)
    {
        const uint64_t now = freeRoom(folder);
        // Less than one block too much counts as done: with blocks of 4096 and free = 10000, that
        // is 10000 to 14095.
        if (now >= free && now < free + block)
        {
            break;
        }
        if (now > free)
        {
            ASSERT_EQ(0, ::fallocate(fd, 0, size, static_cast<off_t>(now - free)));
            size += static_cast<off_t>(now - free);
            // A tmpfs of huge pages gives a whole one past the file's end: cut back to the end, it
            // splits and gives back what lies past it.
            ASSERT_EQ(0, ::ftruncate(fd, size));
        }
        else if (size > 0)
        {
            // Rounds what is missing up to whole blocks: 5000 bytes short with blocks of 4096
            // gives (5000 + 4095) / 4096 * 4096 = 8192. The min keeps size from going below 0.
            size -= std::min<off_t>(size, static_cast<off_t>((free - now + block - 1) / block * block));
            ASSERT_EQ(0, ::ftruncate(fd, size));
        }
        else
        {
            break;
        }
        syncFileSystemOf(folder);
    }
    ::close(fd);
    syncFileSystemOf(folder);
}

void leaveFreeFiles(const std::string& folder, const std::string& fillers, uint64_t free)
{
    ASSERT_TRUE(::mkdir(fillers.c_str(), 0700) == 0 || errno == EEXIST);
    for (int index = 0;; ++index)
    {
        struct statvfs system = {};
        ASSERT_EQ(0, ::statvfs(folder.c_str(), &system));
        ASSERT_GE(system.f_ffree, free);
        if (system.f_ffree == free)
        {
            return;
        }
        const int fd = ::open((fillers + "/" + std::to_string(index)).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

} // namespace orv::test
