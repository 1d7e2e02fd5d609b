#ifndef ORV_COMMUNICATION_TESTSUPPORT_RECORDINGCALLBACK_H
#define ORV_COMMUNICATION_TESTSUPPORT_RECORDINGCALLBACK_H

#include "bus/client/IReceiveCallback.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orv::communication::testsupport
{

/// What a connection hands to its client: every frame received and every disconnect.
class RecordingCallback : public client::IReceiveCallback
{
public:
    using Frame = std::vector<unsigned char>;

    void receive(const char* pData, uint32_t size) override;
    void disconnected() override;

    std::vector<Frame> frames() const;
    int disconnects() const;
    /// Waits (real time, bounded) until count frames arrived; returns those there are.
    std::vector<Frame> waitForFrames(size_t count) const;
    /// Waits (real time, bounded) for a disconnect.
    bool waitForDisconnect() const;

private:
    mutable std::mutex m_Mutex; // guards m_Frames and m_Disconnects
    mutable std::condition_variable m_Changed;
    std::vector<Frame> m_Frames;
    int m_Disconnects = 0;
};

} // namespace orv::communication::testsupport

#endif
