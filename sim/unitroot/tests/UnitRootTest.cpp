/*
 * Checks that commands in a unit root work on that root's own files, that the host is left alone,
 * and that bad roots, bad command lines and early stops start nothing. The fixture names a root
 * inside a scratch directory without making it, so a test decides when it comes into being. Some
 * tests call UnitRoot and UnitRootMark in process; others start the built runner as a child and
 * judge it by its output lines and exit code. Where timing matters, a test waits for a line from
 * the child before its next step.
 */
#include "sim/unitroot/UnitRoot.h"

#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/unitroot/UnitRootMark.h"
#include "sim/unitroot/testsupport/HeldProbe.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using orv::sim::unitroot::UnitRoot;
using orv::sim::unitroot::UnitRootMark;
using orv::sim::unitroot::testsupport::HeldProbe;
using orv::sim::unitroot::testsupport::STOP_WAYS;
using orv::sim::unitroot::testsupport::StopWay;
using orv::test::ChildProgram;

namespace
{

namespace fs = std::filesystem;

// A std::string cannot be built from a null pointer, so an unset variable gives an empty string,
// which the callers pass on as the value of --ro.
std::string binaryDir()
{
    const char* dir = std::getenv("KARVEX_BINARY_DIR");
    return dir != nullptr ? dir : "";
}

class UnitRootTest : public ::testing::Test
{
protected:
    // Composes the path only; the directory is missing until a test writes into it or prepares it,
    // so a test can assert that a refused run did not make it.
    UnitRootTest() : m_Root(m_Scratch.getPath() + "/unit") {}

    int sh(const std::string& script) { return UnitRoot::run(m_Root, {"/bin/sh", "-c", script}, {}); }

    // Must stay declared before m_Root: members are initialised in this order, and m_Root is built
    // from its path.
    orv::test::TemporaryDirectory m_Scratch;
    const std::string m_Root;
};

TEST_F(UnitRootTest, CommandSeesTheRootsOwnOrvTmpAndAReadOnlyUsr)
{
    m_Scratch.write("unit/orv/etc/eeprom.ini", "inside\n");
    // Noted before a command runs, so that a machine which already has this file does not fail the
    // comparison at the end.
    const bool hostHadOrvOut = fs::exists("/orv/var/out");
    struct Case
    {
        const char* m_Script;
        int m_Expected;
    } cases[] = {
        {"test \"$(cat /orv/etc/eeprom.ini)\" = inside", 0},
        {"echo made > /orv/var/out && echo t > /tmp/t && mkdir -p /media/usb0", 0},
        {"touch /usr/karvex-probe", 1},
        {"test -z \"$ORV_IPC_DIR\" && test -z \"$TMPDIR\"", 0},
        {"exit 7", 7},
    };
    // The cases share one root and run in order, so what the second one writes is still there for
    // the checks after the loop.
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.m_Expected, sh(c.m_Script)) << c.m_Script;
    }
    EXPECT_EQ("made\n", orv::test::TemporaryDirectory::read(m_Root + "/orv/var/out"));
    EXPECT_EQ("t\n", orv::test::TemporaryDirectory::read(m_Root + "/tmp/t"));
    EXPECT_TRUE(fs::is_directory(m_Root + "/media/usb0"));
    EXPECT_EQ(hostHadOrvOut, fs::exists("/orv/var/out")) << "the host's /orv was written";
}

TEST_F(UnitRootTest, ProcessesOnTheSameRootShareChannels)
{
    const std::string runner = ChildProgram::builtProgram("sim/unitroot/karvex-unitroot");
    const std::string tool = ChildProgram::builtProgram("sim/unitroot/karvex-ipc-tool");
    ChildProgram server(runner,
                        {"--root", m_Root, "--ro", binaryDir(), "--", tool, "serve", "orv.test.echo"});
    std::string line;
    // The client may start only once the server serves; without this wait it could call too early.
    ASSERT_TRUE(server.readLine(line, 60000));
    ASSERT_EQ("ready", line);

    // A second runner process: the root is what the two have in common, so the echoed word shows
    // that the channel goes through it.
    ChildProgram client(
        runner, {"--root", m_Root, "--ro", binaryDir(), "--", tool, "call", "orv.test.echo", "hello"});
    ASSERT_TRUE(client.readLine(line, 60000));
    EXPECT_EQ("hello", line);
    EXPECT_EQ(0, client.wait(60000));

    // The socket lies in the root's own /tmp, in a directory only its owner may enter.
    struct stat info = {};
    ASSERT_EQ(0, ::stat((m_Root + "/tmp/orv-ipc").c_str(), &info));
    // The mask drops the file type but keeps the set-id and sticky bits, so 01700 would fail just
    // as 0755 would.
    EXPECT_EQ(0700u, info.st_mode & 07777);
    EXPECT_TRUE(fs::is_socket(m_Root + "/tmp/orv-ipc/orv.test.echo"));
    server.terminate();
    EXPECT_EQ(0, server.wait(60000));
}

TEST_F(UnitRootTest, EachUnitHasItsOwnKeptFallbackKey)
{
    const std::string keyFile = "/orv/etc/seccom/fallback.key";
    const std::string other = m_Scratch.getPath() + "/other";
    UnitRoot::prepare(m_Root);
    UnitRoot::prepare(other);
    const std::string key = orv::test::TemporaryDirectory::read(m_Root + keyFile);
    // Stops here on an empty key; otherwise the last comparison could pass on two empty strings.
    ASSERT_EQ(16u, key.size());
    EXPECT_NE(key, orv::test::TemporaryDirectory::read(other + keyFile));
    struct stat info = {};
    ASSERT_EQ(0, ::stat((m_Root + keyFile).c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);

    UnitRoot::prepare(m_Root);
    EXPECT_EQ(key, orv::test::TemporaryDirectory::read(m_Root + keyFile));
}

TEST_F(UnitRootTest, TheHostRootIsRefused)
{
    // The second spelling resolves to / without being equal to it, so comparing the text alone
    // would not refuse it.
    for (const char* root : {"/", "/usr/..", ""})
    {
        EXPECT_THROW(UnitRoot::prepare(root), std::runtime_error) << root;
        EXPECT_THROW(UnitRoot::commandLine(root, {"/bin/true"}, {}, false), std::runtime_error) << root;
    }
}

// A prepared root carries the mark; nothing that only looks like it counts, and the mark is
// never written through a link.
TEST_F(UnitRootTest, APreparedRootIsMarkedAndNoLookalikeIs)
{
    EXPECT_FALSE(UnitRootMark::isMarked(m_Scratch.getPath()));
    UnitRoot::prepare(m_Root);
    ASSERT_TRUE(UnitRootMark::isMarked(m_Root));
    const std::string mark = std::string("/") + UnitRootMark::FILE_NAME;
    const std::string text = orv::test::TemporaryDirectory::read(m_Root + mark);

    // Each entry puts something at the mark's path. The link leads to a genuine mark, so a check
    // that followed it would be fooled; the pipe has no writer, so a check that simply opened it
    // for reading would block.
    const struct
    {
        const char* m_Name;
        std::function<void(const std::string&)> m_Make;
    } lookalikes[] = {
        {"empty file", [](const std::string& path) { std::ofstream{path}; }},
        {"other text", [&text](const std::string& path) { std::ofstream(path) << text << "x"; }},
        {"directory", [](const std::string& path) { fs::create_directories(path); }},
        {"link to a mark", [&](const std::string& path) { fs::create_symlink(m_Root + mark, path); }},
        {"pipe", [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); }},
    };
    int index = 0;
    for (const auto& lookalike : lookalikes)
    {
        const std::string root = m_Scratch.getPath() + "/lookalike" + std::to_string(index++);
        fs::create_directories(root);
        lookalike.m_Make(root + mark);
        EXPECT_FALSE(UnitRootMark::isMarked(root)) << lookalike.m_Name;
    }
    const std::string linked = m_Scratch.getPath() + "/linked";
    fs::create_directories(linked);
    // A dangling link: an ordinary write through it would create the target, whose absence is
    // checked below.
    fs::create_symlink(m_Scratch.getPath() + "/elsewhere", linked + mark);
    EXPECT_THROW(UnitRootMark::write(linked), std::runtime_error);
    EXPECT_FALSE(fs::exists(m_Scratch.getPath() + "/elsewhere"));
}

} // namespace

// A wrong command line ends the runner with 2 before anything is made, naming what is wrong,
// then the usage (standard error read through a shell); a fresh root that cannot be made says
// why, with 125.
TEST_F(UnitRootTest, AWrongCommandLineIsNamedInTheError)
{
    const std::string runner = ChildProgram::builtProgram("sim/unitroot/karvex-unitroot");
    // The cases that expect 2 point TMPDIR here, so a fresh root made too early would show up as
    // an entry.
    const std::string roots = m_Scratch.getPath() + "/roots";
    fs::create_directories(roots);
    const std::string missing = m_Scratch.getPath() + "/missing";
    const struct
    {
        std::vector<std::string> arguments;
        std::string error;
        int code;
        std::string tmpdir;
    } cases[] = {
        {{"--fresh", "--frob", "--", "/bin/true"}, "karvex-unitroot: unknown switch '--frob'", 2, roots},
        {{"--fresh", "/bin/true"},
         "karvex-unitroot: unknown argument '/bin/true' (the command follows --)",
         2,
         roots},
        {{"--fresh", "--ro"}, "karvex-unitroot: --ro needs a value", 2, roots},
        {{"--fresh", "--"}, "karvex-unitroot: no command after --", 2, roots},
        {{"--", "/bin/true"}, "karvex-unitroot: no root: --root DIR or --fresh", 2, roots},
        {{"--fresh", "--root", m_Root, "--", "/bin/true"},
         "karvex-unitroot: --root and --fresh exclude each other",
         2,
         roots},
        {{"--fresh", "--", "/bin/true"},
         "karvex-unitroot: unit root: cannot make a fresh root in " + missing + ": No such file or directory",
         125,
         missing},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        // The word after the script becomes $0 and the rest "$@", so the arguments arrive unsplit.
        // The exec replaces the shell, which makes the exit code read below the runner's own.
        std::vector<std::string> words{"-c", "TMPDIR=\"" + c.tmpdir + "\" exec \"$0\" \"$@\" 2>&1", runner};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        ChildProgram program("/bin/sh", words);
        std::string line;
        ASSERT_TRUE(program.readLine(line));
        EXPECT_EQ(c.error, line);
        if (c.code == 2)
        {
            ASSERT_TRUE(program.readLine(line));
            EXPECT_EQ(0u, line.find("usage: karvex-unitroot ")) << line;
        }
        EXPECT_EQ(c.code, program.wait());
        EXPECT_TRUE(fs::is_empty(roots));
        EXPECT_FALSE(fs::exists(m_Root));
    }
}

// A stop that comes while the runner asks bubblewrap whether it needs a user namespace (the probe
// held here, as a loaded machine makes it slow) is kept: the command never runs, the fresh root
// is removed, and the runner exits 128 + the signal. The end of its parent is such a stop.
TEST_F(UnitRootTest, AStopWhileTheProbeRunsStartsNothing)
{
    const std::string runner = ChildProgram::builtProgram("sim/unitroot/karvex-unitroot");
    int index = 0;
    for (const StopWay& way : STOP_WAYS)
    {
        SCOPED_TRACE(way.how);
        // Each way gets its own folder, because the pipe and the held directory of a HeldProbe
        // cannot be made twice in one place.
        const std::string folder = m_Scratch.getPath() + "/case" + std::to_string(index++);
        fs::create_directories(folder + "/roots");
        fs::create_directories(folder + "/bin");
        const HeldProbe probe(folder + "/bin");
        ChildProgram program(
            "/bin/sh", probe.shellWords(folder + "/roots", way.parentKilled,
                                        {runner, "--fresh", "--keep", "--", "/bin/echo", "the command ran"}));
        std::string line;
        ASSERT_TRUE(program.readLine(line, 60000));
        // The signal must land while the probe waits, and this line shows that it does.
        ASSERT_EQ(HeldProbe::HELD_LINE, line);
        program.signal(way.signal);
        // The output ends (the runner has ended) without the command's line.
        EXPECT_FALSE(program.readLine(line, 60000)) << line;
        // For SIGTERM, 15 on Linux, this is 143. In the last way the child waited for is the
        // killed shell, so only the end of the output above shows that the runner is gone before
        // its folder is checked.
        EXPECT_EQ(128 + way.signal, program.wait(60000));
        EXPECT_TRUE(fs::is_empty(folder + "/roots"));
    }
}
