#ifndef ORV_COMMUNICATION_TESTSUPPORT_FAKECONNECTION_H
#define ORV_COMMUNICATION_TESTSUPPORT_FAKECONNECTION_H

#include "bus/client/Connection.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orv::communication::testsupport
{

/**
 * A connection to no manager: it records every frame sent through it, and a test plays
 * the manager's part by calling the client's receive directly.
 */
class FakeConnection : public client::Connection
{
public:
    using Frame = std::vector<unsigned char>;

    FakeConnection(client::IReceiveCallback* pCallback,
                   const orv::common::logging::Logger* pLogger = nullptr);

    bool send(const void* pData, uint32_t size) override;
    bool send(Buffer* pBuffer) override;

    /// Every frame sent so far.
    std::vector<Frame> getSent() const;
    /// Waits (real time, bounded) until count frames were sent; returns them.
    std::vector<Frame> waitForSent(size_t count, uint32_t realTimeoutMs = 10000) const;
    void clearSent();
    /// What send reports from now on.
    void setAccepting(bool accepting);

private:
    mutable std::mutex m_Mutex; // guards the fields below
    mutable std::condition_variable m_Changed;
    std::vector<Frame> m_Sent;
    bool m_Accepting = true;
};

} // namespace orv::communication::testsupport

#endif
