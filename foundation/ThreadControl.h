#ifndef KARVEX_FOUNDATION_THREADCONTROL_H
#define KARVEX_FOUNDATION_THREADCONTROL_H

#include "platform/common/logging/Logger.h"
#include "platform/common/system/LimitedSemaphore.h"
#include "platform/common/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace orv::common::system
{
class MutexGuard;
}

namespace orv::velmora::system::swdownload::anim
{
class IBootAnimFlasher;
}

namespace orv::velmora::system::swdownload::utils
{

/**
 * Coordinates the end of the process: a process-wide flag byte (restart wanted, restart
 * mode, process to stop) and, for the boot-animation flasher, the post-update checks and the
 * download thread, a status each. Main blocks in waitForTermination until the stop flag is
 * set and none of the three still runs. "lock" is exclusive among the three and holds off
 * the end of the process. One instance, made by main; the static operations work through it.
 */
class ThreadControl
{
public:
    enum Status : int32_t
    {
        STATUS_IDLE = 0,
        STATUS_RUN = 2,
        STATUS_LOCK = 3,
        STATUS_STOP = 4
    };
    enum Flag : uint8_t
    {
        FLAG_RESTART_ANY = 0x01,
        FLAG_RESTART = 0x02,
        FLAG_RESTART_MODE = 0x04,
        FLAG_TO_STOP = 0x08
    };
    enum Slot : uint32_t
    {
        SLOT_BOOT_ANIM = 0,
        SLOT_CHECK = 1,
        SLOT_DOWNLOAD = 2,
        SLOT_COUNT = 3
    };

    /// Publishes this object as the instance and sets every slot to idle; the flags stay.
    ThreadControl();
    /// Withdraws the instance first; statuses and flags stay as they are.
    ~ThreadControl();
    ThreadControl(const ThreadControl&) = delete;
    ThreadControl& operator=(const ThreadControl&) = delete;

    /// Main registers the flasher once it exists; not owned.
    void setBootAnimFlasher(anim::IBootAnimFlasher* pFlasher) { m_pBootAnimFlasher.store(pFlasher); }
    anim::IBootAnimFlasher* getBootAnimFlasher() const { return m_pBootAnimFlasher.load(); }

    static uint8_t getFlags() { return s_Flags.load(); }
    /// ORs bits in; 0x01 or 0x02 also set the stop flag, which wakes main.
    static void setFlags(uint8_t bits);
    static void clearFlags(uint8_t bits);

    static int32_t getStatus(uint32_t slot);
    static int32_t getRequestedStatus(uint32_t slot);
    /// Asks for a status; returns the slot's status afterwards (stop: refused, or a stop).
    /// A lock request waits while another slot holds lock. Throws for a slot beyond 2.
    static int32_t setStatus(uint32_t slot, int32_t requested);
    static bool setStatusOk(uint32_t slot, int32_t status) { return setStatus(slot, status) != STATUS_STOP; }

    /// Main thread only: returns once the stop flag is set and every slot is idle or stop.
    void waitForTermination();

    /// Hands the wanted boot animation to the registered flasher.
    static void setWantedAnim(uint8_t number);
    /// Names other callers use for setWantedAnim.
    static void setWantedBootAnim(uint8_t number) { setWantedAnim(number); }
    static void wakeupAnimation(uint8_t number) { setWantedAnim(number); }

private:
    void applyFlags(uint8_t bits);
    int32_t requestStatus(uint32_t slot, int32_t requested);
    int32_t acquireLock(uint32_t slot, int32_t old, orv::common::system::MutexGuard& guard);
    void logTransition(uint32_t slot, const std::string& text) const;

    std::atomic<anim::IBootAnimFlasher*> m_pBootAnimFlasher;
    // Guards every flag update and every status change, so a status is decided on the flag
    // as it stands at its write; waits happen with it released.
    orv::common::system::Mutex m_Mutex;
    orv::common::system::LimitedSemaphore m_MainWakeup;
    orv::common::system::LimitedSemaphore m_LockReleased;
    orv::common::logging::Logger m_Logger;

    static std::atomic<uint8_t> s_Flags;
    static std::atomic<int32_t> s_Status[SLOT_COUNT];
    static std::atomic<int32_t> s_RequestedStatus[SLOT_COUNT];
    static std::atomic<ThreadControl*> s_pInstance;
};

/// Takes a slot's entry status for a scope and requests the leave status at its end,
/// whether or not the entry was granted.
class ThreadStatusGuard
{
public:
    ThreadStatusGuard(uint32_t slot, int32_t entryStatus, int32_t leaveStatus);
    ~ThreadStatusGuard();
    ThreadStatusGuard(const ThreadStatusGuard&) = delete;
    ThreadStatusGuard& operator=(const ThreadStatusGuard&) = delete;

    bool isOk() const { return m_Ok; }

private:
    uint32_t m_Slot;
    bool m_Ok;
    int32_t m_LeaveStatus;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
