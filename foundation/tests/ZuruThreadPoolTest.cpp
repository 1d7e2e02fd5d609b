/*
 * Checks the pool's fixed set of named workers and how a task is handed to one of them by id. A
 * probe notes the name of the thread it runs on, which shows that executeTaskAndWait chose the
 * right worker and returned only after the task had run. Workers exist from construction but do
 * not run until startAll. Invalid ids and throwing tasks are covered as well.
 */
#include "foundation/ZuruThreadPool.h"

#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/system/Thread.h"

#include <boost/bind/bind.hpp>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using orv::common::system::Thread;
using orv::velmora::system::swdownload::utils::createFunctionTask;
using orv::velmora::system::swdownload::utils::ZuruThreadPool;

namespace
{

// The name is a plain string without a lock, so a test may read it only after executeTaskAndWait
// has returned.
class Probe
{
public:
    void record() { m_Thread = Thread::getCurrentName(); }
    void fail() { throw std::runtime_error("task failed"); }

    std::string m_Thread;
};

TEST(ZuruThreadPoolTest, WorkersAreNamedByTheirIds)
{
    const char* const names[] = {
        "zuru.abtEepromService",  "zuru.download", "zuru.dsiDiagnosisMedia", "zuru.check", "zuru.anim",
        "zuru.deviceInstantiator"};
    ZuruThreadPool pool;
    for (int id = 1; id <= 6; ++id)
    {
        SCOPED_TRACE(id);
        // Ids start at 1 and the table at 0: id 4 is names[3], "zuru.check".
        EXPECT_STREQ(ZuruThreadPool::getThreadName(id), names[id - 1]);
        EXPECT_EQ(pool.getWorkerThread(id)->getName(), names[id - 1]);
        // Both lookups must lead to the same object, one as a reference and one as a pointer.
        EXPECT_EQ(&pool.getWorker(id), pool.getWorkerThread(id));
        EXPECT_FALSE(pool.getWorkerThread(id)->isRunning());
    }
}

TEST(ZuruThreadPoolTest, InvalidIdsAreNamedInTheError)
{
    ZuruThreadPool pool;
    Probe probe;
    struct Case
    {
        int id;
        // Selects the function to call; each puts its own name in front of the message.
        bool lookup;
        const char* expected;
    };
    const Case cases[] = {
        {0, false, "getThreadName: Invalid thread ID: 0"},
        {7, false, "getThreadName: Invalid thread ID: 7"},
        {-1, false, "getThreadName: Invalid thread ID: -1"},
        {7, true, "getWorkerThread: Invalid thread ID: 7"},
        {0, true, "getWorkerThread: Invalid thread ID: 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        try
        {
            if (c.lookup)
            {
                pool.getWorkerThread(c.id);
            }
            else
            {
                ZuruThreadPool::getThreadName(c.id);
            }
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), c.expected);
        }
    }
    // The workers have not been started, so the bad id must be refused before any waiting begins.
    EXPECT_THROW(pool.executeTaskAndWait(9, createFunctionTask(boost::bind(&Probe::record, &probe))),
                 std::runtime_error);
}

TEST(ZuruThreadPoolTest, ExecuteTaskAndWaitRunsTheTaskOnTheWorker)
{
    ZuruThreadPool pool;
    pool.startAll();
    Probe probe;
    pool.executeTaskAndWait(3, createFunctionTask(boost::bind(&Probe::record, &probe)));
    EXPECT_EQ(probe.m_Thread, "zuru.dsiDiagnosisMedia");
    // The overload with the arguments swapped must behave the same.
    pool.executeTaskAndWait(createFunctionTask(boost::bind(&Probe::record, &probe)), 4);
    EXPECT_EQ(probe.m_Thread, "zuru.check");
}

TEST(ZuruThreadPoolTest, ExecuteTaskAndWaitReturnsWhenTheTaskThrows)
{
    ZuruThreadPool pool;
    pool.startAll();
    Probe probe;
    // The exception stays on the worker: the caller sees no throw, and its wait still has to end.
    // The second task shows that the thread survived.
    pool.executeTaskAndWait(3, createFunctionTask(boost::bind(&Probe::fail, &probe)));
    // The worker lives on.
    pool.executeTaskAndWait(3, createFunctionTask(boost::bind(&Probe::record, &probe)));
    EXPECT_EQ(probe.m_Thread, "zuru.dsiDiagnosisMedia");
    pool.stopAll();
    EXPECT_FALSE(pool.getWorker(3).isRunning());
}

} // namespace
