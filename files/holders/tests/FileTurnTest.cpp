// Questions about different files never wait for each other, on file systems of the test's own:
// one that pauses over a file another process holds open, or whose open waits for a file-access
// listener that never answers, holds up no question about a free file, from its own copy or another.
#include "files/holders/HeldFiles.h"
#include "files/holders/LeasePauses.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/ListenerHolders.h"
#include "files/tests/LoopPartition.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "platform/testsupport/TemporaryFileSystem.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using orv::common::os::FileDescriptor;
using orv::test::Listening;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::OpenListener;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
using orv::test::TemporaryFileSystem;
using orv::velmora::system::swdownload::utils::HeldFiles;
using orv::velmora::system::swdownload::utils::LeasePauses;

namespace
{
// How long a question that should answer at once may take before the test fails, rather than hang:
// far beyond any load.
constexpr int HANG_SECONDS = 60;
constexpr auto HANG = std::chrono::seconds(HANG_SECONDS);

// An ext4 of 1 KiB blocks in tmp, as the unit's small partitions; nullptr, with whyNot, where the
// machine gives none.
std::unique_ptr<LoopPartition> makePartition(const TemporaryDirectory& tmp, std::string& whyNot)
{
    LoopFormat format;
    format.blockSize = 1024;
    format.reserved = false;
    return LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
}

// The file at path, its folder opened for the questions.
struct Asked
{
    explicit Asked(const std::string& file)
        : path(file),
          folder(::open(file.substr(0, file.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        EXPECT_EQ(0, ::stat(file.c_str(), &status)) << file << ": " << std::strerror(errno);
    }

    // Whether files counts it as held.
    bool heldBy(const HeldFiles& files) const
    {
        return files.holds(folder.get(), path.substr(path.rfind('/') + 1),
                           static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), path);
    }

    std::string path;
    FileDescriptor folder;
    struct stat status = {};
};

// The pauses of the questions, in place of sleeping: each one tells the test it began and lasts
// until the test lets the pauses go, from then on none lasts.
std::mutex s_Lock;
std::condition_variable s_Changed; // notified when a pause begins or the pauses are let go
bool s_Began = false;              // guarded by s_Lock
bool s_LetGo = false;              // guarded by s_Lock

void pauseUntilLetGo(uint32_t)
{
    std::unique_lock<std::mutex> lock(s_Lock);
    s_Began = true;
    s_Changed.notify_all();
    s_Changed.wait(lock, [] { return s_LetGo; });
}

// The pauses held by the test while it lives, let go and real again once it goes.
class HeldPauses
{
public:
    HeldPauses()
    {
        const std::lock_guard<std::mutex> lock(s_Lock);
        s_Began = false;
        s_LetGo = false;
        LeasePauses::setSleep(&pauseUntilLetGo);
    }
    ~HeldPauses()
    {
        letGo();
        LeasePauses::setSleep(nullptr);
    }
    HeldPauses(const HeldPauses&) = delete;
    HeldPauses& operator=(const HeldPauses&) = delete;

    // Whether a pause began within HANG.
    bool began()
    {
        std::unique_lock<std::mutex> lock(s_Lock);
        return s_Changed.wait_for(lock, HANG, [] { return s_Began; });
    }

    void letGo()
    {
        {
            const std::lock_guard<std::mutex> lock(s_Lock);
            s_LetGo = true;
        }
        s_Changed.notify_all();
    }
};

// Whether answer came within HANG: a question that waits for another one fails the test, and is
// let go by the caller's end of the other.
bool answered(const std::future<bool>& answer)
{
    return answer.wait_for(HANG) == std::future_status::ready;
}
} // namespace

// Thread A asks about a file another process holds open and pauses before it asks again; meanwhile
// the test's thread asks about a free file of the same partition, of the same copy (one HeldFiles
// for both) or of another, and has its answer (not held) while A still pauses. Let go, A counts its
// file held.
TEST(FileTurnTest, AQuestionAboutAFreeFileAnswersWhileAnotherThreadsQuestionPausesOverAHeldFile)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string heldPath = partition->file("held.bin");
    TemporaryDirectory::writeAt(heldPath, orv::test::makeContent(16 * 1024, 1));
    const std::string freePath = partition->file("free.bin");
    TemporaryDirectory::writeAt(freePath, orv::test::makeContent(16 * 1024, 2));
    PipedChild holder([&heldPath] { orv::test::holdFile(heldPath, false); });
    ASSERT_TRUE(holder.exchange()) << "cannot hold " << heldPath;
    const Asked held(heldPath);
    const Asked freeFile(freePath);
    for (const bool oneCopy : {false, true})
    {
        SCOPED_TRACE(oneCopy ? "one HeldFiles asks about both" : "a HeldFiles each");
        const HeldFiles filesA;
        const HeldFiles filesB;
        const HeldFiles& filesOfB = oneCopy ? filesA : filesB;
        // Let go before anything waits for the questions.
        std::future<bool> a;
        std::future<bool> b;
        HeldPauses pauses;
        a = std::async(std::launch::async, [&] { return held.heldBy(filesA); });
        if (!pauses.began())
        {
            pauses.letGo();
            FAIL() << "the question about the held file never paused; it counted it "
                   << (a.get() ? "held" : "free");
        }
        b = std::async(std::launch::async, [&] { return freeFile.heldBy(filesOfB); });
        const bool bAnswered = answered(b);
        EXPECT_TRUE(bAnswered) << "the question about a free file waited for another thread's pause";
        EXPECT_EQ(std::future_status::timeout, a.wait_for(std::chrono::seconds(0)))
            << "the pause ended before the test let it go";
        pauses.letGo();
        EXPECT_FALSE(b.get()) << freeFile.path;
        EXPECT_TRUE(a.get()) << held.path;
    }
}

// Thread A asks about a file of a partition whose opens all wait for a file-access listener that
// takes them and never answers, so A's open waits; meanwhile the test's thread asks about a free file
// of another file system and has its answer (not held). Once the listener stops, the kernel allows
// A's open, and A has its answer too.
TEST(FileTurnTest, AQuestionOfAnotherFileSystemAnswersWhileAnotherThreadsOpenWaitsForAListener)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const TemporaryFileSystem other;
    const std::string waitingPath = partition->file("waiting.bin");
    TemporaryDirectory::writeAt(waitingPath, orv::test::makeContent(16 * 1024, 3));
    const Asked waiting(waitingPath);
    const Asked freeFile(other.write("free.bin", orv::test::makeContent(16 * 1024, 4)));
    for (const bool oneCopy : {false, true})
    {
        SCOPED_TRACE(oneCopy ? "one HeldFiles asks about both" : "a HeldFiles each");
        const HeldFiles filesA;
        const HeldFiles filesB;
        const HeldFiles& filesOfB = oneCopy ? filesA : filesB;
        // Stopped before anything waits for the questions. From its start on, nothing of the test
        // opens a file of the partition but A's question.
        std::future<bool> a;
        std::future<bool> b;
        const std::unique_ptr<OpenListener> pListener =
            OpenListener::start(Listening::NEVER_ANSWERS, partition->root(), whyNot);
        if (!pListener)
        {
            GTEST_SKIP() << whyNot;
        }
        a = std::async(std::launch::async, [&] { return waiting.heldBy(filesA); });
        if (!pListener->tookAnEvent(HANG_SECONDS))
        {
            pListener->stop();
            FAIL() << "the question about " << waiting.path << " never opened it; it counted it "
                   << (a.get() ? "held" : "free");
        }
        b = std::async(std::launch::async, [&] { return freeFile.heldBy(filesOfB); });
        const bool bAnswered = answered(b);
        EXPECT_TRUE(bAnswered) << "the question about a free file of another file system waited for an open "
                                  "that waits for a listener";
        EXPECT_EQ(std::future_status::timeout, a.wait_for(std::chrono::seconds(0)))
            << "the open went on before the listener stopped";
        EXPECT_LE(1u, pListener->stop());
        EXPECT_FALSE(b.get()) << freeFile.path;
        EXPECT_FALSE(a.get()) << waiting.path;
    }
}
