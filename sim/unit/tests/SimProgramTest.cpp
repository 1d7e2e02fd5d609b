// karvex-sim as a person runs it: held for hand driving, and ended by SIGTERM, by Ctrl-C or by the
// end of whoever started it, which ends every process of the unit and removes its root.
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/unitroot/testsupport/HeldProbe.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::sim::unitroot::testsupport::HeldProbe;
using orv::sim::unitroot::testsupport::STOP_WAYS;
using orv::sim::unitroot::testsupport::StopWay;
using orv::test::ChildProgram;

namespace
{

const int WAIT_MS = 300000;

struct HeldUnit
{
    std::vector<pid_t> processes;
    std::string root;
    std::string bus;
};

// Reads the output up to the hold: the pid of every process of the unit, its root and bus.
bool readUpToHold(ChildProgram& sim, HeldUnit& unit)
{
    std::string line;
    while (sim.readLine(line, WAIT_MS))
    {
        const std::string::size_type pid = line.find(", pid ");
        if (line.compare(0, 6, "unit: ") == 0 && pid != std::string::npos)
        {
            unit.processes.push_back(static_cast<pid_t>(std::stol(line.substr(pid + 6))));
        }
        if (line.compare(0, 7, "  bus: ") == 0)
        {
            unit.bus = line.substr(7);
        }
        if (line.compare(0, 9, "  files: ") == 0)
        {
            unit.root = line.substr(9, line.find(" (") - 9);
            return true;
        }
    }
    return false;
}

TEST(SimProgramTest, helpSaysWhatEverySwitchDoes)
{
    ChildProgram sim(ChildProgram::builtProgram("sim/unit/karvex-sim"), {"--help"});
    std::string text;
    std::string line;
    while (sim.readLine(line, WAIT_MS))
    {
        text += line + "\n";
    }
    EXPECT_EQ(0, sim.wait(WAIT_MS));
    for (const char* option : {"--variant N ", "--board-version N ", "--payload BYTES ", "--keep ", "--hold ",
                               "--stand-ins-only ", "--tester ", "--customer ", "--bench ", "--help "})
    {
        EXPECT_NE(std::string::npos, text.find("  " + std::string(option))) << option << "\n" << text;
    }
    // Each variant with the families its board has, as the unit's first line names them.
    for (const char* variant :
         {" 4 (default): Bluetooth, SDARS, front-panel controllers\n", " 0: MOST, Bluetooth, CAN display\n",
          " 1: Bluetooth, front-panel controllers\n"})
    {
        EXPECT_NE(std::string::npos, text.find(variant)) << variant << "\n" << text;
    }
}

// A command line it cannot run, switches that would do nothing together among them: its first
// line names what is wrong, the next where the help is, and no unit starts: nothing is written
// where unit roots are made.
TEST(SimProgramTest, aWrongCommandLineIsNamedInTheError)
{
    const std::string simPath = ChildProgram::builtProgram("sim/unit/karvex-sim");
    const orv::test::TemporaryDirectory roots;
    const struct
    {
        std::vector<std::string> arguments;
        std::string error;
        bool whole = true; // else the line begins with error
    } cases[] = {
        {{"--hold", "--foo"}, "karvex-sim: unknown switch '--foo'"},
        {{"-x"}, "karvex-sim: unknown switch '-x'"},
        {{"hold"}, "karvex-sim: unknown argument 'hold'"},
        {{"--variant"}, "karvex-sim: --variant needs a value"},
        {{"--payload", "1G"}, "karvex-sim: --payload takes a number from 0 to 9223372036854775807, not '1G'"},
        // The unit reports the version + 1 in one byte.
        {{"--board-version", "255"}, "karvex-sim: --board-version takes a number from 0 to 254, not '255'"},
        {{"--board-version", "2147483648"},
         "karvex-sim: --board-version takes a number from 0 to 254, not '2147483648'"},
        {{"--tester", "--customer"}, "karvex-sim: --tester and --customer exclude each other"},
        // Switches that would do nothing together.
        {{"--hold", "--stand-ins-only"}, "karvex-sim: --hold and --stand-ins-only exclude each other"},
        {{"--tester", "--hold"}, "karvex-sim: --hold and --tester exclude each other"},
        {{"--hold", "--bench"}, "karvex-sim: --hold and --bench exclude each other"},
        {{"--stand-ins-only", "--tester"}, "karvex-sim: --stand-ins-only and --tester exclude each other"},
        {{"--stand-ins-only", "--customer"},
         "karvex-sim: --stand-ins-only and --customer exclude each other"},
        {{"--bench", "--stand-ins-only"}, "karvex-sim: --stand-ins-only and --bench exclude each other"},
        {{"--customer", "--bench"}, "karvex-sim: --customer and --bench exclude each other"},
        {{"--variant", "99"},
         "karvex-sim: --variant takes a variant the unit knows (0 to 11, 21 to 26, 28 to 35, 37 to 47), not "
         "'99'"},
        {{"--variant", "12"}, "karvex-sim: --variant takes a variant the unit knows (0 to 11, ", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        std::vector<std::string> words{"-c", "TMPDIR=\"" + roots.getPath() + "\" \"$0\" \"$@\" 2>&1",
                                       simPath};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        ChildProgram sim("/bin/sh", words);
        std::string line;
        ASSERT_TRUE(sim.readLine(line, WAIT_MS));
        EXPECT_EQ(c.error, c.whole ? line : line.substr(0, c.error.size()));
        // Then one line that says where the help is, not the help.
        ASSERT_TRUE(sim.readLine(line, WAIT_MS));
        EXPECT_EQ(
            "usage: karvex-sim [SWITCH]... (karvex-sim --help says what each does and which go together)",
            line);
        EXPECT_FALSE(sim.readLine(line, WAIT_MS)) << line;
        EXPECT_EQ(2, sim.wait(WAIT_MS));
        EXPECT_TRUE(std::filesystem::is_empty(roots.getPath()));
    }
}

// A payload the unit's file system cannot hold is refused with the room there is, counting
// its two copies (on the medium and installed).
TEST(SimProgramTest, aPayloadLargerThanTheUnitsFileSystemIsRefused)
{
    const orv::test::TemporaryDirectory roots;
    const std::string simPath = ChildProgram::builtProgram("sim/unit/karvex-sim");
    ChildProgram sim("/bin/sh", {"-c", "TMPDIR=\"" + roots.getPath() + "\" \"$0\" \"$@\" 2>&1", simPath,
                                 "--payload", "9223372036854775807"});
    std::string line;
    ASSERT_TRUE(sim.readLine(line, WAIT_MS));
    const std::string::size_type room = line.find("at most ");
    const std::string::size_type freeAt = line.find(") has ");
    ASSERT_NE(std::string::npos, room) << line;
    ASSERT_NE(std::string::npos, freeAt) << line;
    EXPECT_NE(std::string::npos,
              line.find("bytes here, not '9223372036854775807': the unit's file system (that of " +
                        roots.getPath() + ") has "))
        << line;
    EXPECT_NE(std::string::npos,
              line.find(" bytes free, and the payload is written twice: on the USB medium and "
                        "where the update installs it"))
        << line;
    const unsigned long long atMost = std::stoull(line.substr(room + 8));
    const unsigned long long freeBytes = std::stoull(line.substr(freeAt + 6));
    EXPECT_LT(atMost, freeBytes / 2) << line;
    EXPECT_EQ(2, sim.wait(WAIT_MS));
    // Refused before the unit root was made.
    EXPECT_TRUE(std::filesystem::is_empty(roots.getPath()));
}

// Where the unit root cannot be made (TMPDIR names no folder it may write in), the run ends as
// for a wrong command line, saying why, before anything is made.
TEST(SimProgramTest, aFolderForTheUnitRootThatIsNoneIsNamedInTheError)
{
    const orv::test::TemporaryDirectory scratch;
    const std::string file = scratch.write("file", "no folder\n");
    const struct
    {
        std::string tmpdir;
        std::string error;
    } cases[] = {
        {scratch.getPath() + "/missing", "karvex-sim: cannot make the unit root in " + scratch.getPath() +
                                             "/missing (TMPDIR): No such file or directory"},
        {file, "karvex-sim: cannot make the unit root in " + file + " (TMPDIR): Not a directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tmpdir);
        ChildProgram sim("/bin/sh", {"-c", "TMPDIR=\"" + c.tmpdir + "\" \"$0\" \"$@\" 2>&1",
                                     ChildProgram::builtProgram("sim/unit/karvex-sim"), "--payload", "4096"});
        std::string line;
        ASSERT_TRUE(sim.readLine(line, WAIT_MS));
        EXPECT_EQ(c.error, line);
        ASSERT_TRUE(sim.readLine(line, WAIT_MS));
        EXPECT_EQ(0u, line.find("usage: karvex-sim ")) << line;
        EXPECT_EQ(2, sim.wait(WAIT_MS));
        EXPECT_FALSE(std::filesystem::exists(scratch.getPath() + "/missing"));
    }
}

// Into a pipe, the unit's first line comes before its release is prepared, and the preparation
// of the payload shows its progress, as the update's does.
TEST(SimProgramTest, theFirstLineAndThePayloadsProgressComeAsTheyAreSaid)
{
    const orv::test::TemporaryDirectory roots;
    const std::string simPath = ChildProgram::builtProgram("sim/unit/karvex-sim");
    // Two modules' worth of payload, each of 64 MiB; the unit holds until it is ended.
    ChildProgram sim("/bin/sh", {"-c", "TMPDIR=\"" + roots.getPath() + "\" exec \"$0\" \"$@\"", simPath,
                                 "--stand-ins-only", "--payload", std::to_string(96ULL * 1024 * 1024)});
    std::string line;
    ASSERT_TRUE(sim.readLine(line, WAIT_MS));
    EXPECT_EQ(0u, line.find("unit: board variant 4, ")) << line;
    std::vector<std::string> progress;
    while (sim.readLine(line, WAIT_MS) && line.compare(0, 9, "progress ") == 0)
    {
        progress.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{
                  "progress [..............................] 0/96 MiB of the payload written",
                  "progress [####################..........] 64/96 MiB of the payload written",
                  "progress [##############################] 96/96 MiB of the payload written"}),
              progress);
    EXPECT_EQ(0u, line.find("unit: ")) << line;
    HeldUnit unit;
    ASSERT_TRUE(readUpToHold(sim, unit));
    sim.terminate();
    EXPECT_EQ(0, sim.wait(WAIT_MS));
}

// Ctrl-C at the terminal sends SIGINT to the whole foreground group, a kill to the pid alone:
// either way an update run says it was interrupted, ends its unit with no ERROR line and exits
// with 130.
TEST(SimProgramTest, anInterruptedRunSaysSoHoweverTheSignalCame)
{
    const std::string simPath = ChildProgram::builtProgram("sim/unit/karvex-sim");
    for (const bool wholeGroup : {true, false})
    {
        SCOPED_TRACE(wholeGroup ? "SIGINT to its process group" : "SIGINT to its pid");
        // A group of its own, led by the program, as a shell's job is; the shell's pid is the program's.
        ChildProgram sim("/bin/sh",
                         {"-c", "echo $$; exec setsid \"$0\" \"$@\" 2>&1", simPath, "--payload", "4096"});
        std::string line;
        ASSERT_TRUE(sim.readLine(line, WAIT_MS));
        const pid_t pid = static_cast<pid_t>(std::stol(line));
        std::vector<pid_t> processes;
        while (line.compare(0, 9, "== start ") != 0)
        {
            ASSERT_TRUE(sim.readLine(line, WAIT_MS));
            const std::string::size_type at = line.find(", pid ");
            if (line.compare(0, 6, "unit: ") == 0 && at != std::string::npos)
            {
                processes.push_back(static_cast<pid_t>(std::stol(line.substr(at + 6))));
            }
        }
        ASSERT_EQ(0, ::kill(wholeGroup ? -pid : pid, SIGINT));
        EXPECT_TRUE(sim.skipToLine("karvex-sim: interrupted: the unit ends", WAIT_MS));
        // The unit's end in order is no error of the bus clients that drove the update.
        std::vector<std::string> errors;
        while (sim.readLine(line, WAIT_MS))
        {
            if (line.find(" ERROR ") != std::string::npos)
            {
                errors.push_back(line);
            }
        }
        EXPECT_EQ(std::vector<std::string>{}, errors);
        EXPECT_EQ(128 + SIGINT, sim.wait(WAIT_MS));
        for (const pid_t process : processes)
        {
            EXPECT_TRUE(orv::test::eventually([process] { return ChildProgram::hasEnded(process); },
                                              std::chrono::milliseconds(WAIT_MS)))
                << process;
        }
    }
}

TEST(SimProgramTest, theHeldUnitEndsWithTheProgramHoweverItIsStopped)
{
    const std::string simPath = ChildProgram::builtProgram("sim/unit/karvex-sim");
    const std::vector<std::string> arguments{"--hold", "--variant", "1", "--payload", "4096"};
    for (const StopWay& c : STOP_WAYS)
    {
        SCOPED_TRACE(c.how);
        std::vector<std::string> words = arguments;
        std::string program = simPath;
        if (c.parentKilled)
        {
            // A shell that started it in the background and is killed itself.
            words.insert(words.begin(), {"-c", "\"$0\" \"$@\" & wait", simPath});
            program = "/bin/sh";
        }
        ChildProgram sim(program, words);
        HeldUnit unit;
        ASSERT_TRUE(readUpToHold(sim, unit));
        EXPECT_EQ(0u, unit.bus.find("tcp://127.0.0.1:")) << unit.bus;
        // The bus manager and the rest of the stand-ins, and the service.
        EXPECT_LE(10u, unit.processes.size());
        ASSERT_TRUE(std::filesystem::exists(unit.root + "/orv/sim/log/unit.log")) << unit.root;
        // The tester's way names the HMI that must follow the update beside it.
        std::string instructions;
        std::string printed;
        while (instructions.find("what the unit holds: ") == std::string::npos &&
               sim.readLine(printed, WAIT_MS))
        {
            instructions += printed + "\n";
        }
        const size_t testerWay = instructions.find("or let the tester start the release");
        ASSERT_NE(std::string::npos, testerWay) << instructions;
        EXPECT_NE(std::string::npos,
                  instructions.find("/sim/hmi/karvex-hmi " + unit.bus + " --follow-update\n", testerWay))
            << instructions;

        sim.signal(c.signal);
        EXPECT_EQ(c.parentKilled ? 128 + SIGKILL : 0, sim.wait(WAIT_MS));
        // The output ends: nothing of the unit holds it any more.
        std::string line;
        while (sim.readLine(line, WAIT_MS))
        {
        }
        for (const pid_t pid : unit.processes)
        {
            EXPECT_TRUE(orv::test::eventually([pid] { return orv::test::ChildProgram::hasEnded(pid); },
                                              std::chrono::milliseconds(WAIT_MS)))
                << pid;
        }
        EXPECT_TRUE(orv::test::eventually([&unit] { return !std::filesystem::exists(unit.root); },
                                          std::chrono::milliseconds(WAIT_MS)))
            << unit.root;
    }
}

// A stop before the unit runs is kept: Ctrl-C, SIGTERM or the end of its parent while the runner
// probes bubblewrap (held here, as a loaded machine makes the probe slow) starts nothing of the
// unit, removes its root and ends it with 128 + the signal, the held unit too.
TEST(SimProgramTest, aStopBeforeTheUnitRunsStartsNothing)
{
    const std::string simPath = ChildProgram::builtProgram("sim/unit/karvex-sim");
    for (const StopWay& way : STOP_WAYS)
    {
        SCOPED_TRACE(way.how);
        const orv::test::TemporaryDirectory roots;
        const orv::test::TemporaryDirectory programs;
        const HeldProbe probe(programs.getPath());
        ChildProgram sim("/bin/sh", probe.shellWords(roots.getPath(), way.parentKilled,
                                                     {simPath, "--hold", "--keep", "--payload", "4096"}));
        std::string line;
        ASSERT_TRUE(sim.readLine(line, WAIT_MS));
        ASSERT_EQ(HeldProbe::HELD_LINE, line);
        sim.signal(way.signal);
        // The output ends (every process of it has ended) before the unit's first line.
        EXPECT_FALSE(sim.readLine(line, WAIT_MS)) << line;
        EXPECT_EQ(128 + way.signal, sim.wait(WAIT_MS));
        EXPECT_TRUE(std::filesystem::is_empty(roots.getPath()));
    }
}

} // namespace