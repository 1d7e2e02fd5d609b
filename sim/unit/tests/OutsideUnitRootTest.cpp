// The simulated unit and its test programs started by hand outside a unit root: they end at once
// with an error that says how to run them, and leave "/orv", "/media" and "/tmp" as they were.
// "Outside" is a scratch unit root whose mark is taken away just before the program starts, so
// nothing of this machine is at stake even when the refusal fails.
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using orv::test::ChildProgram;
using orv::test::TemporaryDirectory;

namespace
{

namespace fs = std::filesystem;

const int WAIT_MS = 120000;

std::string buildDir()
{
    const std::string program = ChildProgram::builtProgram("x");
    return program.substr(0, program.size() - 2);
}

// Whether the entry is a folder the runner makes in the root to mount a host path at the same place
// (the build tree of a clone below "/tmp" lands in the root's "/tmp"): that path or a folder on
// the way to it.
bool leadsToMountPoint(const fs::directory_entry& entry, const std::string& root,
                       const std::vector<std::string>& mountPoints)
{
    if (!entry.is_directory() || entry.is_symlink())
    {
        return false;
    }
    const fs::path inside = "/" / fs::relative(entry.path(), root);
    for (const std::string& mountPoint : mountPoints)
    {
        const fs::path target = fs::path(mountPoint).lexically_normal();
        const auto mismatch = std::mismatch(inside.begin(), inside.end(), target.begin(), target.end());
        if (mismatch.first == inside.end())
        {
            return true;
        }
    }
    return false;
}

// Every entry below the root's unit folders but the runner's mount points: its path, with a
// file's size and the hash of its content.
std::map<std::string, std::string> unitTrees(const std::string& root,
                                             const std::vector<std::string>& mountPoints)
{
    std::map<std::string, std::string> entries;
    for (const char* folder : {"orv", "media", "tmp"})
    {
        for (const auto& entry : fs::recursive_directory_iterator(root + "/" + folder))
        {
            if (leadsToMountPoint(entry, root, mountPoints))
            {
                continue;
            }
            std::string summary = "folder";
            if (entry.is_regular_file())
            {
                std::ostringstream content;
                content << std::ifstream(entry.path(), std::ios::binary).rdbuf();
                summary = std::to_string(content.str().size()) + " bytes, hash " +
                          std::to_string(std::hash<std::string>{}(content.str()));
            }
            entries[fs::relative(entry.path(), root).string()] = summary;
        }
    }
    return entries;
}

TEST(OutsideUnitRootTest, aUnitProgramOutsideAUnitRootRefusesAndTouchesNothing)
{
    const std::string runner = ChildProgram::builtProgram("sim/unitroot/karvex-unitroot");
    const struct
    {
        const char* name;
        std::vector<std::string> command;
        const char* error;
    } cases[] = {
        // A test program of the unit, which would empty "/orv" first.
        {"test program",
         {ChildProgram::builtProgram("sim/unit/SimulatedUnitTest")},
         "this test program (SimulatedUnitTest) runs only inside a unit root"},
        // karvex-sim told it is already inside its root: the unit's setup refuses all the same.
        {"karvex-sim",
         {"/usr/bin/env", "KARVEX_SIM_INSIDE=1", ChildProgram::builtProgram("sim/unit/karvex-sim"), "--hold"},
         "karvex-sim: the simulated unit runs only inside a unit root"},
    };
    // A host folder below "/tmp" mounted beside the build tree, as the build tree of a clone there is.
    const TemporaryDirectory hostFolder("/tmp");
    const std::vector<std::string> mountPoints{buildDir(), hostFolder.getPath()};
    for (const auto& c : cases)
    {
        TemporaryDirectory scratch;
        const std::string root = scratch.getPath() + "/unit";
        {
            ChildProgram prepare(runner, {"--root", root, "--", "/bin/true"});
            ASSERT_EQ(0, prepare.wait(WAIT_MS)) << c.name;
        }
        ASSERT_TRUE(fs::exists(root + "/.karvex-unit-root")) << c.name;
        // What a host holds there: the unit's files of an earlier run, a medium, other users' files.
        scratch.write("unit/orv/var/swdownload/swdljournal.tmp", "kept\n");
        scratch.write("unit/media/usb0/metainfo2.txt", "a medium\n");
        scratch.write("unit/tmp/someone-else/work.txt", "theirs\n");
        const std::map<std::string, std::string> before = unitTrees(root, mountPoints);

        std::vector<std::string> arguments{"--root", root,
                                           "--ro",   buildDir(),
                                           "--ro",   hostFolder.getPath(),
                                           "--",     "/bin/sh",
                                           "-c",     "rm /.karvex-unit-root && exec \"$0\" \"$@\" 2>&1"};
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        ChildProgram program(runner, arguments);
        std::string output;
        for (std::string line; program.readLine(line, WAIT_MS);)
        {
            output += line + "\n";
        }
        EXPECT_EQ(1, program.wait(WAIT_MS)) << c.name << "\n" << output;
        EXPECT_EQ(0u, output.find(c.error)) << c.name << "\n" << output;
        for (const char* howTo : {"karvex-sim", "ctest", "Nothing was touched"})
        {
            EXPECT_NE(std::string::npos, output.find(howTo)) << c.name << ": " << howTo << "\n" << output;
        }
        EXPECT_EQ(before, unitTrees(root, mountPoints)) << c.name;
        // Only the mount points' own folders are passed over: a file beside them still counts.
        scratch.write("unit" + hostFolder.getPath() + "/left.txt", "left\n");
        EXPECT_NE(before, unitTrees(root, mountPoints)) << c.name;
    }
}

} // namespace
