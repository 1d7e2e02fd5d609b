#ifndef ORV_VELMORA_HMI_DSI_TESTSUPPORT_CALLLOG_H
#define ORV_VELMORA_HMI_DSI_TESTSUPPORT_CALLLOG_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::hmi::dsi::testsupport
{

/// The calls the recording providers received, as "label name(arguments)" texts.
class CallLog
{
public:
    void add(const std::string& call);
    std::vector<std::string> getCalls() const;
    void clear();
    /// Waits (real time, bounded: it only guards the test) until count calls are there.
    bool waitForCount(size_t count, int realTimeoutMs = 10000) const;

private:
    mutable std::mutex m_Mutex; // guards m_Calls
    mutable std::condition_variable m_Changed;
    std::vector<std::string> m_Calls;
};

} // namespace orv::velmora::hmi::dsi::testsupport

#endif
