// Starting written bytes out to the disk on a thread of its own: every start runs once, none after
// its descriptor was released (it may be closed and its number reused then), a release waits for a
// start the thread is in, and a caller whose starts pile up starts the oldest itself.
#include "files/WriteBackStarter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using orv::velmora::system::swdownload::utils::WriteBackStarter;

namespace
{

// What the starts saw, from whichever thread ran them.
struct Seen
{
    std::mutex lock;
    std::set<int> open;                          // descriptors not released yet
    std::map<std::pair<int, uint64_t>, int> ran; // (descriptor, offset): how often
    std::vector<std::string> faults;
    std::map<std::pair<int, uint64_t>, std::thread::id> by;

    WriteBackStarter::Start start()
    {
        return [this](int fd, uint64_t offset, uint64_t count)
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (open.count(fd) == 0)
            {
                faults.push_back("started " + std::to_string(fd) + " after its release");
            }
            if (count != 4096)
            {
                faults.push_back("a count of " + std::to_string(count));
            }
            ++ran[{fd, offset}];
            by[{fd, offset}] = std::this_thread::get_id();
        };
    }
};

TEST(WriteBackStarterTest, EveryStartRunsOnceAndNoneAfterItsRelease)
{
    Seen seen;
    {
        WriteBackStarter starter(seen.start());
        // The same few numbers come back, as a closed descriptor's number does.
        for (int round = 0; round < 300; ++round)
        {
            const int fd = 3 + round % 5;
            {
                const std::lock_guard<std::mutex> guard(seen.lock);
                seen.open.insert(fd);
            }
            for (uint64_t piece = 0; piece < static_cast<uint64_t>(round % 9); ++piece)
            {
                starter.start(fd, (static_cast<uint64_t>(round) << 20) + piece * 4096, 4096);
            }
            starter.release(fd);
            const std::lock_guard<std::mutex> guard(seen.lock);
            seen.open.erase(fd);
        }
    }
    EXPECT_EQ(std::vector<std::string>{}, seen.faults);
    uint64_t expected = 0;
    for (int round = 0; round < 300; ++round)
    {
        expected += static_cast<uint64_t>(round % 9);
    }
    EXPECT_EQ(expected, seen.ran.size());
    for (const auto& start : seen.ran)
    {
        EXPECT_EQ(1, start.second) << start.first.first << " at " << start.first.second;
    }
}

// The thread is held inside a start: the caller's next starts wait until a few are waiting, then the
// caller starts the oldest ones itself, in their order; a release of the held descriptor returns only
// once its start ended.
TEST(WriteBackStarterTest, ACallerWhoseStartsPileUpStartsTheOldestAndAReleaseWaitsForTheThread)
{
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool gateOpen = false;
    bool heldEnded = false;
    std::vector<int> byCaller;
    std::vector<int> byThread;
    const std::thread::id caller = std::this_thread::get_id();
    WriteBackStarter starter(
        [&](int fd, uint64_t, uint64_t)
        {
            std::unique_lock<std::mutex> guard(lock);
            if (fd == 1)
            {
                entered = true;
                changed.notify_all();
                changed.wait(guard, [&] { return gateOpen; });
                heldEnded = true;
                return;
            }
            (std::this_thread::get_id() == caller ? byCaller : byThread).push_back(fd);
        });
    starter.start(1, 0, 4096);
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return entered; });
    }
    for (int fd = 2; fd < 12; ++fd)
    {
        starter.start(fd, 0, 4096);
    }
    {
        const std::lock_guard<std::mutex> guard(lock);
        ASSERT_FALSE(byCaller.empty());
        for (std::size_t i = 0; i < byCaller.size(); ++i)
        {
            EXPECT_EQ(static_cast<int>(i) + 2, byCaller[i]); // the oldest first, each once
        }
        EXPECT_TRUE(byThread.empty());
    }
    bool endedAtRelease = false;
    std::thread releaser(
        [&]
        {
            starter.release(1);
            const std::lock_guard<std::mutex> guard(lock);
            endedAtRelease = heldEnded;
        });
    {
        const std::lock_guard<std::mutex> guard(lock);
        gateOpen = true;
    }
    changed.notify_all();
    releaser.join();
    EXPECT_TRUE(endedAtRelease);
    for (int fd = 2; fd < 12; ++fd)
    {
        starter.release(fd); // what still waits runs here at the latest
    }
    const std::lock_guard<std::mutex> guard(lock);
    std::vector<int> all = byCaller;
    all.insert(all.end(), byThread.begin(), byThread.end());
    std::sort(all.begin(), all.end());
    std::vector<int> expected;
    for (int fd = 2; fd < 12; ++fd)
    {
        expected.push_back(fd);
    }
    EXPECT_EQ(expected, all);
}

} // namespace
