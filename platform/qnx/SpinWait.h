#ifndef ORV_QNX_SPINWAIT_H
#define ORV_QNX_SPINWAIT_H

#include <atomic>
#include <sched.h>
#include <thread>

namespace orv::qnx
{

/**
 * A brief busy wait for something another thread or process is about to provide, before
 * the caller goes to sleep for it. Waking a sleeping thread costs from a few microseconds to
 * tens of them (a halted processor of a virtual machine resumes slowly; a loaded one runs
 * other work first), while on a busy bus the next frame or reply usually comes within a
 * few: a thread that looks again for a while is found awake.
 *
 * Between two looks the thread yields its processor. The kernel often starts a thread that
 * this one has just woken on this very processor, expecting this one to sleep; a pause
 * would keep it waiting there for the whole spin, a yield lets it run at once.
 *
 * Each waiting place learns whether spinning pays there: a spin that ends without what it
 * waited for halves the next ones, and after a few such the waits there sleep at once for
 * a while. So a thread whose work comes seldom soon stops spinning and leaves its
 * processor to others. Where only one processor runs threads nothing spins, since the
 * spinning thread would keep the one it waits for from running.
 *
 * The budget is a count of looks, not a time, so fake time in tests never stretches a spin.
 *
 *     if (!SpinWait::until(m_Habit, [&] { return ready.load(); })) sleep();
 *
 * Lives in the lowest library, as the message layer spins as well as the common one.
 */
class SpinWait
{
    // How much of its budget a place spends, in sixteenths; halved by every spin that fails.
    static constexpr unsigned FULL_SHARE = 16;
    // Waits without spinning once the share has run out.
    static constexpr unsigned REST_WAITS = 64;

public:
    /// Looks of one spin at most: each a check and a yield, some tens of microseconds in all.
    static constexpr unsigned TRIES = 128;

    /// What one waiting place has learnt: how much of its budget a spin there spends. The
    /// waits of one place tell whether spinning pays there (a thread waits in several places,
    /// whose next events come at different paces). Racing updates only blur what was learnt.
    class Habit
    {
    public:
        Habit() = default;
        Habit(const Habit&) = delete;
        Habit& operator=(const Habit&) = delete;

    private:
        friend class SpinWait;
        std::atomic<unsigned> m_Share{FULL_SHARE};
        std::atomic<unsigned> m_Rest{0};
    };

    /// Tries ready() up to tries times (fewer, or not at all, when spinning did not pay at
    /// this place lately); true as soon as it returned true.
    template <class Ready> static bool until(Habit& habit, Ready ready, unsigned tries = TRIES)
    {
        if (!enabled())
        {
            return false;
        }
        const unsigned rest = habit.m_Rest.load(std::memory_order_relaxed);
        if (rest > 0)
        {
            habit.m_Rest.store(rest - 1, std::memory_order_relaxed);
            return false;
        }
        const unsigned share = habit.m_Share.load(std::memory_order_relaxed);
        const unsigned budget = tries * share / FULL_SHARE;
        for (unsigned i = 0; i < budget; ++i)
        {
            if (ready())
            {
                habit.m_Share.store(FULL_SHARE, std::memory_order_relaxed);
                return true;
            }
            sched_yield();
        }
        if (share / 2 == 0)
        {
            habit.m_Share.store(FULL_SHARE / 4, std::memory_order_relaxed);
            habit.m_Rest.store(REST_WAITS, std::memory_order_relaxed);
        }
        else
        {
            habit.m_Share.store(share / 2, std::memory_order_relaxed);
        }
        return false;
    }

    /// False where only one processor runs threads.
    static bool enabled()
    {
        static const bool s_Enabled = std::thread::hardware_concurrency() > 1;
        return s_Enabled;
    }
};

} // namespace orv::qnx

#endif
