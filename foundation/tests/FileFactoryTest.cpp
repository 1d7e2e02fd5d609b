/*
 * Exercises writing files through a shadow, a sibling named with ".new" that replaces the target
 * by a rename at commit. Whether a shadow is used depends on a file-system test that FileFactory
 * holds as static state, so the tests pin it to a fixed answer first. The later part arms a fault
 * hook, makes one step of the write fail or end the process, and then checks that the target holds
 * either the whole old or the whole new content. The parameters of that part travel through two
 * static variables, which must be set before the write begins.
 */
#include "foundation/FileFactory.h"

#include "platform/testsupport/TemporaryDirectory.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using orv::common::logging::LogCapture;
using orv::common::utils::FileFactory;
using orv::test::TemporaryDirectory;

namespace
{

const std::ios_base::openmode WRITE = std::ios_base::out | std::ios_base::trunc | std::ios_base::binary;
const std::ios_base::openmode APPEND = std::ios_base::out | std::ios_base::app | std::ios_base::binary;

// A fixed answer makes the shadow path testable on whatever file system holds the temporary
// directory.
bool onShadowFileSystem(const std::string&)
{
    return true;
}

bool onOtherFileSystem(const std::string&)
{
    return false;
}

// Pins the file-system test for one test and restores the real one after.
class FileSystemOverride
{
public:
    // The setting is static in FileFactory, so overrides do not nest: the first one destroyed
    // brings back the real test even if another is still alive.
    explicit FileSystemOverride(FileFactory::FileSystemTest test) { FileFactory::setFileSystemTest(test); }
    ~FileSystemOverride() { FileFactory::setFileSystemTest(nullptr); }
};

class FileFactoryTest : public ::testing::Test
{
protected:
    TemporaryDirectory m_Directory;
    LogCapture m_Log;
};

TEST_F(FileFactoryTest, RewriteGoesThroughAShadowRenamedAtClose)
{
    FileSystemOverride shadow(onShadowFileSystem);
    const std::string path = m_Directory.write("plan.ini", "old");
    {
        FileFactory file(path, WRITE);
        ASSERT_TRUE(file.isShadow());
        EXPECT_EQ(path + ".new", file.getShadowPath());
        file.getStream() << "new content";
        // The flush moves the bytes into the shadow only. The target must still read "old" here,
        // because nothing but the commit in close() may change it.
        file.getStream().flush();
        EXPECT_EQ("old", TemporaryDirectory::read(path));
        file.close();
    }
    EXPECT_EQ("new content", TemporaryDirectory::read(path));
    EXPECT_EQ("<missing>", TemporaryDirectory::read(path + ".new"));
    EXPECT_TRUE(m_Log->contains("file opened as shadow: " + path + ".new Mode: "));
    EXPECT_TRUE(m_Log->contains("flushed and f-synced: " + path));
}

TEST_F(FileFactoryTest, RewriteKeepsTheFileMode)
{
    FileSystemOverride shadow(onShadowFileSystem);
    const std::string path = m_Directory.write("private.ini", "old");
    // A rename puts a different file in the target's place, so the old permissions survive only if
    // they are carried over to the shadow. Mode 0600 is narrower than the usual default for new
    // files, which makes a lost mode visible.
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    {
        FileFactory file(path, WRITE);
        // There is no close() here: the commit happens in the destructor at the end of the block,
        // so the checks have to stay outside it.
        file.getStream() << "new";
    }
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_EQ("new", TemporaryDirectory::read(path));
}

TEST_F(FileFactoryTest, OpenWithoutTruncateWorksOnACopyOfTheOldContent)
{
    FileSystemOverride shadow(onShadowFileSystem);
    const std::string path = m_Directory.write("journal", "line 1\n");
    {
        FileFactory file(path, APPEND);
        file.getStream() << "line 2\n";
    }
    EXPECT_EQ("line 1\nline 2\n", TemporaryDirectory::read(path));
    EXPECT_TRUE(m_Log->contains("copy file: " + path));
}

TEST_F(FileFactoryTest, NewFileIsWrittenThroughAShadowToo)
{
    FileSystemOverride shadow(onShadowFileSystem);
    const std::string path = m_Directory.file("fresh.ini");
    FileFactory file(path, WRITE);
    EXPECT_TRUE(file.isShadow());
    file.getStream() << "first";
    // Until the commit the target name does not exist at all, so a reader never meets a
    // half-written new file.
    EXPECT_EQ("<missing>", TemporaryDirectory::read(path));
    EXPECT_TRUE(file.flushAndSync(false));
    EXPECT_EQ("first", TemporaryDirectory::read(path));
}

TEST_F(FileFactoryTest, OtherFileSystemsAreWrittenInPlace)
{
    FileSystemOverride other(onOtherFileSystem);
    const std::string path = m_Directory.write("direct.ini", "old");
    {
        FileFactory file(path, WRITE);
        EXPECT_FALSE(file.isShadow());
        // In direct mode the shadow path is the target path itself. That is why the log message
        // about an existing shadow file, checked below, names the path without ".new".
        EXPECT_EQ(path, file.getShadowPath());
        file.getStream() << "new";
    }
    EXPECT_EQ("new", TemporaryDirectory::read(path));
    EXPECT_TRUE(m_Log->contains("shadow file already exists: " + path));
    EXPECT_TRUE(m_Log->contains("file opened directly: " + path));
}

TEST_F(FileFactoryTest, ReadingNeverUsesAShadow)
{
    FileSystemOverride shadow(onShadowFileSystem);
    const std::string path = m_Directory.write("read.ini", "content");
    FileFactory file(path, std::ios_base::in | std::ios_base::binary);
    std::string text;
    file.getStream() >> text;
    EXPECT_EQ("content", text);
    // Committing a stream opened for reading succeeds but syncs nothing, which the missing log
    // entry below confirms.
    EXPECT_TRUE(file.flushAndSync(false));
    EXPECT_EQ("content", TemporaryDirectory::read(path));
    EXPECT_EQ("<missing>", TemporaryDirectory::read(path + ".new"));
    EXPECT_FALSE(m_Log->contains("flushed and f-synced"));
}

TEST_F(FileFactoryTest, StaleShadowIsReplaced)
{
    FileSystemOverride shadow(onShadowFileSystem);
    const std::string path = m_Directory.write("f", "old;");
    // This plays the remains of an interrupted write. If they were appended to, or kept in place
    // of a fresh copy, the target would end up with the junk instead of "old;more".
    m_Directory.write("f.new", "half-written junk");
    {
        FileFactory file(path, APPEND);
        file.getStream() << "more";
    }
    EXPECT_EQ("old;more", TemporaryDirectory::read(path));
    EXPECT_TRUE(m_Log->contains("shadow file already exists: " + path + ".new"));
}

TEST_F(FileFactoryTest, CommitOfAClosedFileFails)
{
    FileFactory file;
    EXPECT_FALSE(file.flushAndSync(false));
    EXPECT_TRUE(m_Log->contains("file not flushed as it is not open!"));

    // The parent directory does not exist, so the open fails. This shows up as a failed stream and
    // a false commit, not as an exception from the constructor.
    FileFactory unopenable(m_Directory.file("no/such/dir/file"), WRITE);
    EXPECT_TRUE(unopenable.getStream().fail());
    EXPECT_FALSE(unopenable.flushAndSync(false));
    EXPECT_TRUE(m_Log->contains("open failed: " + m_Directory.file("no/such/dir/file")));
}

TEST_F(FileFactoryTest, RealWriteErrorIsReportedAsFailure)
{
    // Pinned to direct mode, so that no fault here could ever replace the device node.
    FileSystemOverride other(onOtherFileSystem);
    FileFactory full("/dev/full", WRITE);
    ASSERT_TRUE(full.getStream().is_open());
    // Writes to /dev/full fail with "no space left". This much text exceeds a usual stream buffer,
    // so the error can already strike during the insertion; the commit must report it all the
    // same.
    full.getStream() << std::string(100000, 'x');
    EXPECT_FALSE(full.flushAndSync(false));
    EXPECT_TRUE(m_Log->contains("flush failed: /dev/full in line 209 ERROR:"));
}

TEST_F(FileFactoryTest, OnlyRegularFilesAreReplacedThroughAShadow)
{
    FileSystemOverride shadow(onShadowFileSystem);
    const std::string fifo = m_Directory.file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Opening a FIFO for both reading and writing does not wait for a partner on Linux, whereas
    // opening just one end would block the test.
    FileFactory pipe(fifo, std::ios_base::in | std::ios_base::out);
    EXPECT_FALSE(pipe.isShadow());
    FileFactory directory(m_Directory.getPath(), WRITE);
    EXPECT_FALSE(directory.isShadow());
}

TEST_F(FileFactoryTest, FileSystemTestOfUnknownOrForeignPaths)
{
    EXPECT_FALSE(FileFactory::isQnx6(m_Directory.file("absent")));
    // This path exists but lies on the proc file system, so it covers a negative answer for a
    // present path, next to the absent one above.
    EXPECT_FALSE(FileFactory::isQnx6("/proc/self"));
}

TEST_F(FileFactoryTest, OpeningTwiceEndsTheProcess)
{
    const std::string path = m_Directory.file("twice");
    // The statement runs in a child process, so the abort raised by the second open() does not
    // take the other tests down.
    EXPECT_EXIT(
        {
            FileFactory file(path, WRITE);
            file.open(path, WRITE);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

// The steps of writing a file, in order. WRITE_DATA is the caller's own writing; the
// others are the commit's steps.
enum Step
{
    STEP_COPY,
    STEP_WRITE_DATA,
    STEP_FLUSH,
    STEP_SYNC,
    STEP_RENAME,
    STEP_SYNC_AFTER_RENAME,
    STEP_NONE
};

const char* stepName(Step step)
{
    // Indexed by the numeric value of Step, so the names must keep the order of the enumerators,
    // and a new step needs an entry at the same place.
    static const char* const NAMES[] = {"copy", "write", "flush", "fsync", "rename", "sync after rename",
                                        "none"};
    return NAMES[step];
}

// STEP_NONE means no fault: faultAt() is never asked about that step, so nothing matches.
Step s_FaultStep = STEP_NONE;
bool s_Kill = false;
// Exit code of a child that died at the chosen step. It differs from 0, with which the child ends
// when it gets through the whole write.
const int KILLED = 42;

// Returns true when the given step is the armed one and is meant to fail. In kill mode it does not
// return for that step, so the caller sees only the false answers for the steps before it.
bool faultAt(Step step)
{
    if (step != s_FaultStep)
    {
        return false;
    }
    if (s_Kill)
    {
        // Unlike exit() or a return, _exit() runs no destructors and flushes no streams. Buffered
        // data is lost and the FileFactory gets no chance to commit or clean up, as with a sudden
        // process death.
        _exit(KILLED);
    }
    return true;
}

// Maps FileFactory's own fault points to the steps of this test. STEP_WRITE_DATA has no
// counterpart here because the caller writes the data; appendUnderFault() checks that step itself.
bool faultHook(FileFactory::FaultPoint point, const std::string&)
{
    switch (point)
    {
    case FileFactory::FAULT_COPY:
        return faultAt(STEP_COPY);
    case FileFactory::FAULT_FLUSH:
        return faultAt(STEP_FLUSH);
    case FileFactory::FAULT_SYNC:
        return faultAt(STEP_SYNC);
    case FileFactory::FAULT_RENAME:
        return faultAt(STEP_RENAME);
    case FileFactory::FAULT_SYNC_AFTER_RENAME:
        return faultAt(STEP_SYNC_AFTER_RENAME);
    }
    return false;
}

const std::string OLD_CONTENT = "old record\n";
const std::string NEW_PART(300000, 'n');

// Appends to the file in two halves, with the fault seam armed; returns the commit's result.
bool appendUnderFault(const std::string& path)
{
    FileFactory::setFaultHook(faultHook);
    FileFactory file(path, APPEND);
    std::fstream& stream = file.getStream();
    stream << NEW_PART.substr(0, NEW_PART.size() / 2);
    // Forces the first 150000 characters out of the stream, so that a fault at the write step
    // strikes while the shadow really holds part of the new data.
    stream.flush();
    if (faultAt(STEP_WRITE_DATA))
    {
        // Imitates a failed write: with badbit set, the second half is not inserted, and the
        // commit has to notice the stream state and refuse.
        stream.setstate(std::ios_base::badbit);
    }
    stream << NEW_PART.substr(NEW_PART.size() / 2);
    const bool committed = file.flushAndSync(false);
    // Done before the return destroys the file object, so its destructor runs without the hook and
    // later writes in this process are unaffected.
    FileFactory::setFaultHook(nullptr);
    return committed;
}

struct FaultCase
{
    Step step;
    bool kill;
    bool fileExisted;
    // In fail mode this is both the expected commit result and the expected content. A failing
    // sync after the rename therefore counts as success, since the target is already new by then.
    // In kill mode it describes the content alone.
    bool expectNew;
};

class FileFactoryFaultTest : public ::testing::TestWithParam<FaultCase>
{
protected:
    TemporaryDirectory m_Directory;
};

TEST_P(FileFactoryFaultTest, TargetIsWhollyOldOrWhollyNew)
{
    FileSystemOverride shadow(onShadowFileSystem);
    const FaultCase c = GetParam();
    const std::string path =
        c.fileExisted ? m_Directory.write("selection.tmp", OLD_CONTENT) : m_Directory.file("selection.tmp");
    const std::string oldContent = c.fileExisted ? OLD_CONTENT : "<missing>";
    const std::string newContent = (c.fileExisted ? OLD_CONTENT : "") + NEW_PART;

    // Both variables are set before fork(), so the child inherits them along with the rest of the
    // memory.
    s_FaultStep = c.step;
    s_Kill = c.kill;
    if (c.kill)
    {
        const pid_t child = fork();
        ASSERT_NE(-1, child);
        if (child == 0)
        {
            appendUnderFault(path);
            // Reached when no fault ended the child. Leaving by _exit() keeps the copied process
            // from returning into the test framework and running further tests.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        // The step was reached unless it cannot be in this case (no copy of a new file).
        EXPECT_EQ(c.step == STEP_COPY && !c.fileExisted ? 0 : KILLED, WEXITSTATUS(status));
    }
    else
    {
        EXPECT_EQ(c.expectNew, appendUnderFault(path));
    }
    s_FaultStep = STEP_NONE;
    const std::string content = TemporaryDirectory::read(path);
    EXPECT_EQ(c.expectNew ? newContent : oldContent, content);

    // Whatever was left behind, the next write succeeds in full.
    {
        FileFactory file(path, WRITE);
        file.getStream() << "next";
    }
    EXPECT_EQ("next", TemporaryDirectory::read(path));
}

std::string faultCaseName(const ::testing::TestParamInfo<FaultCase>& info)
{
    // Parameter names may contain only letters, digits and underscores, so the blanks of a step
    // name are replaced: "FailAt_sync after rename_New" becomes "FailAt_sync_after_rename_New".
    std::string name = std::string(info.param.kill ? "KillAt_" : "FailAt_") + stepName(info.param.step) +
                       (info.param.fileExisted ? "_Existing" : "_New");
    for (char& ch : name)
    {
        if (!isalnum(static_cast<unsigned char>(ch)))
        {
            ch = '_';
        }
    }
    return name;
}

// The rename is the dividing line: faults up to and including it keep the old state, later ones
// leave the new. The row that kills at the copy step for a new file also expects new content,
// because with nothing to copy the child runs to its end.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, FileFactoryFaultTest,
    ::testing::Values(
        // step                  kill   existed new content afterwards
        FaultCase{STEP_COPY, false, true, false}, FaultCase{STEP_WRITE_DATA, false, true, false},
        FaultCase{STEP_FLUSH, false, true, false}, FaultCase{STEP_SYNC, false, true, false},
        FaultCase{STEP_RENAME, false, true, false}, FaultCase{STEP_SYNC_AFTER_RENAME, false, true, true},
        FaultCase{STEP_NONE, false, true, true}, FaultCase{STEP_COPY, true, true, false},
        FaultCase{STEP_WRITE_DATA, true, true, false}, FaultCase{STEP_FLUSH, true, true, false},
        FaultCase{STEP_SYNC, true, true, false}, FaultCase{STEP_RENAME, true, true, false},
        FaultCase{STEP_SYNC_AFTER_RENAME, true, true, true}, FaultCase{STEP_WRITE_DATA, false, false, false},
        FaultCase{STEP_RENAME, false, false, false}, FaultCase{STEP_COPY, true, false, true},
        FaultCase{STEP_WRITE_DATA, true, false, false}, FaultCase{STEP_FLUSH, true, false, false},
        FaultCase{STEP_SYNC, true, false, false}, FaultCase{STEP_RENAME, true, false, false},
        FaultCase{STEP_SYNC_AFTER_RENAME, true, false, true}),
    faultCaseName);

} // namespace
