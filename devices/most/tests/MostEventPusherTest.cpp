/*
 * Checks the thread that runs queued work: tasks go first, then machine events, then MOST
 * messages. Test items write their names into a shared Journal as they run, and the two kinds of
 * event also count their destruction there, which tells a dropped item from one still queued.
 * Pushing before start only fills the queues; stop lets the running item end, drops what waits and
 * refuses what comes later. Where the order must be certain, a test holds the thread inside a task
 * until it sets a promise.
 */
#include "devices/most/MostEventPusher.h"

#include "devices/most/MostEventWrapperBase.h"
#include "devices/most/testsupport/RecordingMostEventHandler.h"
#include "foundation/FunctionTask.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/Eventually.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace orv::velmora::system::swdownload::device::most;
using orv::common::execution::Task;
using orv::common::logging::LogCapture;
using orv::common::types::SmartPtr;
using orv::velmora::system::swdownload::utils::createFunctionTask;
using orv::velmora::system::swdownload::utils::IEventWrapper;

namespace
{

// What ran, in order, and what was destroyed.
struct Journal
{
    std::mutex mutex; // guards ran and destroyed
    std::condition_variable changed;
    std::vector<std::string> ran;
    int destroyed = 0;

    void add(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back(name);
        changed.notify_all();
    }
    // Waits (real time, bounded) until count items ran.
    std::vector<std::string> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The count is checked before the first wait too, so items that ran earlier are included.
        // When the time runs out the list comes back short, and the caller's comparison fails.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return ran.size() >= count; });
        return ran;
    }
    int getDestroyed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return destroyed;
    }
};

class StmEvent : public IEventWrapper
{
public:
    StmEvent(Journal& journal, std::string name) : m_Journal(journal), m_Name(std::move(name)) {}
    // Counts the event whether it ran or was dropped. The lock is needed because the pusher's
    // thread or the one that pushes may destroy it.
    ~StmEvent() override
    {
        std::lock_guard<std::mutex> lock(m_Journal.mutex);
        ++m_Journal.destroyed;
    }
    void process() override { m_Journal.add(m_Name); }
    std::string getEventName() const override { return m_Name; }

private:
    Journal& m_Journal;
    std::string m_Name;
};

class MostEvent : public MostEventWrapperBase
{
public:
    MostEvent(IMostEventHandler& handler, Journal& journal, std::string name, bool throws)
        : MostEventWrapperBase(10523, handler), m_Journal(journal), m_Name(std::move(name)), m_Throws(throws)
    {
    }
    ~MostEvent() override
    {
        std::lock_guard<std::mutex> lock(m_Journal.mutex);
        ++m_Journal.destroyed;
    }
    void process() override
    {
        // Recorded before the throw, so a failing message still shows in the order of what ran.
        m_Journal.add(m_Name);
        if (m_Throws)
        {
            throw std::runtime_error("handler failed");
        }
    }
    // The id, the op type 8 and the message id 77 are what the log check for "10523_KeepAlive_FB"
    // relies on.
    uint32_t getEventId() const override { return 10523; }
    uint8_t getOpType() const override { return 8; }
    uint32_t getMsgId() const override { return 77; }

private:
    Journal& m_Journal;
    std::string m_Name;
    bool m_Throws;
};

class MostEventPusherTest : public ::testing::Test
{
protected:
    SmartPtr<Task> task(const std::string& name, bool throws = false)
    {
        // The name and the flag are captured by value, as the task runs after this call has
        // returned. Tasks do not count their destruction.
        return createFunctionTask(
            [this, name, throws]
            {
                m_Journal.add(name);
                if (throws)
                {
                    throw std::runtime_error("boom");
                }
            });
    }
    std::unique_ptr<MostEventWrapperBase> most(const std::string& name, bool throws = false)
    {
        return std::make_unique<MostEvent>(m_Handler, m_Journal, name, throws);
    }
    std::unique_ptr<IEventWrapper> stm(const std::string& name)
    {
        return std::make_unique<StmEvent>(m_Journal, name);
    }

    testsupport::RecordingMostEventHandler m_Handler;
    // Items refer to this journal and write to it even when they are destroyed, so it has to
    // outlive the pushers. Those are locals of the test bodies and go before the fixture does.
    Journal m_Journal;
};

TEST_F(MostEventPusherTest, TasksGoBeforeMachineEventsAndThoseBeforeMessages)
{
    LogCapture capture;
    MostEventPusher pusher;
    // Queued in the reverse of the order expected, before the thread starts, so the result comes
    // from the kinds of item and not from the order of pushing.
    pusher.pushMostEvent(most("most 1"));
    pusher.pushMostEvent(most("most 2"));
    pusher.pushStmEvent(stm("stm"));
    pusher.pushTask(task("task"));
    // Each kind counts its own pending items: the machine event is number 1 although two messages
    // wait already.
    EXPECT_TRUE(capture->contains("Queued MOST event, 2 pending"));
    EXPECT_TRUE(capture->contains("Queued STM event, 1 pending"));
    EXPECT_TRUE(capture->contains("Queued Task, 1 pending"));
    pusher.start();
    EXPECT_EQ((std::vector<std::string>{"task", "stm", "most 1", "most 2"}), m_Journal.waitFor(4));
    EXPECT_TRUE(capture->contains("Forwarding MOST event asynchronously (msgId=77): 10523_KeepAlive_FB"));
}

TEST_F(MostEventPusherTest, EmptyItemsAreNeitherQueuedNorLogged)
{
    LogCapture capture;
    MostEventPusher pusher;
    pusher.pushTask(SmartPtr<Task>());
    pusher.pushMostEvent(nullptr);
    pusher.pushStmEvent(nullptr);
    EXPECT_FALSE(capture->contains("Queued"));
    pusher.pushTask(task("only"));
    // The count begins at 1, so the empty task before it took no place in the queue.
    EXPECT_TRUE(capture->contains("Queued Task, 1 pending"));
}

TEST_F(MostEventPusherTest, AFailingItemIsLoggedAndTheThreadGoesOn)
{
    LogCapture capture;
    auto pusher = std::make_unique<MostEventPusher>();
    pusher->start();
    pusher->pushTask(task("throwing task", true));
    pusher->pushTask(task("next task"));
    EXPECT_EQ(2u, m_Journal.waitFor(2).size());
    pusher->pushMostEvent(most("throwing handler", true));
    pusher->pushMostEvent(most("next message"));
    EXPECT_EQ((std::vector<std::string>{"throwing task", "next task", "throwing handler", "next message"}),
              m_Journal.waitFor(4));
    EXPECT_TRUE(capture->contains("Task failed with error: boom"));
    // Destroying the pusher ends its thread first. The journal entry is written before the throw,
    // so waiting for it alone would not ensure that the exception is logged and the message
    // deleted.
    pusher.reset();
    EXPECT_TRUE(capture->contains("Exception triggered in the event pushing thread: handler failed"));
    // The message whose handler threw is deleted all the same.
    EXPECT_EQ(2, m_Journal.getDestroyed());
}

TEST_F(MostEventPusherTest, DestroyingDropsWhatIsStillQueuedWithoutRunningIt)
{
    {
        // Not started, so nothing can run and the destructor finds all five items still queued.
        MostEventPusher pusher;
        for (int i = 0; i < 3; ++i)
        {
            pusher.pushMostEvent(most("queued"));
        }
        pusher.pushStmEvent(stm("queued"));
        pusher.pushTask(task("queued"));
    }
    EXPECT_TRUE(m_Journal.ran.empty());
    // Three messages and one machine event; the task does not count its destruction.
    EXPECT_EQ(4, m_Journal.destroyed);
}

TEST_F(MostEventPusherTest, OnceTheStopBeganNothingMoreRunsAndNothingIsQueued)
{
    MostEventPusher pusher;
    pusher.start();
    // The thread is held in one item while another waits behind it.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pusher.pushTask(createFunctionTask(
        [&]
        {
            m_Journal.add("holding");
            entered.set_value();
            released.wait();
        }));
    // Once the task is running, the message pushed next has to stay in the queue.
    entered.get_future().wait();
    pusher.pushMostEvent(most("queued"));
    // stop needs a thread of its own: it cannot finish while the task holds the pusher's thread,
    // and the test still has to release that task.
    std::thread stopper([&] { pusher.stop(); });
    // An item queued once the stop has begun is refused: destroyed at once.
    ASSERT_TRUE(orv::test::eventually(
        [&]
        {
            // Nothing signals that the stop has begun, so it is probed. Before that, a late event
            // is queued and the count stays the same; afterwards it is destroyed within the push
            // and the count rises by 1. Nothing else changes the count meanwhile, since the thread
            // is held.
            const int before = m_Journal.getDestroyed();
            pusher.pushStmEvent(stm("late"));
            return m_Journal.getDestroyed() == before + 1;
        }));
    release.set_value();
    stopper.join();
    EXPECT_EQ(std::vector<std::string>{"holding"}, m_Journal.waitFor(1));
    // What waited was dropped with the stop, not run.
    pusher.pushTask(task("after the stop"));
    EXPECT_EQ(std::vector<std::string>{"holding"}, m_Journal.waitFor(1));
}

// Idle means that every item queued anywhere has run or was dropped, and so has every item
// that one queued while it ran; an item that throws counts out all the same.
TEST_F(MostEventPusherTest, IdleOnceEveryItemAndWhatItQueuedHasRunOrWasDropped)
{
    LogCapture capture;
    // The question covers all pushers of the process, so those of earlier tests must have left
    // nothing counted.
    ASSERT_TRUE(MostEventPusher::isEveryPusherIdle());
    auto pusher = std::make_unique<MostEventPusher>();
    pusher->pushMostEvent(most("message", true));
    EXPECT_FALSE(MostEventPusher::isEveryPusherIdle()) << "queued";
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pusher->pushTask(createFunctionTask(
        [&]
        {
            entered.set_value();
            released.wait();
            // Queued from the pusher's own thread while the task still counts as running, so there
            // is no idle moment between the two. As a machine event it goes ahead of the message
            // that was queued long before, which gives the order checked below.
            pusher->pushStmEvent(stm("queued by the task"));
        }));
    pusher->start();
    entered.get_future().wait();
    EXPECT_FALSE(MostEventPusher::isEveryPusherIdle()) << "running";
    release.set_value();
    ASSERT_TRUE(orv::test::eventually([] { return MostEventPusher::isEveryPusherIdle(); }));
    EXPECT_EQ((std::vector<std::string>{"queued by the task", "message"}), m_Journal.waitFor(2));

    // Queued behind an item that holds the thread, then dropped by the stop.
    std::promise<void> holding;
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    pusher->pushTask(createFunctionTask(
        [&]
        {
            holding.set_value();
            going.wait();
        }));
    holding.get_future().wait();
    pusher->pushMostEvent(most("dropped"));
    pusher->pushStmEvent(stm("dropped"));
    std::thread stopper([&] { pusher->stop(); });
    // Once the stop has begun, an item queued is refused: destroyed at once, never counted.
    ASSERT_TRUE(orv::test::eventually(
        [&]
        {
            const int before = m_Journal.getDestroyed();
            pusher->pushStmEvent(stm("late"));
            return m_Journal.getDestroyed() == before + 1;
        }));
    // The stop has begun, but the task still holds the thread and the items behind it have not
    // been dropped yet.
    EXPECT_FALSE(MostEventPusher::isEveryPusherIdle()) << "still queued";
    go.set_value();
    stopper.join();
    EXPECT_TRUE(MostEventPusher::isEveryPusherIdle());
    pusher.reset();
    EXPECT_TRUE(MostEventPusher::isEveryPusherIdle());
    // The same two entries as before: neither the dropped items nor the late ones have run.
    EXPECT_EQ(2u, m_Journal.waitFor(2).size());
}

TEST_F(MostEventPusherTest, ManyThreadsQueueAndEveryItemRunsOnce)
{
    MostEventPusher pusher;
    pusher.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        // t is captured by value because the loop changes it while the threads run. The pusher can
        // be captured by reference, as the threads are joined before it goes.
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 50; ++i)
                {
                    const std::string name = std::to_string(t) + "/" + std::to_string(i);
                    // Spreads the 50 items of a thread over the three kinds: 17 tasks, 17 machine
                    // events and 16 messages.
                    switch (i % 3)
                    {
                    case 0:
                        pusher.pushTask(task(name));
                        break;
                    case 1:
                        pusher.pushStmEvent(stm(name));
                        break;
                    default:
                        pusher.pushMostEvent(most(name));
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    std::vector<std::string> ran = m_Journal.waitFor(200);
    ASSERT_EQ(200u, ran.size());
    std::sort(ran.begin(), ran.end());
    // Names such as "2/17" are unique, and sorting puts equal ones side by side, so finding no
    // equal neighbours means that nothing ran twice. With 4 x 50 = 200 entries, nothing was lost
    // either.
    EXPECT_EQ(ran.end(), std::adjacent_find(ran.begin(), ran.end()));
}

} // namespace
