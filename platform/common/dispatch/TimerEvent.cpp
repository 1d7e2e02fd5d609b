/*
 * Runs the timers of the process from one service thread. setTimer arms the transmission and books
 * its deadline; loop takes each due entry, and expire either posts a completion to the arming
 * thread, when that thread is dispatching, or runs the callback on the service thread. Both ways
 * go through runCompletion to onTransmission, which tells the listener. A callback on the service
 * thread holds up the other timers until it returns.
 */
#include "platform/common/dispatch/TimerEvent.h"

#include "platform/common/dispatch/DispatchQueue.h"
#include "platform/common/dispatch/ITimerListener.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Thread.h"

#include <exception>
#include <map>
#include <unordered_map>

namespace orv::common::dispatch
{

using detail::Completion;
using detail::DispatchQueue;
using detail::TransmissionState;
using time::Clock;

namespace
{

// The process-wide timer thread: it keeps the schedule of every armed timer and, at each
// expiry, hands the callback to the arming thread or runs it itself.
class TimerService
{
public:
    static TimerService& instance()
    {
        // Never destroyed: timers of static objects may still be killed during exit.
        static TimerService* s_pService = new TimerService();
        return *s_pService;
    }

    void schedule(const std::shared_ptr<TransmissionState>& pState, uint64_t generation,
                  Clock::Deadline deadline, uint32_t period)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // A state has at most one entry, so setting a timer again replaces its earlier
            // deadline.
            eraseLocked(pState.get());
            m_Index[pState.get()] = m_Schedule.emplace(deadline, Entry{pState, generation, period});
        }
        m_Cv.notify_all();
    }

    void unschedule(const TransmissionState* pState)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        eraseLocked(pState);
    }

private:
    struct Entry
    {
        std::shared_ptr<TransmissionState> m_pState;
        uint64_t m_Generation;
        uint32_t m_Period; // 0: one-shot
    };
    using Schedule = std::multimap<Clock::Deadline, Entry>;

    class Runner : public system::Runnable
    {
    public:
        explicit Runner(TimerService& service) : m_Service(service) {}
        void run() override { m_Service.loop(); }

    private:
        TimerService& m_Service;
    };

    TimerService() : m_Logger("orv.common.dispatch"), m_Runner(*this), m_Thread(TimerEvent::THREAD_NAME, &m_Runner)
    {
        // Started in the body, when the members that loop uses have been constructed.
        m_Thread.start();
    }

    void eraseLocked(const TransmissionState* pState)
    {
        auto found = m_Index.find(pState);
        if (found != m_Index.end())
        {
            m_Schedule.erase(found->second);
            m_Index.erase(found);
        }
    }

    void loop()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;)
        {
            const Clock::Deadline next = m_Schedule.empty() ? Clock::NO_DEADLINE : m_Schedule.begin()->first;
            if (next != Clock::NO_DEADLINE && Clock::getMonotonicMillis() >= next)
            {
                // Copied because the erasures below destroy the original; the copy also keeps the
                // state alive through expire if the timer is deleted meanwhile.
                Entry entry = m_Schedule.begin()->second;
                m_Index.erase(entry.m_pState.get());
                m_Schedule.erase(m_Schedule.begin());
                lock.unlock();
                expire(entry, next);
                lock.lock();
                continue;
            }
            Clock::waitUntil(m_Cv, lock, next);
        }
    }

    void expire(const Entry& entry, Clock::Deadline deadline)
    {
        TransmissionState& state = *entry.m_pState;
        bool runHere = false;
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            if (state.m_pTransmission == nullptr || state.m_Generation != entry.m_Generation || !state.m_Busy)
            {
                return;
            }
            const bool cyclic = entry.m_Period != 0;
            // A cyclic expiry is skipped while the last one is queued or running, so a slow
            // listener does not build up a backlog; the next expiry is still booked below.
            const bool previousPending = state.m_DeliveryPending || state.m_Running > 0;
            if (!(cyclic && previousPending))
            {
                std::shared_ptr<DispatchQueue> pOwner = state.m_pOwner.lock();
                // Armed timers do not count as dispatching, so a thread that has only timers armed
                // and is not waiting gets its callbacks run here.
                if (pOwner && pOwner->isDispatching())
                {
                    state.m_DeliveryPending = true;
                    pOwner->post(Completion{entry.m_pState, entry.m_Generation, 0, !cyclic});
                }
                else
                {
                    runHere = true;
                }
            }
        }
        if (entry.m_Period != 0)
        {
            Clock::Deadline next = deadline + entry.m_Period;
            const uint64_t now = Clock::getMonotonicMillis();
            // Adding to the old deadline avoids drift: due at 1000 with period 100 and handled at
            // 1030, the next is 1100. Handled at 1250, 1100 has passed, so the next is 1350 and
            // the missed expiries are dropped.
            if (next <= now)
            {
                next = now + entry.m_Period;
            }
            // A kill in between has raised the generation: the entry then expires unused.
            schedule(entry.m_pState, entry.m_Generation, next, entry.m_Period);
        }
        // Runs after the state's mutex is released, since runCompletion locks it, and after the
        // next expiry is booked, so that a listener setting the timer again in this callback
        // replaces that entry and not the reverse.
        if (runHere)
        {
            runOnTimerThread(Completion{entry.m_pState, entry.m_Generation, 0, entry.m_Period == 0});
        }
    }

    void runOnTimerThread(const Completion& completion)
    {
        // An exception escaping from here would leave loop, and with it end the handling of all
        // timers.
        try
        {
            BaseAsyncTransmission* pRan = nullptr;
            detail::runCompletion(completion, pRan);
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "TimerService: timer callback failed: " << e.what();
        }
        catch (...)
        {
            m_Logger << 5 << "TimerService: timer callback failed with an unknown exception";
        }
    }

    logging::Logger m_Logger;
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    Schedule m_Schedule;                                                      // guarded by m_Mutex
    // The raw key stays valid because the entry it leads to shares ownership of the state;
    // multimap iterators survive other insertions and erasures.
    std::unordered_map<const TransmissionState*, Schedule::iterator> m_Index; // guarded by m_Mutex
    Runner m_Runner;
    system::Thread m_Thread;
};

} // namespace

TimerEvent::TimerEvent(ITimerListener* pListener, uint32_t id, const char* pName)
    : m_pListener(pListener), m_Id(id), m_Name(pName ? pName : "")
{
}

TimerEvent::~TimerEvent()
{
    // Not left to the base destructor: by then m_pListener and m_Id are gone, and a callback still
    // running would use them.
    killTimerAlarm();
}

void TimerEvent::setTimer(uint32_t ms, bool cyclic)
{
    const uint64_t generation = arm(false);
    // Period 0 marks a one-shot, so a cyclic timer with ms 0 gets period 1; its first deadline is
    // still computed from 0.
    const uint32_t period = cyclic ? (ms == 0 ? 1 : ms) : 0;
    TimerService::instance().schedule(getState(), generation, Clock::deadlineAfter(ms), period);
}

void TimerEvent::killTimerAlarm()
{
    // Removes the booked expiry; one the loop has already taken is dealt with by disarm, which
    // makes it stale or waits for its callback.
    TimerService::instance().unschedule(getState().get());
    disarm();
}

void TimerEvent::cancel()
{
    killTimerAlarm();
}

bool TimerEvent::onTransmission(int)
{
    if (m_pListener != nullptr)
    {
        // The listener may delete this timer: nothing of it is used afterwards.
        ITimerListener* pListener = m_pListener;
        const uint32_t id = m_Id;
        pListener->consumeTimer(id);
    }
    return true;
}

} // namespace orv::common::dispatch
