#include "files/keys/KeyUpdate.h"

#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "devices/local/api/testsupport/FakeRemounter.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::device::FakeRemounter;
using orv::velmora::system::swdownload::progress::test::ScriptedProgressTracker;
using orv::velmora::system::swdownload::utils::KeyUpdate;
namespace fs = std::filesystem;

namespace
{
using Tree = std::map<std::string, std::string>;

const std::string FINAL = "orv/etc/fenu_keys";
const std::string STAGED = "orv/etc/fenu_keys/tmp";
const std::string DEPRECATED = "orv/etc/fenu_keys.tmp";

// The unit tree below root, from "orv" on.
Tree unitTree(const TemporaryDirectory& root)
{
    Tree tree;
    for (const auto& [path, what] : orv::test::snapshotTree(root.getPath()))
    {
        if (what != "d")
        {
            tree[path] = what;
        }
    }
    return tree;
}
} // namespace

// Every case runs on its own throw-away unit tree, with the re-mounts recorded, never done.
TEST(KeyUpdateTest, MoveKeysToFinalLocation)
{
    struct Case
    {
        const char* what;
        Tree before; // path -> content
        bool clearDestination;
        int readWriteCode;
        int readOnlyCode;
        std::vector<std::string> calls;
        Tree after; // files only: "f:" content
        const char* logged;
    };
    const Case cases[] = {
        {"nothing staged",
         {{FINAL + "/key.bin", "old"}},
         false,
         0,
         0,
         {},
         {{FINAL + "/key.bin", "f:old"}},
         ""},
        {"only the deprecated storage",
         {{DEPRECATED + "/key.bin", "stale"}},
         false,
         0,
         0,
         {},
         {},
         "Removing keys from deprecated temporary storage '"},
        {"staged key replaces the final one, the rest stays",
         {{FINAL + "/key.bin", "old"},
          {FINAL + "/other.bin", "other"},
          {STAGED + "/key.bin", "new"},
          {DEPRECATED + "/x", "stale"}},
         false,
         0,
         0,
         {"rw", "ro"},
         {{FINAL + "/key.bin", "f:new"}, {FINAL + "/other.bin", "f:other"}},
         "Moving keys from '"},
        {"staged folder moves whole",
         {{STAGED + "/sub/a", "a"}, {STAGED + "/sub/b", "b"}},
         false,
         0,
         0,
         {"rw", "ro"},
         {{FINAL + "/sub/a", "f:a"}, {FINAL + "/sub/b", "f:b"}},
         ""},
        {"a folder of the same name stays, the others move, staging stays",
         {{FINAL + "/sub/old", "o"}, {STAGED + "/sub/new", "n"}, {STAGED + "/key.bin", "k"}},
         false,
         0,
         0,
         {"rw", "ro"},
         {{FINAL + "/sub/old", "f:o"}, {STAGED + "/sub/new", "f:n"}, {FINAL + "/key.bin", "f:k"}},
         "Failed to move keys from '"},
        {"cannot be made writable",
         {{STAGED + "/key.bin", "new"}, {FINAL + "/key.bin", "old"}},
         false,
         2,
         0,
         {"rw"},
         {{STAGED + "/key.bin", "f:new"}, {FINAL + "/key.bin", "f:old"}},
         "Failed to re-mount key partition for writing, error code 2"},
        {"cannot be made read-only again",
         {{STAGED + "/key.bin", "new"}},
         false,
         0,
         3,
         {"rw", "ro"},
         {{FINAL + "/key.bin", "f:new"}},
         "Failed to re-mount key partition read-only again, error code 3"},
        {"clearing the destination keeps the staging folder until the move",
         {{FINAL + "/key.bin", "old"},
          {FINAL + "/stale/x", "x"},
          {FINAL + "/tmp.old", "t"},
          {FINAL + "/tmpdir/y", "y"},
          {STAGED + "/key.bin", "new"}},
         true,
         0,
         0,
         {"rw", "ro"},
         {{FINAL + "/key.bin", "f:new"}},
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory root;
        for (const auto& [path, content] : c.before)
        {
            root.write(path, content);
        }
        FakeRemounter remounter;
        remounter.failWith(true, c.readWriteCode);
        remounter.failWith(false, c.readOnlyCode);
        // Keys move only while the partition is writable: staged at the first call, gone by the second.
        std::vector<bool> stagedAtCall;
        remounter.onCall([&](bool) { stagedAtCall.push_back(fs::exists(root.file(STAGED + "/key.bin"))); });
        ScriptedProgressTracker tracker;
        orv::common::logging::LogCapture capture;

        KeyUpdate::moveKeysToFinalLocation(tracker, c.clearDestination, remounter, root.getPath());

        EXPECT_EQ(c.calls, remounter.getCalls());
        EXPECT_EQ(c.after, unitTree(root));
        if (c.calls.size() == 2 && c.before.count(STAGED + "/key.bin") != 0)
        {
            EXPECT_EQ((std::vector<bool>{true, false}), stagedAtCall);
        }
        EXPECT_FALSE(fs::exists(root.file(DEPRECATED)));
        if (*c.logged != '\0')
        {
            EXPECT_TRUE(capture->contains(c.logged));
        }
        else if (c.calls.empty())
        {
            EXPECT_TRUE(capture->getMessages().empty());
        }
    }
}

TEST(KeyUpdateTest, MoveDirectoryReplacesAPlainFileDestination)
{
    TemporaryDirectory tmp;
    tmp.write("dst", "in the way");
    tmp.write("src/k", "key");
    EXPECT_TRUE(KeyUpdate::moveDirectory(tmp.file("src"), tmp.file("dst"), false));
    EXPECT_EQ("key", TemporaryDirectory::read(tmp.file("dst/k")));
    EXPECT_FALSE(fs::exists(tmp.file("src")));

    orv::common::logging::LogCapture capture;
    EXPECT_FALSE(KeyUpdate::moveDirectory(tmp.file("missing"), tmp.file("dst"), false));
    EXPECT_TRUE(
        capture->contains("KeyUpdate::checkSource(): Source does not exist: '" + tmp.file("missing/") + "'"));
    tmp.write("plain", "x");
    EXPECT_FALSE(KeyUpdate::checkSource(tmp.file("plain/")));
    EXPECT_TRUE(capture->contains("Source is not a directory"));
}
