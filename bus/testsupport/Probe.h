#ifndef ORV_COMMUNICATION_TESTSUPPORT_PROBE_H
#define ORV_COMMUNICATION_TESTSUPPORT_PROBE_H

#include "bus/IComReceive.h"

#include <condition_variable>
#include <mutex>

namespace orv::communication::testsupport
{

/// Subscribed after the receiver under test: once it has seen count events, that receiver
/// has handled them too.
class Probe : public IComReceive
{
public:
    void receiveEvent(event::OrvEventPtr&) override;
    /// Waits (real time, bounded) until count events were seen.
    bool waitFor(int count);

private:
    std::mutex m_Mutex; // guards m_Seen
    std::condition_variable m_Changed;
    int m_Seen = 0;
};

} // namespace orv::communication::testsupport

#endif
