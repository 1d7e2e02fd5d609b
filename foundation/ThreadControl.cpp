/*
 * Coordinates shutdown between main and three worker slots through an atomic flag byte, a status
 * per slot and two semaphores. Static calls find the published instance and change flags and
 * statuses under its mutex. Once the stop flag is set, any later status request on the instance
 * ends in stop. Main sleeps on one semaphore until that flag is set and no slot is running or
 * locked; the other wakes a thread that waits for the exclusive lock status. Both semaphores are
 * only hints, so whoever wakes tests the shared state again.
 */
#include "foundation/ThreadControl.h"

#include "foundation/BootAnimHooks.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/system/MutexGuard.h"

namespace orv::velmora::system::swdownload::utils
{

using orv::common::system::MutexGuard;

std::atomic<uint8_t> ThreadControl::s_Flags{0};
std::atomic<int32_t> ThreadControl::s_Status[SLOT_COUNT] = {};
std::atomic<int32_t> ThreadControl::s_RequestedStatus[SLOT_COUNT] = {};
std::atomic<ThreadControl*> ThreadControl::s_pInstance{nullptr};

namespace
{

const uint8_t RESTART_BITS = ThreadControl::FLAG_RESTART_ANY | ThreadControl::FLAG_RESTART;

void checkSlot(uint32_t slot, const char* operation)
{
    if (slot >= ThreadControl::SLOT_COUNT)
    {
        throw orv::common::errors::InvalidArgumentException(std::string("ThreadControl::") + operation +
                                                            ": invalid thread slot " + std::to_string(slot));
    }
}

// A status the log line names: "run" (2). The status a thread comes from, and a request
// the line does not name, is written as the number alone.
std::string describe(int32_t status)
{
    const char* name = "unknown";
    switch (status)
    {
    case ThreadControl::STATUS_IDLE:
        name = "idle";
        break;
    case ThreadControl::STATUS_RUN:
        name = "run";
        break;
    case ThreadControl::STATUS_LOCK:
        name = "lock";
        break;
    case ThreadControl::STATUS_STOP:
        name = "stop";
        break;
    default:
        break;
    }
    return std::string("\"") + name + "\" (" + std::to_string(status) + ")";
}

// Code that decides a status on this result holds m_Mutex, so the flag cannot change before the
// status is written; waitForTermination reads it without the mutex.
bool stopFlagSet()
{
    return (ThreadControl::getFlags() & ThreadControl::FLAG_TO_STOP) != 0;
}

} // namespace

ThreadControl::ThreadControl()
    : m_pBootAnimFlasher(nullptr), m_MainWakeup(0, 1), m_LockReleased(0, 1),
      m_Logger("orv.system.zuru.threadctrl")
{
    // The statuses are reset before the instance is published, so the reset cannot overwrite a
    // status granted through it.
    for (uint32_t slot = 0; slot < SLOT_COUNT; ++slot)
    {
        s_Status[slot].store(STATUS_IDLE);
        s_RequestedStatus[slot].store(STATUS_IDLE);
    }
    s_pInstance.store(this);
}

ThreadControl::~ThreadControl()
{
    // The pointer is cleared only if it still names this object; an instance published later stays
    // in place.
    ThreadControl* pExpected = this;
    s_pInstance.compare_exchange_strong(pExpected, nullptr);
}

void ThreadControl::setFlags(uint8_t bits)
{
    ThreadControl* pInstance = s_pInstance.load();
    if (pInstance == nullptr)
    {
        s_Flags.fetch_or(bits);
        return;
    }
    pInstance->applyFlags(bits);
}

void ThreadControl::applyFlags(uint8_t bits)
{
    // FLAG_RESTART (0x02) becomes 0x0A, so asking for a restart also ends the process;
    // FLAG_RESTART_MODE (0x04) alone stays 0x04 and wakes nobody.
    const uint8_t added = (bits & RESTART_BITS) != 0 ? static_cast<uint8_t>(bits | FLAG_TO_STOP) : bits;
    {
        MutexGuard guard(m_Mutex);
        s_Flags.fetch_or(added);
    }
    if ((added & FLAG_TO_STOP) != 0)
    {
        m_Logger << 1 << "setFlags: toStop -> waking main thread" << std::endl;
        m_MainWakeup.up();
    }
}

void ThreadControl::clearFlags(uint8_t bits)
{
    ThreadControl* pInstance = s_pInstance.load();
    if (pInstance == nullptr)
    {
        s_Flags.fetch_and(static_cast<uint8_t>(~bits));
        return;
    }
    MutexGuard guard(pInstance->m_Mutex);
    s_Flags.fetch_and(static_cast<uint8_t>(~bits));
}

int32_t ThreadControl::getStatus(uint32_t slot)
{
    checkSlot(slot, "getStatus");
    return s_Status[slot].load();
}

int32_t ThreadControl::getRequestedStatus(uint32_t slot)
{
    checkSlot(slot, "getRequestedStatus");
    return s_RequestedStatus[slot].load();
}

int32_t ThreadControl::setStatus(uint32_t slot, int32_t requested)
{
    checkSlot(slot, "setStatus");
    ThreadControl* pInstance = s_pInstance.load();
    if (pInstance == nullptr)
    {
        // Without an instance nothing is recorded and the caller is told to stop, so setStatusOk
        // gives false.
        return STATUS_STOP;
    }
    return pInstance->requestStatus(slot, requested);
}

// Called only after the mutex is released, so writing the log does not hold up other threads.
void ThreadControl::logTransition(uint32_t slot, const std::string& text) const
{
    m_Logger << 1 << "setStatus of thread " << slot << text << std::endl;
}

// Every change to stop wakes main, and every way out of lock wakes a thread waiting for it:
// main tests the statuses without the mutex, so a stop it could not yet see must wake it.
int32_t ThreadControl::requestStatus(uint32_t slot, int32_t requested)
{
    MutexGuard guard(m_Mutex);
    // The request is recorded even when it is refused or has no effect, so it can differ from the
    // status.
    s_RequestedStatus[slot].store(requested);
    const int32_t old = s_Status[slot].load();
    if (stopFlagSet())
    {
        s_Status[slot].store(STATUS_STOP);
        guard.unlock();
        logTransition(slot, " from " + std::to_string(old) + " to " + std::to_string(requested) +
                                ": will stop, because process to stop");
        // Also wakes a thread waiting for lock, which then finds the stop flag itself.
        m_LockReleased.up();
        m_MainWakeup.up();
        return STATUS_STOP;
    }
    switch (requested)
    {
    case STATUS_STOP:
        s_Status[slot].store(STATUS_STOP);
        guard.unlock();
        if (old == STATUS_LOCK)
        {
            logTransition(slot,
                          " from " + describe(old) + " to " + describe(requested) + ": will unlock and stop");
            m_LockReleased.up();
        }
        else
        {
            logTransition(slot, " from " + std::to_string(old) + " to " + describe(requested));
        }
        m_MainWakeup.up();
        return STATUS_STOP;
    case STATUS_RUN:
        s_Status[slot].store(STATUS_RUN);
        guard.unlock();
        // Going from lock to run is how a thread gives up the lock and carries on. Main is not
        // woken, since a running slot still holds off the end.
        if (old == STATUS_LOCK)
        {
            m_LockReleased.up();
        }
        else
        {
            logTransition(slot, " from " + std::to_string(old) + " to " + describe(requested) + " succeeded");
        }
        return STATUS_RUN;
    case STATUS_LOCK:
        // Lock does not nest: asking again while holding it changes nothing, and a single run or
        // stop request gives it up.
        if (old == STATUS_LOCK)
        {
            return STATUS_LOCK;
        }
        return acquireLock(slot, old, guard);
    // An idle request is only recorded; the slot keeps its status.
    case STATUS_IDLE:
        return old;
    default:
        guard.unlock();
        logTransition(slot,
                      " from " + std::to_string(old) + " to " + std::to_string(requested) + " has no effect");
        return old;
    }
}

// Called with m_Mutex held through guard; returns with it released.
int32_t ThreadControl::acquireLock(uint32_t slot, int32_t old, MutexGuard& guard)
{
    // A wake-up does not hand over the lock. Another slot may have taken it first, or the signal
    // may be left from a release nobody waited for, so every round scans all slots again. While it
    // waits, the slot keeps its old status.
    for (;;)
    {
        bool otherLocked = false;
        for (uint32_t other = 0; other < SLOT_COUNT; ++other)
        {
            if (other != slot && s_Status[other].load() == STATUS_LOCK)
            {
                otherLocked = true;
                break;
            }
        }
        if (!otherLocked)
        {
            s_Status[slot].store(STATUS_LOCK);
            guard.unlock();
            return STATUS_LOCK;
        }
        // The holder needs this mutex to leave lock, so waiting with it held would block both
        // threads for good.
        guard.unlock();
        logTransition(slot, " from " + std::to_string(old) + " to " + describe(STATUS_LOCK) +
                                ": waiting for other thread to unlock");
        m_LockReleased.down();
        guard.lock();
        if (stopFlagSet())
        {
            s_Status[slot].store(STATUS_STOP);
            guard.unlock();
            logTransition(slot, " from " + std::to_string(old) + " to " + describe(STATUS_LOCK) +
                                    " failed: process to stop");
            // One signal wakes one waiter, and two slots can be waiting, so the wake-up is passed
            // on.
            m_LockReleased.up();
            m_MainWakeup.up();
            return STATUS_STOP;
        }
    }
}

void ThreadControl::waitForTermination()
{
    // Main is also woken when a single thread stops, so waking up does not prove that the stop
    // flag is set.
    while (!stopFlagSet())
    {
        m_Logger << 1 << "waitForTermination: waiting..." << std::endl;
        m_MainWakeup.down();
        m_Logger << 1 << "waitForTermination: check, whether top stop" << std::endl;
    }
    anim::wakeupBootAnimFlasher(*this);
    uint32_t slot = 0;
    while (slot < SLOT_COUNT)
    {
        const int32_t status = s_Status[slot].load();
        if (status == STATUS_IDLE || status == STATUS_STOP)
        {
            ++slot;
            continue;
        }
        m_Logger << 1 << "waitForTermination: thread " << slot << " is still running in status " << status
                 << std::endl;
        anim::wakeupBootAnimFlasher(*this);
        // Setting the stop flag wakes only main. A thread waiting for lock learns of it through
        // this signal, sets its slot to stop and wakes main in turn.
        m_LockReleased.up();
        m_MainWakeup.down();
        // Starts over, so main returns only after one pass without a wait found every slot idle or
        // stopped.
        slot = 0;
    }
    m_Logger << 1 << "waitForTermination: all other threads stopped" << std::endl;
}

void ThreadControl::setWantedAnim(uint8_t number)
{
    ThreadControl* pInstance = s_pInstance.load();
    // Without an instance the wish is dropped, not kept for later.
    if (pInstance != nullptr)
    {
        anim::setWantedBootAnim(*pInstance, number);
    }
}

// With lock as entry status this constructor can block until another slot gives the lock up. An
// invalid slot throws here, so the destructor never runs with one.
ThreadStatusGuard::ThreadStatusGuard(uint32_t slot, int32_t entryStatus, int32_t leaveStatus)
    : m_Slot(slot), m_Ok(ThreadControl::setStatusOk(slot, entryStatus)), m_LeaveStatus(leaveStatus)
{
}

ThreadStatusGuard::~ThreadStatusGuard()
{
    // Leaving with run after an entry with lock frees the lock for a waiter; once the stop flag is
    // set, the slot ends in stop whatever the leave status is.
    ThreadControl::setStatus(m_Slot, m_LeaveStatus);
}

} // namespace orv::velmora::system::swdownload::utils
