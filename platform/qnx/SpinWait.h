#ifndef ORV_QNX_SPINWAIT_H
#define ORV_QNX_SPINWAIT_H

#include <atomic>
#include <thread>

namespace orv::qnx
{

/**
 * A brief busy wait for something another thread or process is about to provide, before
 * the caller goes to sleep for it. Waking a sleeping thread costs from a few microseconds to
 * tens of them (a halted processor of a virtual machine resumes slowly), while on a busy
 * bus the next frame or reply usually comes within a few: a thread that looks again for a
 * while is found awake.
 *
 * Each waiting place learns whether spinning pays there: a spin that ends without what it
 * waited for halves the next ones, and after a few such the waits there sleep at once for
 * a while. So a thread whose work comes seldom soon stops spinning and leaves its
 * processor to others. Where only one processor runs threads nothing spins, since the spinning thread
 * would keep the one it waits for from running.
 *
 * The budgets are counts, not times, so fake time in tests never stretches a spin.
 *
 *     if (!SpinWait::until(m_Habit, [&] { return ready.load(); }, SpinWait::MEMORY_TRIES)) sleep();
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
    /// Looks at memory (an atomic) with a processor pause in between: some tens of
    /// microseconds.
    static constexpr unsigned MEMORY_TRIES = 4096;
    /// Asks the kernel without blocking (a socket read or poll): about as long.
    static constexpr unsigned CALL_TRIES = 256;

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
    template <class Ready> static bool until(Habit& habit, Ready ready, unsigned tries)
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
        const unsigned budget = tries / FULL_SHARE * share;
        for (unsigned i = 0; i < budget; ++i)
        {
            if (ready())
            {
                habit.m_Share.store(FULL_SHARE, std::memory_order_relaxed);
                return true;
            }
            relax();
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

    /// Tells the processor this thread is spinning (it yields the core's pipeline to the
    /// other hardware thread and saves power).
    static void relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        asm volatile("yield");
#endif
    }
};

} // namespace orv::qnx

#endif
