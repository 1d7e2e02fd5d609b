// The simulated unit and its test programs started by hand outside a unit root: they end at once
// with an error that says how to run them, and leave "/orv", "/media" and "/tmp" as they were.
// "Outside" is a scratch unit root whose mark is taken away just before the program starts, so
// nothing of this machine is at stake even when the refusal fails.
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/TemporaryDirectory.h"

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

// Every entry below the root's unit folders: its path, with a file's size and the hash of its content.
std::map<std::string, std::string> unitTrees(const std::string& root)
{
    std::map<std::string, std::string> entries;
    for (const char* folder : {"orv", "media", "tmp"})
    {
        for (const auto& entry : fs::recursive_directory_iterator(root + "/" + folder))
        {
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
        const std::map<std::string, std::string> before = unitTrees(root);

        std::vector<std::string> arguments{
            "--root", root,      "--ro", buildDir(),
            "--",     "/bin/sh", "-c",   "rm /.karvex-unit-root && exec \"$0\" \"$@\" 2>&1"};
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
        EXPECT_EQ(before, unitTrees(root)) << c.name;
    }
}

} // namespace
