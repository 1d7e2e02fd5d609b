/*
 * Makes the check thread yield to a download by reading SLOT_DOWNLOAD and writing its own state to
 * SLOT_CHECK in ThreadControl. lock and setIdle look at the download first, while unlock publishes
 * STATUS_RUN, pauses and then looks. A STATUS_STOP from setStatus turns the answer to false.
 */
#include "control/CheckThreadGuard.h"

#include "foundation/ThreadControl.h"
#include "platform/common/system/Thread.h"

namespace orv::velmora::system::swdownload::utils
{

namespace
{
using orv::common::system::Thread;

bool downloadWantsLock()
{
    // The request counts as well as the held status, so the check gives way before the download
    // has its lock.
    return ThreadControl::getRequestedStatus(ThreadControl::SLOT_DOWNLOAD) == ThreadControl::STATUS_LOCK ||
           ThreadControl::getStatus(ThreadControl::SLOT_DOWNLOAD) == ThreadControl::STATUS_LOCK;
}
} // namespace

bool CheckThreadGuard::lock()
{
    Thread::sleep(10);
    if (downloadWantsLock())
    {
        return false;
    }
    return ThreadControl::setStatus(ThreadControl::SLOT_CHECK, ThreadControl::STATUS_LOCK) !=
           ThreadControl::STATUS_STOP;
}

bool CheckThreadGuard::unlock()
{
    if (ThreadControl::setStatus(ThreadControl::SLOT_CHECK, ThreadControl::STATUS_RUN) ==
        ThreadControl::STATUS_STOP)
    {
        return false;
    }
    Thread::sleep(UNLOCK_PAUSE_MS);
    return !downloadWantsLock();
}

bool CheckThreadGuard::setIdle()
{
    if (downloadWantsLock())
    {
        return false;
    }
    return ThreadControl::setStatus(ThreadControl::SLOT_CHECK, ThreadControl::STATUS_IDLE) !=
           ThreadControl::STATUS_STOP;
}

} // namespace orv::velmora::system::swdownload::utils
