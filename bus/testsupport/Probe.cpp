/*
 * Counts events without looking at them; the count is never reset, so after 2 events a wait for
 * one more needs waitFor(3).
 */
#include "bus/testsupport/Probe.h"

#include <chrono>

namespace orv::communication::testsupport
{

void Probe::receiveEvent(event::OrvEventPtr&)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Seen;
    m_Changed.notify_all();
}

bool Probe::waitFor(int count)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Seen >= count; });
}

} // namespace orv::communication::testsupport
