/*
 * Checks the life cycle of Thread: hooks around run(), the state flags, joining, restarting and
 * naming. The work is either an overridden run() or a Runnable given to the constructor. What the
 * new thread records is read after join(), which orders those reads behind its writes.
 */
#include "platform/common/system/Thread.h"

#include "platform/common/system/LimitedSemaphore.h"

#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using orv::common::system::BinarySemaphore;
using orv::common::system::Runnable;
using orv::common::system::Thread;

namespace
{

// Records the steps and the thread each ran on, and keeps run() waiting until the test releases
// it.
class RecordingThread : public Thread
{
public:
    explicit RecordingThread(bool throwInRun = false) : Thread("recorder"), m_ThrowInRun(throwInRun) {}
    // Joins here because the members used by run() and the hooks are destroyed before the base
    // destructor starts.
    ~RecordingThread() override { join(); }

    void run() override
    {
        record("run");
        m_FlagsInRun = std::make_pair(isStarted(), isRunning());
        // Keeps the thread alive while the test tries its second start(), which could otherwise
        // find it already ended.
        m_Release.down();
        if (m_ThrowInRun)
        {
            throw std::runtime_error("broken");
        }
    }

    std::vector<std::string> m_Steps;
    std::vector<std::thread::id> m_StepThreads;
    std::pair<bool, bool> m_FlagsInRun{false, false};
    BinarySemaphore m_Release;

protected:
    void preExecute() override { record("pre"); }
    void postExecute() override { record("post"); }

private:
    void record(const std::string& step)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Steps.push_back(step);
        m_StepThreads.push_back(std::this_thread::get_id());
    }
    std::mutex m_Mutex;
    bool m_ThrowInRun;
};

} // namespace

TEST(ThreadTest, PreAndPostExecuteRunOnTheNewThreadAroundRun)
{
    for (bool throwInRun : {false, true})
    {
        RecordingThread thread(throwInRun);
        EXPECT_FALSE(thread.isStarted());
        EXPECT_FALSE(thread.isRunning());
        ASSERT_TRUE(thread.start());
        EXPECT_FALSE(thread.start()); // already started
        thread.m_Release.up();
        thread.join();
        // The steps are the same when run() throws: postExecute() still follows, and the exception
        // does not leave the thread, which would end the process.
        EXPECT_EQ((std::vector<std::string>{"pre", "run", "post"}), thread.m_Steps) << throwInRun;
        ASSERT_EQ(3u, thread.m_StepThreads.size());
        EXPECT_NE(std::this_thread::get_id(), thread.m_StepThreads[0]);
        EXPECT_EQ(thread.m_StepThreads[0], thread.m_StepThreads[2]);
        EXPECT_EQ(std::make_pair(true, true), thread.m_FlagsInRun);
        EXPECT_FALSE(thread.isRunning());
        // join() also resets the started state, which is what allows another start().
        EXPECT_FALSE(thread.isStarted());
    }
}

TEST(ThreadTest, JoinReturnsForEndedUnstartedAndJoinedThreads)
{
    struct Count : Runnable
    {
        void run() override { ++m_Runs; }
        int m_Runs = 0;
    } work;
    Thread thread("worker", &work);
    // Must return at once, as there is no thread to wait for.
    thread.join(); // never started
    ASSERT_TRUE(thread.start());
    thread.join();
    thread.join(); // already joined
    EXPECT_EQ(1, work.m_Runs);
    ASSERT_TRUE(thread.start()); // a joined thread can run again
    thread.join();
    EXPECT_EQ(2, work.m_Runs);
}

TEST(ThreadTest, CurrentNameIsTheThreadName)
{
    struct NameProbe : Runnable
    {
        // Asked from inside run(), since the name is that of the calling thread.
        void run() override { m_Name = Thread::getCurrentName(); }
        std::string m_Name;
    } probe;
    Thread thread("orv.probe", &probe);
    thread.start();
    thread.join();
    EXPECT_EQ("orv.probe", probe.m_Name);
}
