/*
 * Stands in for the two sides a check talks to: the manager it reads from and the observer it
 * reports to. A test fills the public fields of FakeManager, runs the check, and then looks at
 * what RecordingCheckObserver kept. The observer has to be alive before the check runs, since
 * reports reach it through the global registry.
 */
#ifndef KARVEX_CONTROL_TESTS_CHECKTESTSUPPORT_H
#define KARVEX_CONTROL_TESTS_CHECKTESTSUPPORT_H

#include "control/IDownloadManagerView.h"
#include "control/ObserverRegistry.h"
#include "control/api/CheckResults.h"
#include "control/api/ICheckObserver.h"
#include "metainfo/DownloadPlan.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/// The download manager as the checks see it: a state, a current plan and a device list.
class FakeManager : public IDownloadManagerView
{
public:
    int getState() override { return m_State; }
    schedule::DownloadPlan getCurrentDownloadPlan() override
    {
        m_PlanTaken.store(true);
        return m_Plan;
    }
    // There is no history to give, so a check that needs one takes its error path.
    DownloadHistory& getHistory() override { throw std::runtime_error("no history here"); }
    device::DownloadDeviceList getDownloadDevices() const override { return m_Devices; }
    std::mutex& getDeviceTableMutex() override { return m_TableMutex; }

    int m_State = 0;
    schedule::DownloadPlan m_Plan;
    std::atomic<bool> m_PlanTaken{false};
    device::DownloadDeviceList m_Devices;
    std::mutex m_TableMutex;
};

/// Registered for its life; keeps what the checks reported last.
class RecordingCheckObserver : public observers::ICheckObserver
{
public:
    RecordingCheckObserver() { observers::ObserverRegistry::getInstance()->addCheckObserver(this); }
    ~RecordingCheckObserver() override
    {
        // The registry was given this object's address, which must not stay there once the object
        // is gone.
        observers::ObserverRegistry::getInstance()->removeCheckObserver(this);
    }
    void onIncompatibleDevices(const std::vector<DeviceChangeEntry>& devices) override
    {
        m_Devices = devices;
        // Counted after the data is stored and shared by all three callbacks, so the count alone
        // does not tell which report came.
        ++m_Calls;
    }
    void onIncompatibleModules(const std::vector<IncompatibleModuleEntry>& modules) override
    {
        m_Modules = modules;
        ++m_Calls;
    }
    void onIntegrityCheckResult(const IntegrityCheckResult& result) override
    {
        m_Integrity = result;
        ++m_Calls;
    }
    std::vector<DeviceChangeEntry> m_Devices;
    std::vector<IncompatibleModuleEntry> m_Modules;
    IntegrityCheckResult m_Integrity;
    std::atomic<int> m_Calls{0};
};

} // namespace orv::velmora::system::swdownload::utils

#endif
