/*
 * Checks that a worker outlives throwing tasks, drops cancelled ones and stops between tasks, and
 * that a pool runs what it is given. Lambdas wrapped as tasks note their run in a mutex-guarded
 * journal or raise a semaphore. The test thread waits on semaphores or a join for the tasks to get
 * there, rather than sleeping, so the outcome does not hang on timing.
 */
#include "platform/common/execution/WorkerThread.h"

#include "platform/common/execution/FiFoTaskScheduler.h"
#include "platform/common/execution/ThreadPool.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/system/Semaphore.h"

#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orv::common::execution;
using orv::common::system::Semaphore;
using orv::common::types::SmartPtr;

namespace
{
class CallTask : public Task
{
public:
    explicit CallTask(std::function<void()> call) : m_Call(std::move(call)) {}
    void run() override { m_Call(); }

private:
    std::function<void()> m_Call;
};

SmartPtr<Task> task(std::function<void()> call)
{
    return SmartPtr<Task>(new CallTask(std::move(call)));
}

// Records the order in which tasks ran.
struct Journal
{
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.push_back(entry);
    }
    // Returns a copy, so the caller compares it without holding the lock while workers may still
    // add.
    std::vector<std::string> entries()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entries;
    }
    std::mutex m_Mutex;
    std::vector<std::string> m_Entries;
};
} // namespace

TEST(WorkerThreadTest, SurvivesAThrowingTaskAndLogsIt)
{
    orv::common::logging::LogCapture capture;
    FiFoTaskScheduler scheduler;
    WorkerThread worker("test.worker", scheduler);
    Semaphore done;
    Journal journal;
    scheduler.push(task([] { throw std::runtime_error("disk on fire"); }));
    // An int is no std::exception, so a handler for that type alone would let it escape the thread
    // and end the process.
    scheduler.push(task([] { throw 42; }));
    scheduler.push(task(
        [&]
        {
            journal.add("after");
            // Raised after the entry is written, so the down() below cannot return before the
            // journal holds it.
            done.up();
        }));
    worker.start();
    worker.wakeup();
    done.down();
    EXPECT_EQ(std::vector<std::string>{"after"}, journal.entries());
    EXPECT_TRUE(capture->contains("disk on fire"));
    EXPECT_TRUE(capture->contains("test.worker"));
}

TEST(WorkerThreadTest, ShutdownFinishesTheCurrentTaskAndKeepsTheQueue)
{
    FiFoTaskScheduler scheduler;
    WorkerThread worker("test.worker", scheduler);
    Semaphore started;
    Semaphore release;
    Semaphore done;
    Journal journal;
    scheduler.push(task(
        [&]
        {
            started.up();
            release.down();
            journal.add("first");
        }));
    scheduler.push(task(
        [&]
        {
            journal.add("second");
            done.up();
        }));
    worker.start();
    worker.wakeup();
    // Holds the shutdown request back until the first task runs; that task then stays blocked
    // until release is raised, so the request arrives in mid-task.
    started.down();
    worker.shutdown();
    release.up();
    worker.join();
    EXPECT_EQ(std::vector<std::string>{"first"}, journal.entries());
    EXPECT_EQ(1, scheduler.getNumOpenTasks());

    // A restart runs what waited, also when started through the Thread base.
    EXPECT_TRUE(static_cast<orv::common::system::Thread&>(worker).start());
    worker.wakeup();
    done.down();
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), journal.entries());
}

TEST(WorkerThreadTest, CancelledTaskIsDropped)
{
    FiFoTaskScheduler scheduler;
    WorkerThread worker("test.worker", scheduler);
    Semaphore done;
    Journal journal;
    SmartPtr<Task> cancelled = task([&] { journal.add("cancelled"); });
    cancelled->cancel();
    scheduler.push(cancelled);
    // Queued behind the cancelled task, so when this one signals, the worker has already passed
    // the other.
    scheduler.push(task(
        [&]
        {
            journal.add("kept");
            done.up();
        }));
    worker.start();
    worker.wakeup();
    done.down();
    EXPECT_EQ(std::vector<std::string>{"kept"}, journal.entries());
}

TEST(ThreadPoolTest, TasksAddedBeforeTheStartRunInOrderAfterIt)
{
    // One worker, since with more the journal order could vary.
    ThreadPool pool("test.pool", 1);
    Semaphore done;
    Journal journal;
    for (int i = 0; i < 5; ++i)
    {
        // Copies i, as the task runs after the loop has ended.
        pool.addTask(task([&journal, i] { journal.add(std::to_string(i)); }));
    }
    pool.addTask(task([&] { done.up(); }));
    EXPECT_TRUE(journal.entries().empty());
    pool.startWorkers();
    done.down();
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "4"}), journal.entries());
}

TEST(ThreadPoolTest, SeveralWorkersRunEveryTask)
{
    const int tasks = 200;
    ThreadPool pool("test.pool", 4);
    pool.startWorkers();
    Semaphore done;
    for (int i = 0; i < tasks; ++i)
    {
        pool.addTask(task([&] { done.up(); }));
    }
    // Takes one signal per task: 200 tasks, 200 downs, so a lost task blocks here instead of
    // failing an expectation.
    for (int i = 0; i < tasks; ++i)
    {
        done.down();
    }
    SUCCEED();
}
