/*
 * Checks how SemaphoreEvent turns semaphore releases into consumer calls. The calls are made
 * inside TransmissionController::waitForTransmission(), on the thread that started the event, so
 * nothing is delivered unless that thread waits. Each successful wait handles one release. A
 * timeout of 0 only polls, which the tests use to show that nothing is pending.
 */
#include "platform/common/dispatch/SemaphoreEvent.h"

#include "platform/common/dispatch/TransmissionController.h"
#include "platform/common/system/Semaphore.h"
#include "platform/common/tests/DispatchTestSupport.h"
#include "platform/common/time/FakeClock.h"

#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace orv::common::dispatch;
using orv::common::dispatch::test::CallRecorder;
using orv::common::dispatch::test::TestSemaphore;
using orv::common::system::Semaphore;

TEST(SemaphoreEventTest, EveryReleaseRunsTheConsumerOnceOnTheStartingThread)
{
    TestSemaphore semaphore(1); // one release counted before the start
    CallRecorder consumer;
    Semaphore started;
    std::thread::id dispatcher;
    bool nothingLeft = false;
    std::thread thread(
        [&]
        {
            dispatcher = std::this_thread::get_id();
            SemaphoreEvent event(semaphore, 31, &consumer);
            event.start();
            started.up();
            // Three rounds: the count the semaphore was created with, plus the two releases made
            // after the start.
            for (int i = 0; i < 3; ++i)
            {
                BaseAsyncTransmission* pCallback = nullptr;
                // Starts at a value other than 0, so the check below shows that the wait has
                // written it.
                int status = -1;
                // A failed ASSERT returns from the lambda only, which ends this thread, so the
                // join() below still returns.
                ASSERT_TRUE(TransmissionController::waitForTransmission(pCallback, status, 0xFFFFFFFFu));
                EXPECT_EQ(&event, pCallback);
                EXPECT_EQ(0, status);
            }
            // Has to be polled here, since the event belongs to this thread.
            nothingLeft = !TransmissionController::waitForTransmission(0);
        });
    // Holds back the two releases until the event has started, so just the initial count predates
    // it.
    started.down();
    semaphore.release();
    semaphore.release();
    thread.join();
    ASSERT_EQ(3u, consumer.count());
    for (const CallRecorder::Call& call : consumer.calls())
    {
        EXPECT_EQ(31u, call.m_Id);
        EXPECT_EQ(dispatcher, call.m_Thread);
    }
    EXPECT_TRUE(nothingLeft);
    EXPECT_EQ(0u, semaphore.getCount());
}

TEST(SemaphoreEventTest, CancelStopsTakingReleases)
{
    TestSemaphore semaphore;
    CallRecorder consumer;
    SemaphoreEvent event(semaphore, 1, &consumer);
    event.start();
    EXPECT_TRUE(event.isBusy());
    // Released but not yet dispatched when cancel() comes. That count has to stay in the
    // semaphore, which makes two with the release after the cancel.
    semaphore.release();
    event.cancel();
    EXPECT_FALSE(event.isBusy());
    semaphore.release();
    EXPECT_FALSE(TransmissionController::waitForTransmission(0));
    EXPECT_EQ(0u, consumer.count());
    EXPECT_EQ(2u, semaphore.getCount());
}

TEST(SemaphoreEventTest, ConsumerExceptionLeavesTheWaitAndTheNextReleaseStillRuns)
{
    struct Throwing : IEventConsumer
    {
        void consumeEvent(uint32_t) override
        {
            if (++m_Calls == 1)
            {
                throw std::runtime_error("handler failed");
            }
        }
        int m_Calls = 0;
    } consumer;
    TestSemaphore semaphore;
    SemaphoreEvent event(semaphore, 1, &consumer);
    event.start();
    semaphore.release();
    semaphore.release();
    // The consumer's exception comes out of the wait itself, on the waiting thread. The event must
    // stay started, so that the next wait delivers the second call.
    EXPECT_THROW(TransmissionController::waitForTransmission(0), std::runtime_error);
    EXPECT_TRUE(TransmissionController::waitForTransmission(0));
    EXPECT_EQ(2, consumer.m_Calls);
}

TEST(TransmissionControllerTest, WaitRunsOutWithoutACallback)
{
    orv::common::time::FakeClock fake;
    auto wait = std::async(std::launch::async,
                           []
                           {
                               // A non-null marker that is never dereferenced; finding null
                               // afterwards proves that the wait cleared it.
                               BaseAsyncTransmission* pCallback = reinterpret_cast<BaseAsyncTransmission*>(1);
                               int status = 0;
                               const bool ran =
                                   TransmissionController::waitForTransmission(pCallback, status, 100);
                               return !ran && pCallback == nullptr;
                           });
    ASSERT_TRUE(fake.waitForWaiters(1));
    fake.advance(100);
    EXPECT_TRUE(wait.get());
    EXPECT_FALSE(TransmissionController::waitForTransmission(0));
}
