/*
 * Shares one budget of pauses among a copy's questions: a Round draws each pause from it, sleeps
 * without the lock, and returns the sum if its lease is granted.
 */
#include "files/holders/LeasePauses.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
std::atomic<uint64_t> s_TakenMs{0};
std::atomic<LeasePauses::Sleep> s_Sleep{nullptr};
} // namespace

uint32_t LeasePauses::take(uint32_t wanted)
{
    const std::lock_guard<std::mutex> lock(m_Lock);
    const uint32_t taken = std::min(wanted, m_Left);
    m_Left -= taken;
    return taken;
}

void LeasePauses::giveBack(uint32_t ms)
{
    const std::lock_guard<std::mutex> lock(m_Lock);
    m_Left = std::min<uint32_t>(PAUSES_MS, m_Left + ms);
}

bool LeasePauses::Round::pause()
{
    if (m_Taken >= PAUSES_MS)
    {
        return false;
    }
    // A lone question pauses 2, 4, 8, 16, 32 and then 38 ms, the last cut from 64 to end at 100.
    // The copy may have less left and shorten it further.
    const uint32_t step = m_Copy.take(std::min(m_Next, PAUSES_MS - m_Taken));
    if (step == 0)
    {
        return false;
    }
    // They wait for another program to close what it opened, in its own time: real time, whatever
    // clock the service reads.
    const Sleep sleep = s_Sleep.load();
    if (sleep != nullptr)
    {
        sleep(step);
    }
    else
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
    s_TakenMs += step;
    m_Taken += step;
    m_Next *= 2;
    return true;
}

void LeasePauses::Round::granted()
{
    m_Copy.giveBack(m_Taken);
    // Zeroed so that a second call gives nothing back twice.
    m_Taken = 0;
}

uint64_t LeasePauses::takenMs()
{
    return s_TakenMs.load();
}

void LeasePauses::setSleep(Sleep sleep)
{
    s_Sleep = sleep;
}

} // namespace orv::velmora::system::swdownload::utils
