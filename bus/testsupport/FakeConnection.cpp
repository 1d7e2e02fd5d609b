/*
 * Stands in for a real link by appending a copy of each outgoing frame to a mutex-guarded list and
 * waking waiters on one condition variable. Senders and readers may be on different threads, so
 * readers get copies of the list, not references.
 */
#include "bus/testsupport/FakeConnection.h"

#include "bus/Buffer.h"

#include <chrono>

namespace orv::communication::testsupport
{

FakeConnection::FakeConnection(client::IReceiveCallback* pCallback,
                               const orv::common::logging::Logger* pLogger)
    : Connection(pCallback, pLogger)
{
}

bool FakeConnection::send(const void* pData, uint32_t size)
{
    const unsigned char* pBytes = static_cast<const unsigned char*>(pData);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sent.emplace_back(pBytes, pBytes + size);
    m_Changed.notify_all();
    // A refused frame is recorded as well: setAccepting(false) changes only the result, not what
    // getSent shows.
    return m_Accepting;
}

bool FakeConnection::send(Buffer* pBuffer)
{
    return send(pBuffer->getData(), pBuffer->m_Size);
}

std::vector<FakeConnection::Frame> FakeConnection::getSent() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sent;
}

std::vector<FakeConnection::Frame> FakeConnection::waitForSent(size_t count, uint32_t realTimeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Real time on purpose: the frames come from other threads, whatever the test clock.
    m_Changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                       [&] { return m_Sent.size() >= count; });
    // After a timeout this holds fewer than count frames, so callers compare the size themselves.
    return m_Sent;
}

void FakeConnection::clearSent()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sent.clear();
}

void FakeConnection::setAccepting(bool accepting)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Accepting = accepting;
}

} // namespace orv::communication::testsupport
