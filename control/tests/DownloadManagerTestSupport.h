/*
 * Puts in-memory collaborators around a download manager, so that a test can check which calls
 * were made and in which order. The fixture owns one CallRecord and passes it by reference to the
 * unit state, the power control and the callbacks built in services(), which brings calls from
 * different collaborators into a single sequence. A test adds devices and files, takes services(),
 * changes entries where needed, calls makeManager and later compares m_Record.get() with the
 * expected list. The worker pool runs from the end of the fixture's constructor to the start of
 * its destructor, so it must be stopped before the manager goes away.
 */
#pragma once

// What the download manager's tests share: a unit state and a power control that write into
// one ordered record of calls, and a fixture with a unit root, a medium, the workers and a
// manager made on demand.

#include "control/DownloadManager.h"
#include "control/ObserverRegistry.h"
#include "control/UnitPlanSource.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/IDownloadObserver.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "metainfo/testsupport/MediumBuilder.h"
#include "metainfo/testsupport/TestFiles.h"
#include "metainfo/testsupport/UnitTreeBuilder.h"
#include "state/IDownloadSystem.h"
#include "state/IZuruPowerManagementControl.h"
#include "state/testsupport/HardwareFacts.h"
#include "trusted/TrustedKey.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::test
{

/// Calls of the manager's collaborators, in the order they were made, from any thread.
class CallRecord
{
public:
    void add(const std::string& call)
    {
        // Test thread and workers may add at the same time; without the lock two push_back calls
        // could corrupt the vector.
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.push_back(call);
    }
    // Gives a copy made under the lock, so the caller can compare it while workers go on adding.
    std::vector<std::string> get() const
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Calls;
    }
    // Drops what was recorded so far, for instance the calls of a set-up phase. A worker that is
    // still running can add its next call right after this.
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.clear();
    }

private:
    mutable std::mutex m_Mutex; // guards m_Calls
    std::vector<std::string> m_Calls;
};

/// The unit state in memory; every write is recorded.
class RecordingUnitState : public IDownloadSystem
{
public:
    // Keeps a reference, so the record has to outlive this object; the fixture declares m_Record
    // first for that.
    explicit RecordingUnitState(CallRecord& record) : m_Record(record) {}

    int getDownloadState() override { return m_DownloadState; }
    void setDownloadState(int state) override
    {
        // The value is stored before the entry is added: a thread that finds "downloadState 4" in
        // the record no longer reads the state from before that write.
        m_DownloadState = state;
        m_Record.add("downloadState " + std::to_string(state));
    }
    std::string getReferencePartNumber() override { return m_ReferencePart; }
    std::string getSwSparePartNumber() override { return m_SparePart; }
    void setSwSparePartNumber(const std::string& partNumber) override
    {
        m_SparePart = partNumber;
        m_Record.add("sparePart " + partNumber);
    }
    std::string getSoftwareVersion() override { return m_SoftwareVersion; }
    void setSoftwareVersion(const std::string& version) override
    {
        m_SoftwareVersion = version;
        m_Record.add("softwareVersion " + version);
    }
    void setTrainName(const std::string& trainName, const std::string& softwareVersion) override
    {
        m_TrainName = trainName;
        // The software version goes into the record alone. After setTrainName("T1", "0100") the
        // entry is "trainName T1 0100", getTrainName gives "T1" and m_SoftwareVersion is
        // unchanged.
        m_Record.add("trainName " + trainName + " " + softwareVersion);
    }
    std::string getTrainName() override { return m_TrainName; }
    // to_string takes the uint8_t as a number, so enabling with 1 is recorded as "watchdog 1" and
    // not as a control character.
    void enableWatchdogReset(uint8_t enable) override { m_Record.add("watchdog " + std::to_string(enable)); }
    std::string getPelixString() override { return "ABC-DEF01.02.1212345678"; }

    // From here to setCustomerUpdateVersion the answers are fixed and no call leaves an entry.
    // Setters drop their value: after setStateFlag(true), getStateFlag still gives false, and
    // strings passed by reference for output stay as they were.
    std::string getHwSparePartNumber() override { return ""; }
    std::string getVariantId() override { return ""; }
    void setValidBootCounter(uint8_t) override {}
    void setStateFlag(bool) override {}
    bool getStateFlag() override { return false; }
    void restart(int) override {}
    uint32_t getInicSwVersion() override { return 0; }
    bool setInicSwVersion(uint32_t) override { return true; }
    std::string getCustomerUpdateVersion(const std::string&, std::string&) override { return ""; }
    bool setCustomerUpdateVersion(const std::string&, const std::string&, std::string&) override
    {
        return true;
    }

    // Atomic because a download thread can write the state while another thread reads it. The
    // strings below have no such protection, so a test may read them only when no other thread is
    // writing.
    std::atomic<int> m_DownloadState{0};
    // Reference and spare part number start out equal. A test that needs them to differ assigns
    // the public member, which leaves no entry in the record, unlike the setter.
    std::string m_ReferencePart = "8R0035000AB";
    std::string m_SparePart = "8R0035000AB";
    std::string m_SoftwareVersion;
    std::string m_TrainName;

private:
    CallRecord& m_Record;
};

// Holds no power state. The four calls show up only as entries, which places them in order between
// the state writes and the other recorded calls.
class RecordingPowerControl : public IZuruPowerManagementControl
{
public:
    explicit RecordingPowerControl(CallRecord& record) : m_Record(record) {}
    void setDefaultOn() override { m_Record.add("power defaultOn"); }
    void setCustomOn() override { m_Record.add("power customOn"); }
    void setDefaultOff() override { m_Record.add("power defaultOff"); }
    void setCustomOff() override { m_Record.add("power customOff"); }

private:
    CallRecord& m_Record;
};

/// What the download observers are told: starts of downloads and ends of updates.
class DownloadObserverRecorder : public observers::IDownloadObserver
{
public:
    // Registers itself with the registry that getInstance() returns, so creating the object is
    // enough to be told of downloads from then on.
    DownloadObserverRecorder() { observers::ObserverRegistry::getInstance()->addDownloadObserver(this); }
    ~DownloadObserverRecorder() override
    {
        // The registry was given a bare pointer to this object; left there, a later notification
        // would reach a destroyed recorder.
        observers::ObserverRegistry::getInstance()->removeDownloadObserver(this);
    }
    void onEnterUpdateSelection() override {}
    void onExitUpdateSelection() override {}
    // A lone counter needs no lock, so an atomic is enough here, while the list of finishes needs
    // the mutex.
    void onStartDownload() override { ++m_Starts; }
    void onStartUpdate() override {}
    void onFinishUpdate(bool success) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Finishes.push_back(success);
    }
    int starts() const { return m_Starts.load(); }
    // Copies under the lock, in the order in which the updates ended, so its size is the number of
    // ends reported so far.
    std::vector<bool> finishes() const
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Finishes;
    }

private:
    std::atomic<int> m_Starts{0};
    mutable std::mutex m_Mutex; // guards m_Finishes
    std::vector<bool> m_Finishes;
};

/// A unit root with the metainfo keys, a registered "cpuplus", the workers running, and a
/// medium at RELEASE for the hardware facts of a European unit.
class DownloadManagerFixture : public ::testing::Test
{
protected:
    // Lies below /media/usb0, which the destructor deletes; a release placed elsewhere would stay
    // behind for the next test.
    static constexpr const char* RELEASE = "/media/usb0/release1";

    // The plan source made in services() gets the exponent and modulus of this key as its
    // TrustedKey, so the unit's key file has to be built with the same one.
    static const metainfo::test::TestSigningKey& rootKey()
    {
        return metainfo::test::sharedSigningKey("root");
    }
    static const metainfo::test::TestSigningKey& metainfoKey()
    {
        return metainfo::test::sharedSigningKey("metainfo");
    }

    // Members are initialised in the order of their declaration, whatever the order here: m_Record
    // exists before m_UnitState takes its reference.
    DownloadManagerFixture() : m_Facts(0, 1, 1), m_Medium(RELEASE, metainfoKey()), m_UnitState(m_Record)
    {
        // Medium and manager take their variant from the same m_Facts, so they agree unless a test
        // changes one side.
        m_Medium.common("Variant", m_Facts.getHandle().getVariantId());
        m_Unit.metainfoKeyFile(metainfoKey(), rootKey());
        m_pCpu = addDevice("cpuplus");
        // Restart and stop flags are process-wide: each test starts without them.
        utils::ThreadControl::clearFlags(0xff);
        // Last step of the set-up, when the members the workers could touch are constructed and
        // the flags are cleared.
        m_Pool.startAll();
    }

    ~DownloadManagerFixture() override
    {
        // The workers stop first: a download thread may still be running on worker 2.
        m_Pool.stopAll();
        // Destroyed here and not with the other members, so that the manager is gone before the
        // flags are cleared and its files deleted.
        m_pManager.reset();
        utils::ThreadControl::clearFlags(0xff);
        // The paths are absolute and the same for each test of this fixture, so files left behind
        // would be found by the next one.
        metainfo::test::TestFiles::run("rm", {"-rf", "/orv", "/media/usb0"});
    }

    orv::common::types::SmartPtr<device::test::FakeDefaultDownloadDevice> addDevice(const std::string& name)
    {
        orv::common::types::SmartPtr<device::test::FakeDefaultDownloadDevice> device(
            new device::test::FakeDefaultDownloadDevice(name));
        device->setHwVersion(1);
        // The registry gets a pointer to the base type. The one returned keeps the type of the
        // fake, so a test can go on setting up the device after it was registered.
        m_Registry.registerDevice(orv::common::types::SmartPtr<device::IDefaultDownloadDevice>(device));
        return device;
    }

    /// The collaborators the tests see; each test may change an entry before makeManager.
    DownloadManagerServices services()
    {
        DownloadManagerServices services;
        services.m_pHardware =
            std::make_shared<const orv::velmora::common::HardwareVersionInfo>(m_Facts.getHandle());
        services.m_pPowerControl = std::make_shared<RecordingPowerControl>(m_Record);
        // This and the next two callbacks capture the fixture, so the services, and a manager made
        // from them, must not outlive it.
        services.m_MoveKeys = [this](progress::IProgressTracker&) { m_Record.add("moveKeys"); };
        // Records the pause instead of waiting: a pause of 500 adds "sleep 500" and returns at
        // once, so a test can check waiting times without spending them.
        services.m_SleepMillis = [this](uint32_t ms) { m_Record.add("sleep " + std::to_string(ms)); };
        services.m_EnableWriteProtect = [this](const device::DownloadDeviceList&)
        { m_Record.add("writeProtect"); };
        // The key is handed over as a function and read when the plan source calls it. rootKey()
        // is static, so the function needs no capture.
        services.m_pPlanSource = std::make_shared<schedule::UnitPlanSource>(
            m_Facts.getHandle(),
            [] {
                return utils::TrustedKey{rootKey().exponent(), rootKey().modulus()};
            });
        return services;
    }

    DownloadManager& makeManager() { return makeManager(services()); }
    DownloadManager& makeManager(const DownloadManagerServices& services)
    {
        // On a second call the new manager is constructed before the old one is destroyed, so for
        // a moment both share the same state, registry and pool. The reference returned earlier is
        // invalid afterwards.
        m_pManager = std::make_unique<DownloadManager>(m_UnitState, m_Registry, m_Tracker, m_Pool, services);
        return *m_pManager;
    }

    /// "device:module status" of every module of the plan, one per line.
    static std::string describe(const schedule::DownloadPlan& plan)
    {
        std::string text;
        for (auto device = plan.devicePlansBegin(); device != plan.devicePlansEnd(); ++device)
        {
            for (auto it = device->second.modulesBegin(); it != device->second.modulesEnd(); ++it)
            {
                // A module "app" of device "cpuplus" with status 1 and result 2 gives the line
                // "cpuplus:app s1 r2".
                text += device->first.toString() + ":" + (*it)->getModuleName() + " s" +
                        std::to_string((*it)->getUpdateStatus()) + " r" +
                        std::to_string((*it)->getUpdateResult()) + "\n";
            }
            // A device plan without modules still gets its line, "cpuplus:" for example, which
            // tells it apart from a device that has no plan at all.
            if (device->second.modulesBegin() == device->second.modulesEnd())
            {
                text += device->first.toString() + ":\n";
            }
        }
        return text;
    }

    // Declared first and so destroyed last, because the unit state, the power control and the
    // callbacks refer to it.
    CallRecord m_Record;
    orv::velmora::common::test::HardwareFacts m_Facts;
    metainfo::test::UnitTreeBuilder m_Unit;
    metainfo::test::MediumBuilder m_Medium;
    RecordingUnitState m_UnitState;
    device::GuardedDownloadDeviceList m_Registry;
    progress::test::ScriptedProgressTracker m_Tracker;
    // Declared before m_Pool, so it is constructed before the pool and outlives it.
    utils::ThreadControl m_ThreadControl;
    utils::ZuruThreadPool m_Pool;
    orv::common::types::SmartPtr<device::test::FakeDefaultDownloadDevice> m_pCpu;
    // Empty until makeManager is called.
    std::unique_ptr<DownloadManager> m_pManager;
};

} // namespace orv::velmora::system::swdownload::test
