/*
 * Stores copies of incoming frames and counts disconnects under one mutex, waking waiters after
 * either. Both records only grow, so the count passed to waitForFrames includes frames that
 * arrived before the call.
 */
#include "bus/testsupport/RecordingCallback.h"

#include <chrono>

namespace orv::communication::testsupport
{

namespace
{
constexpr std::chrono::seconds WAIT_LIMIT(10);
}

void RecordingCallback::receive(const char* pData, uint32_t size)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Each char is converted to unsigned char, so a char of -1 is stored as 255.
    m_Frames.emplace_back(pData, pData + size);
    m_Changed.notify_all();
}

void RecordingCallback::disconnected()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Disconnects;
    m_Changed.notify_all();
}

std::vector<RecordingCallback::Frame> RecordingCallback::frames() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Frames;
}

int RecordingCallback::disconnects() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Disconnects;
}

std::vector<RecordingCallback::Frame> RecordingCallback::waitForFrames(size_t count) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait_for(lock, WAIT_LIMIT, [&] { return m_Frames.size() >= count; });
    return m_Frames;
}

bool RecordingCallback::waitForDisconnect() const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // A disconnect from before the call satisfies this at once; false means the limit passed
    // without one.
    return m_Changed.wait_for(lock, WAIT_LIMIT, [&] { return m_Disconnects > 0; });
}

} // namespace orv::communication::testsupport
