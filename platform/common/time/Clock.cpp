#include "platform/common/time/Clock.h"

#include "platform/common/system/Thread.h"
#include "platform/common/time/FakeClock.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orv::common::time
{

namespace
{

std::atomic<FakeClock*> s_pFake{nullptr};
// Held shared while a reader calls into the installed fake clock, and exclusively by a fake
// clock's destructor after it uninstalled itself: no thread still reads a clock that is gone.
std::shared_mutex s_FakeReadersMutex;

// Runs read(fake) on the installed fake clock, or returns false when none is installed.
template <typename Read> bool readFake(Read read)
{
    if (s_pFake.load() == nullptr)
    {
        return false;
    }
    std::shared_lock<std::shared_mutex> readers(s_FakeReadersMutex);
    if (FakeClock* pFake = s_pFake.load())
    {
        read(*pFake);
        return true;
    }
    return false;
}

// Guards the waiters; never held while a waiter's own lock is taken.
std::mutex s_WaitersMutex;
// Notified (under s_WaitersMutex) when a thread begins a wait on fake time, for the tests
// that wait for the party they drive. Never destroyed, as the waiters.
std::condition_variable& waiterCame()
{
    static std::condition_variable* s_pWaiterCame = new std::condition_variable();
    return *s_pWaiterCame;
}

// A thread in a wait on fake time, with the name of its Thread.
struct RegisteredWaiter
{
    void* m_pWaiter;
    std::string m_ThreadName;
    uint64_t m_Deadline;
    uint64_t m_Id;   // tells this wait from every other, also from another slice of the same wait
    bool m_Notified; // fake time moved since the wait began: the thread has yet to look at it
};

// The id of the next wait to register. Guarded by s_WaitersMutex.
uint64_t s_NextWaitId = 1;

// Never destroyed: the process-wide timer thread may still leave a wait while the process
// exits. Guarded by s_WaitersMutex.
std::vector<RegisteredWaiter>& waiters()
{
    static std::vector<RegisteredWaiter>* s_pWaiters = new std::vector<RegisteredWaiter>();
    return *s_pWaiters;
}

// Real time at which the last wait on fake time of each thread name ended, since the fake
// clock was made. Never destroyed, as the waiters. Guarded by s_WaitersMutex.
std::map<std::string, std::chrono::steady_clock::time_point>& lastWaitEnds()
{
    static auto* s_pEnds = new std::map<std::string, std::chrono::steady_clock::time_point>();
    return *s_pEnds;
}

bool named(const std::string& threadName, const std::string& part)
{
    return threadName.find(part) != std::string::npos;
}

// Waits (real time) until enough waiters are registered in the sense of count(waiters).
template <typename Count> bool waitForRegistered(std::size_t wanted, uint32_t realTimeoutMs, Count count)
{
    std::unique_lock<std::mutex> lock(s_WaitersMutex);
    return waiterCame().wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                 [&] { return count(waiters()) >= wanted; });
}

// Waits of threads whose name contains threadName that began after fake time last moved.
std::ptrdiff_t countNamed(const std::vector<RegisteredWaiter>& all, const std::string& threadName)
{
    return std::count_if(all.begin(), all.end(),
                         [&threadName](const RegisteredWaiter& w)
                         { return !w.m_Notified && named(w.m_ThreadName, threadName); });
}

uint64_t realMonotonicMillis()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t systemMicros()
{
    uint64_t fakeMicros = 0;
    if (readFake([&fakeMicros](const FakeClock& fake) { fakeMicros = fake.systemMicros(); }))
    {
        return fakeMicros;
    }
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

uint64_t Clock::getMonotonicMillis()
{
    uint64_t fakeMillis = 0;
    if (readFake([&fakeMillis](const FakeClock& fake) { fakeMillis = fake.nowMillis(); }))
    {
        return fakeMillis;
    }
    return realMonotonicMillis();
}

uint32_t Clock::getTickCounter()
{
    return static_cast<uint32_t>(getMonotonicMillis());
}

Clock::timeValue Clock::getSystemTimeValue()
{
    const uint64_t micros = systemMicros();
    return timeValue{static_cast<uint32_t>(micros / 1000000), static_cast<uint32_t>(micros % 1000000)};
}

void Clock::getSystemTime(time& result)
{
    const uint64_t micros = systemMicros();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    result.m_Year = static_cast<uint16_t>(parts.tm_year + 1900);
    result.m_Month = static_cast<uint8_t>(parts.tm_mon + 1);
    result.m_Day = static_cast<uint8_t>(parts.tm_mday);
    result.m_Hour = static_cast<uint8_t>(parts.tm_hour);
    result.m_Minute = static_cast<uint8_t>(parts.tm_min);
    result.m_Second = static_cast<uint8_t>(parts.tm_sec);
    result.m_Millisecond = static_cast<uint16_t>((micros / 1000) % 1000);
}

uint32_t Clock::getElapsedTimeMillis(const timeValue& since)
{
    const uint64_t start = uint64_t(since.m_Seconds) * 1000000 + since.m_Micros;
    const uint64_t now = systemMicros();
    if (now <= start)
    {
        return 0;
    }
    const uint64_t elapsed = (now - start) / 1000;
    return elapsed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(elapsed);
}

void Clock::sleepMillis(uint32_t ms)
{
    if (!isFake())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    static std::mutex s_SleepMutex;
    static std::condition_variable s_SleepCv;
    std::unique_lock<std::mutex> lock(s_SleepMutex);
    const Deadline deadline = getMonotonicMillis() + ms;
    while (waitUntil(s_SleepCv, lock, deadline))
    {
    }
}

Clock::Deadline Clock::deadlineAfter(uint32_t ms)
{
    if (ms == WAIT_FOREVER)
    {
        return NO_DEADLINE;
    }
    return getMonotonicMillis() + ms;
}

bool Clock::isFake()
{
    return s_pFake.load() != nullptr;
}

void Clock::notifyWaitersLocked()
{
    for (RegisteredWaiter& registered : waiters())
    {
        auto* pWaiter = static_cast<Waiter*>(registered.m_pWaiter);
        pWaiter->m_pNotify(pWaiter->m_pCv);
        registered.m_Notified = true;
    }
}

bool Clock::registerWaiter(Waiter* pWaiter, Deadline deadline)
{
    std::string name = system::Thread::getCurrentName();
    std::lock_guard<std::mutex> guard(s_WaitersMutex);
    if (getMonotonicMillis() >= deadline)
    {
        return false;
    }
    waiters().push_back({pWaiter, std::move(name), deadline, s_NextWaitId++, false});
    waiterCame().notify_all();
    return true;
}

void Clock::unregisterWaiter(Waiter* pWaiter)
{
    std::lock_guard<std::mutex> guard(s_WaitersMutex);
    const auto found = std::find_if(waiters().begin(), waiters().end(),
                                    [pWaiter](const RegisteredWaiter& w) { return w.m_pWaiter == pWaiter; });
    lastWaitEnds()[found->m_ThreadName] = std::chrono::steady_clock::now();
    waiters().erase(found);
}

FakeClock::FakeClock(uint64_t startMillis) : m_NowMillis(startMillis), m_SystemOffsetMicros(0)
{
    {
        std::lock_guard<std::mutex> guard(s_WaitersMutex);
        lastWaitEnds().clear();
    }
    // A fixed, plausible date (2024-01-01 00:00:00 UTC) keeps test output reproducible.
    setSystemTime(1704067200);
    FakeClock* pExpected = nullptr;
    if (!s_pFake.compare_exchange_strong(pExpected, this))
    {
        throw std::logic_error("FakeClock: another fake clock is already installed");
    }
}

FakeClock::~FakeClock()
{
    s_pFake.store(nullptr);
    {
        // Readers that found this clock installed finish before its storage goes.
        std::unique_lock<std::shared_mutex> readers(s_FakeReadersMutex);
    }
    std::lock_guard<std::mutex> guard(s_WaitersMutex);
    Clock::notifyWaitersLocked();
}

void FakeClock::advance(uint64_t ms)
{
    std::lock_guard<std::mutex> guard(s_WaitersMutex);
    m_NowMillis.fetch_add(ms);
    Clock::notifyWaitersLocked();
}

bool FakeClock::advanceWait(uint64_t wait, uint64_t ms)
{
    std::lock_guard<std::mutex> guard(s_WaitersMutex);
    if (std::none_of(waiters().begin(), waiters().end(),
                     [wait](const RegisteredWaiter& w) { return w.m_Id == wait && !w.m_Notified; }))
    {
        return false;
    }
    m_NowMillis.fetch_add(ms);
    Clock::notifyWaitersLocked();
    return true;
}

void FakeClock::setSystemTime(uint64_t secondsSinceEpoch)
{
    m_SystemOffsetMicros.store(static_cast<int64_t>(secondsSinceEpoch * 1000000) -
                               static_cast<int64_t>(m_NowMillis.load() * 1000));
}

uint64_t FakeClock::systemMicros() const
{
    return static_cast<uint64_t>(m_SystemOffsetMicros.load() +
                                 static_cast<int64_t>(m_NowMillis.load() * 1000));
}

bool FakeClock::waitForWaiters(std::size_t count, uint32_t realTimeoutMs) const
{
    return waitForRegistered(count, realTimeoutMs,
                             [](const std::vector<RegisteredWaiter>& all) { return all.size(); });
}

bool FakeClock::waitForWaiter(const std::string& threadName, uint32_t realTimeoutMs) const
{
    return waitForRegistered(1, realTimeoutMs,
                             [&threadName](const std::vector<RegisteredWaiter>& all)
                             { return static_cast<std::size_t>(countNamed(all, threadName)); });
}

bool FakeClock::isWaiting(const std::string& threadName) const
{
    std::lock_guard<std::mutex> guard(s_WaitersMutex);
    return countNamed(waiters(), threadName) > 0;
}

std::optional<uint64_t> FakeClock::waitOf(const std::string& threadName) const
{
    std::lock_guard<std::mutex> guard(s_WaitersMutex);
    for (const RegisteredWaiter& w : waiters())
    {
        if (!w.m_Notified && named(w.m_ThreadName, threadName))
        {
            return w.m_Id;
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> FakeClock::deadlineOf(const std::string& threadName) const
{
    std::lock_guard<std::mutex> guard(s_WaitersMutex);
    std::optional<uint64_t> earliest;
    for (const RegisteredWaiter& w : waiters())
    {
        if (!w.m_Notified && named(w.m_ThreadName, threadName) && (!earliest || w.m_Deadline < *earliest))
        {
            earliest = w.m_Deadline;
        }
    }
    return earliest;
}

std::chrono::steady_clock::time_point FakeClock::lastWaited(const std::string& threadName) const
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(s_WaitersMutex);
    if (std::any_of(waiters().begin(), waiters().end(),
                    [&threadName](const RegisteredWaiter& w) { return named(w.m_ThreadName, threadName); }))
    {
        return now;
    }
    std::chrono::steady_clock::time_point last{};
    for (const auto& [name, ended] : lastWaitEnds())
    {
        if (named(name, threadName))
        {
            last = std::max(last, ended);
        }
    }
    return last;
}

} // namespace orv::common::time
