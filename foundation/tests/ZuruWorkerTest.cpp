/*
 * Checks that a worker runs its queued tasks one by one, in queue order, and keeps them across a
 * stop until the next start. Tasks append numbers to a journal on the worker thread. The test
 * thread reads the journal after runQueued has sent a marker task through the same queue, or once
 * the worker is gone. Log lines show how repeated starts and stops are treated.
 */
#include "foundation/ZuruWorker.h"

#include "foundation/FunctionTask.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/system/BinarySemaphore.h"

#include <boost/bind/bind.hpp>
#include <boost/ref.hpp>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using orv::common::logging::LogCapture;
using orv::common::system::BinarySemaphore;
using orv::velmora::system::swdownload::utils::createFunctionTask;
using orv::velmora::system::swdownload::utils::ZuruWorker;

namespace
{

// Records the order in which its tasks run; only the worker thread writes it.
class Journal
{
public:
    void append(int number)
    {
        // The count covers the time spent inside append, so a value other than 1 on entry means
        // that two tasks overlap.
        if (++m_Active != 1)
        {
            m_Overlapped = true;
        }
        m_Numbers.push_back(number);
        --m_Active;
    }
    void post(BinarySemaphore& done) { done.up(); }

    std::vector<int> m_Numbers;
    std::atomic<int> m_Active{0};
    std::atomic<bool> m_Overlapped{false};
};

void queueAppend(ZuruWorker& worker, Journal& journal, int number)
{
    worker.queueTask(createFunctionTask(boost::bind(&Journal::append, &journal, number)));
}

// Blocks until everything queued before this call has run, provided the worker is started and
// keeps queue order. The semaphore lives on this stack, which is sound because down() waits for
// the task that uses it. boost::ref is needed since bind would otherwise copy its argument.
void runQueued(ZuruWorker& worker, Journal& journal)
{
    BinarySemaphore done;
    worker.queueTask(createFunctionTask(boost::bind(&Journal::post, &journal, boost::ref(done))));
    done.down();
}

TEST(ZuruWorkerTest, TasksRunOneAtATimeInTheOrderTheyWereQueued)
{
    ZuruWorker worker("zuru.test");
    worker.start();
    Journal journal;
    std::mutex queueing; // makes the order of the queueTask calls known
    std::vector<int> queued;
    std::vector<std::thread> producers;
    for (int producer = 0; producer < 3; ++producer)
    {
        producers.emplace_back(
            [&, producer]
            {
                for (int i = 0; i < 300; ++i)
                {
                    // Held over both steps below; otherwise another producer could slip in
                    // between, and the recorded order would differ from the real one.
                    std::lock_guard<std::mutex> lock(queueing);
                    // Unique across producers, as i stays below 1000: producer 2 at step 5 gives
                    // 2005.
                    const int number = producer * 1000 + i;
                    queued.push_back(number);
                    queueAppend(worker, journal, number);
                }
            });
    }
    for (std::thread& producer : producers)
    {
        producer.join();
    }
    runQueued(worker, journal);
    EXPECT_EQ(journal.m_Numbers, queued);
    EXPECT_FALSE(journal.m_Overlapped.load());
}

TEST(ZuruWorkerTest, QueuedTasksWaitForTheNextStart)
{
    Journal journal;
    {
        ZuruWorker worker("zuru.test");
        // Queued before the first start, so the task has to wait for it.
        queueAppend(worker, journal, 1);
        worker.start();
        runQueued(worker, journal);
        EXPECT_EQ(journal.m_Numbers, std::vector<int>({1}));

        worker.stop();
        EXPECT_FALSE(worker.isRunning());
        // Both are queued while the worker is stopped and must run in this order after the
        // restart.
        queueAppend(worker, journal, 2);
        queueAppend(worker, journal, 3);
        worker.start();
        runQueued(worker, journal);
        EXPECT_EQ(journal.m_Numbers, std::vector<int>({1, 2, 3}));
        worker.stop();
        queueAppend(worker, journal, 4); // released unrun with the worker
    }
    // The journal outlives the worker, so a task run during destruction would still show up as a
    // 4.
    EXPECT_EQ(journal.m_Numbers, std::vector<int>({1, 2, 3}));
}

TEST(ZuruWorkerTest, SecondStartIsRefused)
{
    LogCapture capture;
    ZuruWorker worker("zuru.twice");
    worker.start();
    worker.start();
    worker.stop();
    worker.stop();
    int started = 0;
    int refused = 0;
    int stopped = 0;
    for (const std::string& line : capture->getMessages())
    {
        // Each comparison adds 1 or 0, so only exact lines are counted.
        started += line == "Starting worker thread zuru.twice";
        refused += line == "Worker thread zuru.twice was requested to be started but is already running!";
        stopped += line == "Worker thread zuru.twice stopped";
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(refused, 1);
    // The second stop() must not log again.
    EXPECT_EQ(stopped, 1);
}

} // namespace
