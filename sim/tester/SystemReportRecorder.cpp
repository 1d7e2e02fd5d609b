/*
 * Collects system-report events from the bus into a mutex-guarded list, which callers copy out at
 * once or after a bounded wait that each arriving report wakes.
 */
#include "sim/tester/SystemReportRecorder.h"

namespace orv::sim::tester
{

SystemReportRecorder::SystemReportRecorder(orv::communication::CommunicationClient& client,
                                           orv::communication::OrvEventSerializer& serializer,
                                           std::function<void(const std::string&)> onLine)
    : m_OnLine(std::move(onLine)),
      m_Receiver(client, serializer, orv::velmora::system::itr::ORVEVENT_ITR_SYSCONFIG,
                 [this](const orv::velmora::system::itr::ItrSysconfigEvent& event)
                 {
                     {
                         // The lock ends before the notification and the callback, so m_OnLine may
                         // itself call reports() without deadlocking on this non-recursive mutex.
                         std::lock_guard<std::mutex> lock(m_Mutex);
                         m_Reports.push_back(event.getData1());
                     }
                     m_Arrived.notify_all();
                     if (m_OnLine)
                     {
                         m_OnLine(describe(event.getData1()));
                     }
                 })
{
}

std::vector<SystemReportRecorder::Report> SystemReportRecorder::reports() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The copy is made before the lock is released.
    return m_Reports;
}

std::vector<SystemReportRecorder::Report> SystemReportRecorder::waitFor(size_t count,
                                                                        std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Reports already stored count, so waitFor(0) returns at once. The time-out is not signalled:
    // waitFor(2) with one report returns that one after the limit, so callers must check the size.
    m_Arrived.wait_for(lock, limit, [&] { return m_Reports.size() >= count; });
    return m_Reports;
}

std::string SystemReportRecorder::describe(const Report& report)
{
    return "system-report \"" + report.getSummary() + "\" \"" + report.getDetails() + "\"";
}

} // namespace orv::sim::tester
