// The names a commit adds to folders, taken before any target changes and given back where one
// cannot be taken: only what the commit made goes, and the log says which name found no room.
#include "files/FileSystem.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/testsupport/PrivateMounts.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using orv::test::BUFFER_SIZE;
using orv::test::entry;
using orv::test::extract;
using orv::test::Outcome;
using orv::test::stagedNamesBelow;
using orv::test::tarEnd;
using orv::test::tarEntry;
using orv::test::TarEntryFields;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::StagedFiles;
namespace fs = std::filesystem;

// Another program makes an empty folder where the archive brings one, once the archive was read
// and before its commit: the commit cannot take that place, and what it gives back is only what it
// made itself, so that folder stays, every target keeps what it had and nothing staged is left;
// with room for the commit's names, and on a file system without room for them.
TEST(StagedFilesNamesTest, AFolderAnotherProgramMadeWhereTheArchiveBringsOneStays)
{
    const std::string archive = tarEntry(entry("new/", '5')) +
                                tarEntry(TarEntryFields("new/n.txt", "new n")) +
                                tarEntry(TarEntryFields("b.txt", "new b")) + tarEnd();
    TemporaryDirectory tmp;
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            for (const bool room : {true, false})
            {
                SCOPED_TRACE(room ? "with room for the commit's names"
                                  : "without room for the commit's names");
                const std::string root = tmp.file(room ? "roomy" : "full");
                fs::create_directories(root);
                // Files for the list, the folder staged whole, the file in it, b.txt's staged copy and
                // the other program's folder: none for a name the commit adds.
                ASSERT_NO_FATAL_FAILURE(orv::test::mountTmpfs(root, 4 * 1048576, room ? 0 : 64));
                const std::string dest = root + "/dest";
                TemporaryDirectory::writeAt(dest + "/b.txt", "old b");
                auto expected = orv::test::snapshotTree(dest);
                expected["new"] = "d";
                if (!room)
                {
                    ASSERT_NO_FATAL_FAILURE(orv::test::leaveFreeFiles(root, root + "/fillers", 5));
                }
                orv::common::logging::LogCapture log;
                const Outcome outcome = extract(
                    archive, false, dest, [] { return 512u; }, BUFFER_SIZE, &FileSystem::freeSpace,
                    [&](int, std::size_t offset, std::size_t)
                    {
                        if (offset == archive.size() - tarEnd().size())
                        {
                            ASSERT_EQ(0, ::mkdir((dest + "/new").c_str(), 0755));
                            struct statvfs system = {};
                            ASSERT_EQ(0, ::statvfs(root.c_str(), &system));
                            EXPECT_TRUE(room || system.f_ffree == 0) << system.f_ffree << " files free";
                        }
                    });
                EXPECT_EQ("failed to put the archive's entries in place", outcome.error);
                EXPECT_EQ(expected, orv::test::snapshotTree(dest));
                EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
                EXPECT_TRUE(log->contains("Could not put the checked copy of " + dest +
                                          "/new in its place : " + std::strerror(EEXIST)));
            }
        });
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace of its own";
    }
}

// Where the done list's name is the one the commit finds no room for, the line says so, and every
// target and staged file stands as it was.
TEST(StagedFilesNamesTest, NoRoomForTheDoneListsNameIsToldAsSuch)
{
    TemporaryDirectory tmp;
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            const std::string root = tmp.file("fs");
            fs::create_directories(root);
            ASSERT_NO_FATAL_FAILURE(orv::test::mountTmpfs(root, 1048576, 64));
            const std::string dest = root + "/dest";
            TemporaryDirectory::writeAt(dest + "/old.bin", "old");
            const orv::common::logging::Logger logger("test");
            orv::common::logging::LogCapture log;
            StagedFiles staged(logger, dest);
            const int fd = staged.create(dest + "/new.bin");
            ASSERT_GE(fd, 0);
            ASSERT_EQ(3, ::write(fd, "new", 3));
            ::close(fd);
            // One file free: the new file's second name at its place takes it.
            ASSERT_NO_FATAL_FAILURE(orv::test::leaveFreeFiles(root, root + "/fillers", 1));
            EXPECT_FALSE(staged.commit());
            EXPECT_TRUE(staged.ranOutOfRoom());
            EXPECT_TRUE(log->contains("No room for the name of the done list beside the commit's record in " +
                                      dest + "/ : " + std::strerror(ENOSPC) +
                                      ": nothing is replaced, and what was staged stands"));
            EXPECT_FALSE(log->contains("No room to put the checked copy of"));
            const auto tree = orv::test::snapshotTree(dest);
            EXPECT_EQ("f:old", tree.at("old.bin"));
            EXPECT_EQ(0u, tree.count("new.bin"));
            EXPECT_EQ("f:new", tree.at(StagedFiles::nameOf("new.bin", 0)));
        });
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace of its own";
    }
}
