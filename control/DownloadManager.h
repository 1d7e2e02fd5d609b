#ifndef KARVEX_CONTROL_DOWNLOADMANAGER_H
#define KARVEX_CONTROL_DOWNLOADMANAGER_H

#include "control/DownloadManagerServices.h"
#include "control/DownloadThread.h"
#include "control/IDownloadManagerView.h"
#include "control/IMediaSource.h"
#include "control/api/DownloadDeviceList.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "metainfo/ComponentRegister.h"
#include "metainfo/DownloadPlan.h"
#include "platform/common/logging/Logger.h"
#include "state/plan/CustomerUpdateInfoHandler.h"
#include "state/plan/DownloadHistory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload
{
class IDownloadSystem;
class IZuruPowerManagementControl;
namespace metainfo
{
class MetaInfoConfiguration;
class ReleaseInfo;
} // namespace metainfo
namespace observers
{
class ObserverRegistry;
}
namespace progress
{
class IProgressTracker;
}
namespace utils
{
class ZuruThreadPool;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload
{

/**
 * The download state machine of the service: the current plan, the release detection of the
 * medium last examined, the manager state, and the update of the current plan on the
 * download thread. One instance, made by the start-up after the registry, the unit state,
 * the HMI's tracker and the workers, and called from workers 2, 3 and 4 and update threads.
 *
 * State, customer flag and the thread's started flag are atomic. m_PlanMutex guards the
 * current plan, the release detection and the chosen release; m_ComponentMutex guards the component register
 * while it is refilled and read by a plan build. Neither is held across tracker calls,
 * sleeps or update steps; plans leave the manager as copies, which share their module
 * updates with the current plan.
 */
class DownloadManager : public device::GuardedDownloadDeviceList::IDeviceListObserver,
                        public utils::IDownloadManagerView
{
public:
    /// Manager states (in memory only).
    static constexpr int STATE_IDLE = 0;
    static constexpr int STATE_STARTED = 1;
    static constexpr int STATE_RUNNING = 3;
    static constexpr int STATE_FINISHED = 4;
    static constexpr int STATE_BACK_DOCUMENTATION = 5;
    static constexpr int STATE_FAILED = 6;
    /// Seconds (polls) a start-up that restores an update waits for its devices to register.
    static constexpr int LATE_DEVICE_WAIT_SECONDS = 20;

    /// One update step: the bit the schedulers file module updates under, and its name.
    struct UpdateStep
    {
        uint32_t m_Type;
        std::string m_Name;
    };

    /// The caller keeps the four objects alive for the manager's lifetime.
    DownloadManager(IDownloadSystem& downloadSystem, device::GuardedDownloadDeviceList& deviceList,
                    progress::IProgressTracker& progressTracker, utils::ZuruThreadPool& pool,
                    const DownloadManagerServices& services = DownloadManagerServices());
    ~DownloadManager() override;
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    /// Keeps the plan of an idle manager in step with the registered devices: the installed
    /// modules, or the plan of the release chosen and not yet started.
    void deviceListChanged(const device::GuardedDownloadDeviceList& list) override;

    // State and control.
    int getState() override;
    /// Starts the update of the current plan on the download thread; nothing while it runs.
    void startDownload();
    /// Persisted download state 0 and manager state 0.
    void resetDownloadState();
    /// Fails every pending selected module and saves the plan in the selection file.
    void abortRunningUpdate();
    bool isUserZuru() const { return m_CustomerUpdate.load(); }
    void setUserZuru(bool customerUpdate);
    void enterUpdateSelection();
    void exitUpdateSelection();

    // Accessors.
    /// A copy taken under the plan mutex.
    schedule::DownloadPlan getCurrentDownloadPlan() override;
    DownloadHistory& getHistory() override;
    progress::IProgressTracker& getProgressTracker();
    int getReleaseListError(std::string& status);
    /// For the HMI and the tester, on the media worker: wait for the media service's first
    /// answer (IMediaSource::awaitFirstList).
    media::IMediaSource::MediumMap getMediumList();
    bool isMediumAvailable(uint32_t medium);
    void addMediaEventObserver(media::IMediaObserver* pObserver);
    void removeMediaEventObserver(media::IMediaObserver* pObserver);
    bool isValidSource(const std::string& directory);
    std::string getReleaseMainUnitNumber(const std::string& releaseName);
    std::string getReleaseBuildNumber(const std::string& releaseName);
    device::DownloadDeviceList getDownloadDevices() const override;
    /// Held while the device table file is read or written.
    std::mutex& getDeviceTableMutex() override { return m_DeviceTableMutex; }
    IZuruPowerManagementControl& getPowerManagementControl() { return *m_Services.m_pPowerControl; }
    const std::vector<UpdateStep>& getUpdateSteps() const { return m_UpdateSteps; }
    const DownloadManagerServices& getServices() const { return m_Services; }

    /// A spare part number from the reference file in the 11-character form the unit keeps.
    static void normalizePartNumber(std::string& partNumber);

    // Releases and plans.
    std::vector<std::string> getAvailableReleases(uint32_t medium, const std::string& mediumPath,
                                                  bool checkRegion);
    /// Makes the plan of the named release current. Refused while an update is pending or runs.
    schedule::DownloadPlan createDownloadPlan(const std::string& releaseName);
    /// The plan of the first release still in the sequence of current; the current plan stays.
    schedule::DownloadPlan getNextSequencePlan(const schedule::DownloadPlan& current);
    void updateComponentRegister();

    // The download thread's side.
    void setCurrentDownloadPlan(const schedule::DownloadPlan& plan);
    /// Writes the plan to the selection file; a new plan first drops the journal of the old.
    void saveSelectionFile(const schedule::DownloadPlan& plan, bool newPlan);
    void executeUpdateTasks();
    /// Counts the current plan's modules into the tracker (updated, failed, still open).
    void initProgressCounts();
    /// Gives a pending update its tasks again from the release on its medium (replacePlan
    /// false), or makes the plan of the sequence's new first release current (true).
    void restoreDetailedUpdateInformation(bool replacePlan);
    /// Ends a run that an error cut short: state 6, the update aborted, the power request
    /// withdrawn (customer update) or the restart requested. Never throws.
    void endFailedRun(bool customerUpdate) noexcept;
    /// Runs the update steps of the current plan (the first pass of a service update only
    /// marks it pending).
    void executeCurrentDownloadPlan();

    // Closing an update.
    /// Records the current plan's update and closes it; the selection file goes last.
    void finalizeDownload(bool deleteSelectionFile);
    void storeTrainName();
    bool isMainUnitUpdated();
    void updateSparePartNumber();
    void showDownloadSummary();

    // Back documentation and restart.
    /// Prepares the restart and sets the restart flag; the main thread restarts the unit.
    void triggerRestart(bool sendDefaultOff);
    void showBackDocumentation();
    void confirmBackDocumentation();
    void abortBackDocumentation();

private:
    void startIdle();
    void restoreAtStartUp();
    void restorePendingUpdate(bool& nothingPending);
    /// Drops the first release of the current plan's sequence.
    void dropFirstRelease();
    /// Retries the restore of a pending update until it succeeds or is given up.
    void continuePendingUpdate(bool& nextRelease, bool& backup);
    void mergeRestoredPlan(const schedule::DownloadPlan& restored);
    /// The plan of the release, built over the refilled component register.
    schedule::DownloadPlan buildPlan(const metainfo::ReleaseInfo& release,
                                     const schedule::DownloadPlan& current);
    void refillComponentRegister();
    /// Makes the unit writable for the steps; false ends the run (retried after the restart,
    /// or failed when that does not help).
    bool remountWritable(bool customerUpdate);
    /// The chosen release's plan over the devices registered now, with the user's selections.
    void rebuildChosenPlan(const std::shared_ptr<const metainfo::ReleaseInfo>& pChosen);
    std::shared_ptr<const metainfo::MetaInfoConfiguration> getReleaseConfiguration();
    bool findReleaseInfo(const std::string& releaseName, metainfo::ReleaseInfo& info);
    void registerCustomerUpdateObserver();
    void unregisterCustomerUpdateObserver();

    orv::common::logging::Logger m_Logger;
    const DownloadManagerServices m_Services;
    IDownloadSystem& m_DownloadSystem;
    device::GuardedDownloadDeviceList& m_DeviceList;
    device::DownloadDeviceList m_DownloadDevices; // worker 2 only
    schedule::DownloadPlan m_CurrentDownloadPlan; // guarded by m_PlanMutex
    std::shared_ptr<const metainfo::MetaInfoConfiguration> m_pCurrentReleaseConfiguration; // m_PlanMutex
    /// The release the user chose and has not started yet; empty otherwise. m_PlanMutex.
    std::shared_ptr<const metainfo::ReleaseInfo> m_pChosenRelease;
    std::mutex m_PlanMutex;
    std::atomic<int> m_State;
    progress::IProgressTracker& m_ProgressTracker;
    DownloadHistory m_History;
    metainfo::ComponentRegister m_ComponentRegister; // guarded by m_ComponentMutex
    std::mutex m_ComponentMutex;
    customer::CustomerUpdateInfoHandler m_CustomerUpdateInfoHandler;
    std::mutex m_DeviceTableMutex;
    std::vector<UpdateStep> m_UpdateSteps;
    std::atomic<bool> m_CustomerUpdate;
    DownloadThread m_DownloadThread;
    observers::ObserverRegistry* const m_pObserverRegistry;
    utils::ZuruThreadPool& m_Pool;
};

} // namespace orv::velmora::system::swdownload

#endif
