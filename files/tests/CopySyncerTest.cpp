// Syncing a file on a thread of its own while it is written: the last sync begins after the last
// byte told of, so finish's 0 means all of it is on the disk; a failed sync is what finish returns,
// from whichever sync it came; syncs come a step at a time, never one per piece nor in a loop; a
// syncer dropped before finish syncs no more once gone. And the system's own sync, on a real file
// and on a descriptor that cannot be synced.
#include "files/CopySyncer.h"

#include "platform/common/os/FileDescriptor.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using orv::common::os::FileDescriptor;
using orv::velmora::system::swdownload::utils::CopySyncer;

namespace
{

constexpr uint64_t PIECE = 1048576;

std::shared_ptr<const FileDescriptor> devNull()
{
    return std::make_shared<const FileDescriptor>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// What the syncs saw: how much was written when each began.
struct Seen
{
    std::mutex lock;
    std::vector<uint64_t> began; // guarded by lock
    int failAt = -1;             // the sync (counted from 0) that fails with EIO
    int failWith = EIO;

    CopySyncer::Sync sync()
    {
        return [this](int, uint64_t bytes)
        {
            const std::lock_guard<std::mutex> guard(lock);
            began.push_back(bytes);
            return static_cast<int>(began.size()) - 1 == failAt ? failWith : 0;
        };
    }
};

TEST(CopySyncerTest, TheLastSyncBeginsAfterTheLastByteAndSyncsComeAStepAtATime)
{
    // Files of no step, of one, of a step and a piece, and of many.
    for (const uint64_t pieces : {uint64_t{1}, CopySyncer::STEP / PIECE, CopySyncer::STEP / PIECE + 1,
                                  16 * CopySyncer::STEP / PIECE + 3})
    {
        SCOPED_TRACE("pieces " + std::to_string(pieces));
        Seen seen;
        {
            CopySyncer syncer(devNull(), seen.sync());
            for (uint64_t piece = 1; piece <= pieces; ++piece)
            {
                syncer.written(piece * PIECE);
            }
            EXPECT_EQ(0, syncer.finish());
        }
        const std::lock_guard<std::mutex> guard(seen.lock);
        ASSERT_FALSE(seen.began.empty());
        EXPECT_EQ(pieces * PIECE, seen.began.back()) << "the last sync began before the last byte";
        // A sync begins only once a step more was written than at the last one's beginning, and
        // once more at the end: never more than a step's worth of syncs, however the thread ran.
        EXPECT_LE(seen.began.size(), pieces * PIECE / CopySyncer::STEP + 1);
        for (std::size_t i = 1; i < seen.began.size(); ++i)
        {
            EXPECT_LT(seen.began[i - 1], seen.began[i]) << "two syncs of the same bytes";
        }
    }
}

TEST(CopySyncerTest, AFailedSyncIsWhatFinishReturnsFromWhicheverSyncItCame)
{
    const uint64_t pieces = 8 * CopySyncer::STEP / PIECE;
    for (const int failAt : {0, 1, 3})
    {
        SCOPED_TRACE("failing sync " + std::to_string(failAt));
        Seen seen;
        seen.failAt = failAt;
        seen.failWith = failAt == 3 ? ENOSPC : EIO;
        bool failed = false;
        int result = 0;
        {
            CopySyncer syncer(devNull(), seen.sync());
            for (uint64_t piece = 1; piece <= pieces; ++piece)
            {
                syncer.written(piece * PIECE);
            }
            result = syncer.finish();
        }
        {
            const std::lock_guard<std::mutex> guard(seen.lock);
            failed = static_cast<int>(seen.began.size()) > failAt;
        }
        // However few syncs the thread got to, one failure is never lost: where it ran, finish says
        // so; where it did not, every sync passed and covered the last byte.
        if (failed)
        {
            EXPECT_EQ(seen.failWith, result);
        }
        else
        {
            EXPECT_EQ(0, result);
            const std::lock_guard<std::mutex> guard(seen.lock);
            EXPECT_EQ(pieces * PIECE, seen.began.back());
        }
    }
}

TEST(CopySyncerTest, ASyncerDroppedBeforeFinishWaitsForItsSyncAndSyncsNoMoreOnceGone)
{
    std::atomic<int> inFlight{0};
    std::atomic<int> count{0};
    {
        // Each sync takes a while, so the drop comes while the thread is in one or about to be.
        CopySyncer syncer(devNull(),
                          [&](int, uint64_t)
                          {
                              ++inFlight;
                              ++count;
                              ::usleep(2000);
                              --inFlight;
                              return 0;
                          });
        for (uint64_t piece = 1; piece <= 4 * CopySyncer::STEP / PIECE; ++piece)
        {
            syncer.written(piece * PIECE);
        }
    }
    EXPECT_EQ(0, inFlight.load()) << "a sync still ran once the syncer was gone";
    const int atDrop = count.load();
    ::usleep(10000);
    EXPECT_EQ(atDrop, count.load());
}

TEST(CopySyncerTest, TheSystemsSyncOfARealFileAndOfOneThatCannotBeSynced)
{
    const char* pFolder = std::getenv("TMPDIR");
    std::string name =
        std::string(pFolder != nullptr && *pFolder != '\0' ? pFolder : "/tmp") + "/karvex-syncer-XXXXXX";
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    auto pFile = std::make_shared<const FileDescriptor>(::mkostemp(text.data(), O_CLOEXEC));
    ASSERT_GE(pFile->get(), 0);
    ::unlink(text.data());
    {
        CopySyncer syncer(pFile);
        const std::vector<char> piece(PIECE, 'k');
        for (uint64_t written = 0; written < 2 * CopySyncer::STEP;)
        {
            ASSERT_EQ(static_cast<ssize_t>(PIECE), ::write(pFile->get(), piece.data(), piece.size()));
            written += PIECE;
            syncer.written(written);
        }
        EXPECT_EQ(0, syncer.finish());
    }
    // A pipe takes no sync: the system says EINVAL, and so does finish.
    int ends[2];
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC | O_NONBLOCK));
    const FileDescriptor readEnd(ends[0]);
    auto pPipe = std::make_shared<const FileDescriptor>(ends[1]);
    CopySyncer syncer(pPipe);
    syncer.written(1);
    EXPECT_EQ(EINVAL, syncer.finish());
}

} // namespace
