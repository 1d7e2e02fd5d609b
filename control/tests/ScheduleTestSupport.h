#ifndef KARVEX_CONTROL_TESTS_SCHEDULETESTSUPPORT_H
#define KARVEX_CONTROL_TESTS_SCHEDULETESTSUPPORT_H

#include "control/api/IDownloadDevice.h"
#include "control/api/IExternalDevice.h"
#include "control/api/IModuleUpdateObserver.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "metainfo/DownloadPlan.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/FakeTimePump.h"
#include "state/IDownloadSystem.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::schedule::test
{

/// A device whose flashModules gives every module a scripted result, writes its journal
/// lines and answers a scripted retry code; a hook runs inside the update first.
class TestDevice : public device::IDownloadDevice, public device::IExternalDevice
{
public:
    using Hook = std::function<void(const ModuleList&)>;

    explicit TestDevice(const std::string& identifierText, bool external = false);

    void setDownloadType(const std::string& module, int type);
    void setDefaultDownloadType(int type);
    void setAnswer(int retryCode);
    void setModuleResult(int result);
    void setHook(const Hook& hook);
    device::test::FakeReadiness& readiness() { return m_Readiness; }
    /// One entry per update: the module names joined by blanks.
    std::vector<std::string> getFlashCalls() const;

    int flashModules(const ModuleList& modules, DownloadJournalWriter& journal,
                     progress::IProgressTracker& tracker) override;
    device::DeviceIdentifier getDeviceIdentifier() override { return m_Identifier; }
    int getDeviceState() override { return m_Readiness.query(); }
    int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) override;
    uint32_t getDeviceHwVersion() override { return 1; }
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override { return {}; }
    void setDeviceFlag(bool flag) override;
    bool isExternal() override { return m_External; }
    bool getDeviceFlag() const;
    device::ExternalDeviceInfo getExternalDeviceInfo() override;
    int getBusKind() override { return 3; }

private:
    const device::DeviceIdentifier m_Identifier;
    const bool m_External;
    device::test::FakeReadiness m_Readiness;
    mutable std::mutex m_Mutex; // guards the fields below
    std::map<std::string, int> m_DownloadTypes;
    int m_DefaultDownloadType;
    int m_Answer;
    int m_ModuleResult;
    Hook m_Hook;
    bool m_DeviceFlag;
    std::vector<std::string> m_FlashCalls;
};

/// Keeps the download state in memory and records every write of it.
class RecordingDownloadSystem : public IDownloadSystem
{
public:
    std::vector<int> getStateWrites() const;

    int getDownloadState() override;
    void setDownloadState(int state) override;

    std::string getHwSparePartNumber() override { return ""; }
    std::string getReferencePartNumber() override { return ""; }
    std::string getSwSparePartNumber() override { return ""; }
    void setSwSparePartNumber(const std::string&) override {}
    std::string getVariantId() override { return ""; }
    void setValidBootCounter(uint8_t) override {}
    std::string getSoftwareVersion() override { return ""; }
    void setSoftwareVersion(const std::string&) override {}
    void setStateFlag(bool) override {}
    bool getStateFlag() override { return false; }
    void restart(int) override {}
    void setTrainName(const std::string&, const std::string&) override {}
    std::string getTrainName() override { return ""; }
    std::string getPelixString() override { return ""; }
    uint32_t getInicSwVersion() override { return 0; }
    bool setInicSwVersion(uint32_t) override { return true; }
    void enableWatchdogReset(uint8_t) override {}
    std::string getCustomerUpdateVersion(const std::string&, std::string&) override { return ""; }
    bool setCustomerUpdateVersion(const std::string&, const std::string&, std::string&) override
    {
        return true;
    }

private:
    mutable std::mutex m_Mutex; // guards the fields below
    int m_State = 0;
    std::vector<int> m_Writes;
};

/// Records "device::module result" for every module update it is told of.
class RecordingModuleObserver : public observers::IModuleUpdateObserver
{
public:
    void onModuleUpdateFinished(const module::ModuleIdentifier& module, int result) override;
    std::vector<std::string> getLines() const;

private:
    mutable std::mutex m_Mutex; // guards m_Lines
    std::vector<std::string> m_Lines;
};

/// While it lives, moves the fake clock on by a second each time a thread whose name contains
/// threadName waits on it again, so that the once-a-second readiness polls of a device that is
/// not ready run out at once.
class ClockPump
{
public:
    explicit ClockPump(const std::string& threadName);

private:
    orv::common::time::FakeClock m_Clock;
    orv::test::FakeTimePump m_Pump;
};

/// A selected module of the device, not updated yet, with one task to the destination.
module::ModuleUpdate::Ptr makeModule(const std::string& device, const std::string& name,
                                     uint32_t moduleType = 2, const std::string& destination = "/orv/apps/x");
/// Adds the modules to the plan, each under its own device.
void addToPlan(DownloadPlan& plan, const std::vector<module::ModuleUpdate::Ptr>& modules);
/// An empty journal in a folder that exists.
void resetJournal();
/// The journal's lines, without line ends.
std::vector<std::string> readJournalLines();

} // namespace orv::velmora::system::swdownload::schedule::test

#endif
