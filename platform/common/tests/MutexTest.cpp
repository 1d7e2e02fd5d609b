/*
 * Checks that Mutex may be locked repeatedly by its holder, that MutexGuard can be released and
 * locked again by hand, and that RWLock shares reads but not writes. Whether a mutex is held is
 * probed from another thread, because the holder could simply lock it again and would learn
 * nothing.
 */
#include "platform/common/system/Mutex.h"

#include "platform/common/system/MutexGuard.h"
#include "platform/common/system/RWLock.h"

#include <future>
#include <gtest/gtest.h>

using orv::common::system::Mutex;
using orv::common::system::MutexGuard;
using orv::common::system::RWLock;

namespace
{
// Undoes a successful lock at once, so the probe leaves the mutex as it found it. get() waits for
// the probing thread, which keeps the captured reference valid.
bool tryLockElsewhere(Mutex& mutex)
{
    return std::async(std::launch::async,
                      [&]
                      {
                          const bool taken = mutex.tryLock();
                          if (taken)
                          {
                              mutex.unlock();
                          }
                          return taken;
                      })
        .get();
}
} // namespace

TEST(MutexTest, HolderMayLockAgainAndOthersWaitUntilFullyReleased)
{
    Mutex mutex;
    {
        MutexGuard outer(mutex);
        MutexGuard inner(mutex); // would deadlock on a plain mutex
        EXPECT_FALSE(tryLockElsewhere(mutex));
        // Takes the hold count from two to one; the outer guard's destructor gives up the last
        // hold.
        inner.unlock();
        EXPECT_FALSE(tryLockElsewhere(mutex)); // still held once
    }
    EXPECT_TRUE(tryLockElsewhere(mutex));
}

TEST(MutexTest, GuardUnlockAndLockAgain)
{
    Mutex mutex;
    MutexGuard guard(mutex);
    guard.unlock();
    EXPECT_TRUE(tryLockElsewhere(mutex));
    guard.lock();
    EXPECT_FALSE(tryLockElsewhere(mutex));
}

TEST(MutexTest, RWLockReadersShareWritersExclude)
{
    RWLock lock;
    lock.ReadLock();
    const bool secondReader = std::async(std::launch::async,
                                         [&]
                                         {
                                             lock.ReadLock();
                                             lock.UnLock();
                                             return true;
                                         })
                                  .get();
    EXPECT_TRUE(secondReader);
    lock.UnLock();
    lock.WriteLock();
    auto reader = std::async(std::launch::async,
                             [&]
                             {
                                 lock.ReadLock();
                                 lock.UnLock();
                             });
    // The timeout shows the reader is still blocked. The write lock has to go before reader.get(),
    // which would otherwise wait forever.
    EXPECT_EQ(std::future_status::timeout, reader.wait_for(std::chrono::milliseconds(20)));
    lock.UnLock();
    reader.get();
}
