#ifndef KARVEX_SIM_TESTER_SYSTEMREPORTRECORDER_H
#define KARVEX_SIM_TESTER_SYSTEMREPORTRECORDER_H

#include "diagnosis/api/ItrSysconfig.h"
#include "sim/standin/EventIdReceiver.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orv::sim::tester
{

/// Records every system report (0x0704001A) in arrival order.
class SystemReportRecorder
{
public:
    using Report = orv::velmora::system::itr::ItrSysconfig;

    /// onLine (may be empty) is told describe() of each report as it arrives.
    SystemReportRecorder(orv::communication::CommunicationClient& client,
                         orv::communication::OrvEventSerializer& serializer,
                         std::function<void(const std::string&)> onLine = nullptr);

    std::vector<Report> reports() const;
    /// The reports, waiting (real time, bounded) until there are count.
    std::vector<Report> waitFor(size_t count,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    /// "system-report "SUMMARY" "DETAILS"".
    static std::string describe(const Report& report);

private:
    const std::function<void(const std::string&)> m_OnLine;
    mutable std::mutex m_Mutex; // guards m_Reports
    mutable std::condition_variable m_Arrived;
    std::vector<Report> m_Reports;
    // Last member: it unsubscribes before anything it uses is gone.
    orv::sim::standin::EventIdReceiver<orv::velmora::system::itr::ItrSysconfigEvent> m_Receiver;
};

} // namespace orv::sim::tester

#endif
