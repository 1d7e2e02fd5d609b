/*
 * Plans, runs, resumes and closes software updates of the unit and its devices. The current plan
 * lives in memory under m_PlanMutex and on disk as the selection file; the journal beside it holds
 * results and starts of modules, and the download state kept by IDownloadSystem tells the next
 * start whether an update is open. The constructor starts idle or restores an open update from
 * these; startDownload then starts the thread whose work is executeUpdateTasks: find or restore
 * the plan, save it, launch its steps. A service update continues over restarts and closes after
 * the back documentation, while a customer update closes within its own run. finalizeDownload is
 * the common close and removes the files last, so that a reset on the way leaves the update open.
 */
#include "control/DownloadManager.h"

#include "control/IPlanSource.h"
#include "control/IUpdateRunFactory.h"
#include "control/LameClientHandling.h"
#include "control/MediaTracking.h"
#include "control/ObserverRegistry.h"
#include "control/api/DeviceCodes.h"
#include "control/api/DownloadDeviceAdapter.h"
#include "control/api/ExternalDeviceInfoList.h"
#include "control/api/FlashDevice.h"
#include "control/api/IBackDocumentationObserver.h"
#include "control/api/ICheckObserver.h"
#include "control/api/IDependencyReader.h"
#include "control/api/IDownloadObserver.h"
#include "control/api/IModuleUpdateObserver.h"
#include "control/api/ISystemObserver.h"
#include "control/api/ZuruPopupError.h"
#include "control/api/progress/IProgressTracker.h"
#include "devices/local/api/IRemounter.h"
#include "files/FileSystem.h"
#include "files/PathUtils.h"
#include "foundation/FailPoints.h"
#include "foundation/TextUtils.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "metainfo/Component.h"
#include "metainfo/ComponentVersion.h"
#include "metainfo/MetaInfoConfiguration.h"
#include "metainfo/ReleaseInfo.h"
#include "state/DownloadJournal.h"
#include "state/DownloadJournalWriter.h"
#include "state/HardwareVersionInfo.h"
#include "state/IDownloadSystem.h"
#include "state/IZuruPowerManagementControl.h"
#include "state/ZuruAlive.h"
#include "state/api/ServicePaths.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace orv::velmora::system::swdownload
{

using schedule::DownloadPlan;

namespace
{

// Registered by refillComponentRegister as the version of the component "DSI", under the name of
// the local device.
constexpr uint32_t DSI_VERSION[] = {2, 51, 0};
// normalizePartNumber pads or cuts to this length, which makes numbers from differently padded
// lines comparable.
constexpr size_t PART_NUMBER_LENGTH = 11;

/// Removes the file (a missing one is no error) and makes the removal durable.
void removeAndSync(const std::string& path)
{
    KARVEX_UNSYNCED_NAME(path);
    ::unlink(path.c_str());
    // The folder part of the path: "/a/b.txt" gives "/a", "/b.txt" gives "/", and "b.txt", which
    // has no slash, gives the working folder ".".
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // The folder is synced and not the file, because removing a name changes the folder's
    // contents; without it a reset could bring the name back.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        if (::fsync(fd) == 0)
        {
            KARVEX_SYNCED_FOLDER(folder);
        }
        ::close(fd);
    }
}

// A flash task of an archive is unpacked into its destination folder, as the local device
// does it. Without a destination the archive goes into its device's own folder below the
// unit's root, which that device clears itself: the whole root is not searched for it.
bool isUnpackedIntoFolder(const module::UpdateTask& task)
{
    const std::string& source = task.getSource();
    // The task's own destination is tested here, before any conversion to an internal path. An
    // offset in the flash is no folder, so such a step is excluded even if its source is a tar
    // archive.
    return task.getType() == module::TASK_TYPE_FLASH && !task.getDestination().empty() &&
           !device::FlashDevice::isFlashDestination(task.getDestination()) &&
           (utils::isTarGzFile(source) || utils::isTarFile(source));
}

// A module given up is not copied again: what its copies cut short by resets left beside its
// targets (every other end of a copy takes its own away) goes, as far as the partitions are
// writable; a flash step whose destination is an offset in the flash names no file.
void removeCutCopies(const module::ModuleUpdate& update)
{
    for (const module::UpdateTask& task : update.getTasks())
    {
        // A copy, because toInternalPath converts in place; the tests below still look at the
        // task's unconverted destination.
        std::string destination = task.getDestination();
        utils::toInternalPath(destination);
        if (task.getType() == module::TASK_TYPE_COPY_DIR || isUnpackedIntoFolder(task))
        {
            // An archive unpacked by a flash step leaves a cut copy of a folder, just as a
            // directory copy does, while a plain flash step to a path leaves one of a file. Other
            // task types have nothing to take away here.
            utils::FileSystem::removeCutCopiesOfFolder(destination);
        }
        else if (task.getType() == module::TASK_TYPE_COPY_FILE ||
                 (task.getType() == module::TASK_TYPE_FLASH &&
                  !device::FlashDevice::isFlashDestination(task.getDestination())))
        {
            utils::FileSystem::removeCutCopiesOfFile(destination);
        }
    }
}

// Of every module of the plan that failed (one given up after a reset too).
void removeCutCopiesOfFailed(const DownloadPlan& plan)
{
    for (auto devicePlan = plan.devicePlansBegin(); devicePlan != plan.devicePlansEnd(); ++devicePlan)
    {
        for (auto it = devicePlan->second.modulesBegin(); it != devicePlan->second.modulesEnd(); ++it)
        {
            // The result decides and not the selection: restorePendingUpdate deselects a module it
            // gives up, yet its copies have to go too.
            if ((*it)->getUpdateResult() == module::UPDATE_RESULT_FAILED)
            {
                removeCutCopies(**it);
            }
        }
    }
}

// The unit's media are tracked on the media worker, which the manager's pool holds.
DownloadManagerServices withUnitMedia(DownloadManagerServices services, utils::ZuruThreadPool& pool)
{
    // Media tracking handed in by the caller is kept. The struct is taken by value, so the default
    // enters this copy and not the caller's object.
    if (!services.m_pMedia)
    {
        services.m_pMedia = std::make_shared<media::MediaTracking>(pool.getWorker(3));
    }
    return services;
}
} // namespace

// The stored download state decides how the service comes up: STATE_NONE starts idle, any other
// value means that an update was open when the process ended and is restored here. m_History is
// built from m_Services.m_pHardware, so m_Services has to be declared before m_History in the
// class; members are initialised in the order of declaration, not in the order of this list.
DownloadManager::DownloadManager(IDownloadSystem& downloadSystem,
                                 device::GuardedDownloadDeviceList& deviceList,
                                 progress::IProgressTracker& progressTracker, utils::ZuruThreadPool& pool,
                                 const DownloadManagerServices& services)
    : m_Logger("orv.system.zuru"), m_Services(withUnitMedia(services, pool).withDefaults()),
      m_DownloadSystem(downloadSystem), m_DeviceList(deviceList), m_State(STATE_IDLE),
      m_ProgressTracker(progressTracker), m_History(*m_Services.m_pHardware),
      m_CustomerUpdateInfoHandler(downloadSystem), m_CustomerUpdate(false), m_DownloadThread(this, pool),
      m_pObserverRegistry(observers::ObserverRegistry::getInstance()), m_Pool(pool)
{
    m_Logger << 1 << "init DownloadManager";
    m_Logger << 3 << "Start default Downloadmanager with DownloadState: "
             << static_cast<unsigned>(m_DownloadSystem.getDownloadState());
    // An empty configuration gives getReleaseConfiguration something to return before the first
    // medium has been examined.
    m_pCurrentReleaseConfiguration = std::make_shared<const metainfo::MetaInfoConfiguration>();
    // The order of this list is the order of execution. The number is the type by which scheduler
    // and launcher know the step and not its position: 16 runs before 8, and 64 runs last. The
    // types are passed on as uint8_t too, so a new one has to fit into eight bits.
    m_UpdateSteps = {
        {1, "PreScripts"},   {2, "Bootloader"},        {4, "System"},     {16, "Application-Exclusive"},
        {8, "Applications"}, {32, "Emergency Images"}, {64, "PostScript"}};
    m_Logger << 2 << "History entries: " << m_History.getNumberOfDownloadPlans();
    if (m_DownloadSystem.getDownloadState() == IDownloadSystem::STATE_NONE)
    {
        // A failure here must not end every start of the service.
        try
        {
            startIdle();
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "idle start-up failed: " << e.what();
        }
    }
    else
    {
        // Set before the restore, which may change it: to idle when the update is closed or
        // dropped, to finished when the summary is shown. If modules or releases are still to run
        // it stays, and startDownload then does not announce the start a second time.
        m_State = STATE_STARTED;
        restoreAtStartUp();
    }
    // Registered once the start-up plan stands. deviceListChanged is called on this worker and not
    // on the caller's thread, which is why the plan and the component register are guarded by
    // mutexes.
    m_DeviceList.addObserver(this, &m_Pool.getWorker(3));
    registerCustomerUpdateObserver();
    m_Logger << 1 << "Finish initialisation of DownloadManager.";
}

// Takes back the constructor's registrations. They point to this object and to its member handler,
// so they have to be gone before either is destroyed.
DownloadManager::~DownloadManager()
{
    m_DeviceList.removeObserver(this);
    unregisterCustomerUpdateObserver();
}

// Brings the unit into its resting state: keys moved, both power modes off, part number up to date
// and an empty plan over the registered devices. An exception on the way is caught by the
// constructor; m_State then still holds the idle value it was initialised with.
void DownloadManager::startIdle()
{
    m_Services.m_MoveKeys(m_ProgressTracker);
    m_Logger << 3 << "no Update pending - DownloadManager start in idle state";
    getPowerManagementControl().setDefaultOff();
    getPowerManagementControl().setCustomOff();
    m_Logger << 1 << "update SparePartNumber";
    updateSparePartNumber();
    m_State = STATE_IDLE;
    DownloadPlan plan;
    {
        // The lock covers the generation alone, since the register is shared with
        // deviceListChanged. It is released before setCurrentDownloadPlan takes m_PlanMutex, so
        // the two mutexes are not nested.
        std::lock_guard<std::mutex> components(m_ComponentMutex);
        plan = m_Services.m_pPlanSource->generateEmptyDownloadPlan(m_DeviceList, m_ComponentRegister,
                                                                   m_History.getLatestDownloadPlan());
    }
    setCurrentDownloadPlan(plan);
}

// Decides what becomes of an open update. With modules pending it waits to be continued. With none
// pending but a further release in the sequence, this release is closed and the rest stays open.
// Otherwise the update is over: a customer update is closed here, a service update shows its
// summary. If the restore throws, both files are deleted and the unit goes back to idle.
void DownloadManager::restoreAtStartUp()
{
    try
    {
        bool nothingPending = false;
        restorePendingUpdate(nothingPending);
        KARVEX_FAILPOINT("restore.3");
        const DownloadPlan plan = getCurrentDownloadPlan();
        // Nothing runs yet in this case: the plan is in place and its modules wait for
        // startDownload.
        if (!nothingPending)
        {
            m_Logger << 3 << "Continue update: " << plan.getReleaseName();
        }
        else if (plan.isSequenceUpdate() && plan.getReleaseSequence().size() > 1)
        {
            m_Logger << 3 << "Sequence update pending.";
            // The file still selects the finished modules: a reset before the next release
            // begins would otherwise run this release again.
            saveSelectionFile(plan, false);
            // The selection file is kept because it names the releases still to run. The download
            // state stays set as well, so executeUpdateTasks will take its continuing branch and
            // move on to the next release.
            finalizeDownload(false);
        }
        else
        {
            // The failed count comes from restorePendingUpdate, which has just handed its totals
            // to the tracker.
            m_pObserverRegistry->notifyFinishUpdate(m_ProgressTracker.getFailedModuleCount() == 0);
            if (m_CustomerUpdate.load())
            {
                // The close comes before the reset of the state: a reset of the unit inside
                // finalizeDownload leaves the state set, and the next start does not take the
                // update for closed.
                finalizeDownload(true);
                resetDownloadState();
                getPowerManagementControl().setCustomOff();
            }
            else
            {
                // A service update stays open here. confirmBackDocumentation or
                // abortBackDocumentation closes it once the user has seen the summary.
                showDownloadSummary();
            }
        }
    }
    catch (const std::exception& e)
    {
        m_Logger << 5 << "Failed to continue update: " << e.what()
                 << ". Reseting states and deleting temporary files.";
        m_Logger << 2 << "delete journal " << api::getJournalPath();
        KARVEX_UNSYNCED_NAME(api::getJournalPath());
        std::remove(api::getJournalPath().c_str());
        m_Logger << 2 << "delete selection file " << api::getSelectionFilePath();
        KARVEX_UNSYNCED_NAME(api::getSelectionFilePath());
        std::remove(api::getSelectionFilePath().c_str());
        ::sync();
        KARVEX_SYNCED_ALL();
        KARVEX_FAILPOINT("restore.dropped");
        // The state is cleared after the sync above, so that it says "no update" only when the
        // removal of both files has been written out.
        resetDownloadState();
        // If reading the selection file itself threw, m_CustomerUpdate still has the constructor's
        // value false, and the default mode is the one switched off.
        if (m_CustomerUpdate.load())
        {
            getPowerManagementControl().setCustomOff();
        }
        else
        {
            getPowerManagementControl().setDefaultOff();
        }
    }
}

// Joins the plan of the selection file with the results of the journal. A selected module with a
// result is closed: it gets the result, is deselected and counted. One without a result stays open
// and is pending if its device is registered. The totals go to the progress tracker, the plan
// becomes the current one, and nothingPending tells restoreAtStartUp which way to go.
void DownloadManager::restorePendingUpdate(bool& nothingPending)
{
    // A module that ended the process this often is not run again.
    constexpr int MAX_UNFINISHED_STARTS = 3;
    DownloadPlan plan = DownloadPlan::readFromFile(api::getSelectionFilePath());
    KARVEX_FAILPOINT("restore.1");
    // The mode comes from the file, since m_CustomerUpdate does not outlive the process. In both
    // branches one power mode is switched off before the other is switched on.
    if (plan.isCustomerUpdateMode())
    {
        m_Logger << 3 << "Customer Update pending - DownloadManager start in download pending state";
        m_CustomerUpdate = true;
        getPowerManagementControl().setDefaultOff();
        getPowerManagementControl().setCustomOn();
    }
    else
    {
        m_Logger << 3 << "Service Update pending - DownloadManager start in download pending state";
        m_CustomerUpdate = false;
        getPowerManagementControl().setCustomOff();
        getPowerManagementControl().setDefaultOn();
    }
    // By device text: a name alone would stand for index 0 and miss "most#3".
    device::LameClientHandling::waitForLameClientsToRegister(plan.getSelectedDeviceTexts(), m_DeviceList,
                                                             LATE_DEVICE_WAIT_SECONDS, nullptr);
    const DownloadJournal journal;
    const DownloadJournalWriter journalWriter;
    // Taken after the wait, so that devices which registered during it are found. The loop below
    // works on this one snapshot, and a device does not change from missing to registered halfway
    // through.
    const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
    int successful = 0;
    int failed = 0;
    int pending = 0;
    std::vector<device::DeviceIdentifier> missing;
    for (auto devicePlan = plan.devicePlansBegin(); devicePlan != plan.devicePlansEnd(); ++devicePlan)
    {
        const std::string deviceText = devicePlan->first.toString();
        const bool registered = devices.getDevice(devicePlan->first).get() != nullptr;
        if (!registered)
        {
            m_Logger << 4 << "Could not find device " << deviceText << "!";
            missing.push_back(devicePlan->first);
        }
        for (auto it = devicePlan->second.modulesBegin(); it != devicePlan->second.modulesEnd(); ++it)
        {
            module::ModuleUpdate& update = **it;
            if (!update.isSelected())
            {
                continue;
            }
            const std::string moduleText = update.toString();
            // A final result in the selection file stands; the journal is asked only where the
            // file has none.
            int result = update.getUpdateResult();
            if (result != module::UPDATE_RESULT_UPDATED && result != module::UPDATE_RESULT_FAILED)
            {
                result = journal.getDownloadResult(deviceText, moduleText);
                // With three starts and no finish the module is failed; with two it stays pending
                // and gets another run. A missing device's module is left out, since it waits for
                // the device and is not given up for its starts.
                if (registered && result == DownloadJournal::NO_RESULT &&
                    journal.getUnfinishedStartCount(deviceText, moduleText) >= MAX_UNFINISHED_STARTS)
                {
                    m_Logger << 5 << "Module " << moduleText << " of device " << deviceText << " was cut off "
                             << MAX_UNFINISHED_STARTS << " times, it is failed";
                    removeCutCopies(update);
                    // Written to the journal as well, so that the decision outlasts a further
                    // reset before the selection file is saved again.
                    journalWriter.writeFinish(deviceText, moduleText, module::UPDATE_RESULT_FAILED);
                    // From here the module takes the path of a result read from the journal: set
                    // in the plan, deselected and counted as failed.
                    result = module::UPDATE_RESULT_FAILED;
                }
            }
            if (result == DownloadJournal::NO_RESULT)
            {
                // A missing device's open modules wait for it; they are not counted.
                if (registered)
                {
                    m_Logger << 2 << "Pending update - device: " << devicePlan->first.getName()
                             << ", module: " << moduleText;
                    ++pending;
                }
                continue;
            }
            // A result the journal holds stands, whether or not the device came back.
            update.setUpdateResult(result);
            // Deselected, so that initProgressCounts does not take it for open. That matters for
            // results 4 and 5, which are neither of the two constants tested there: a module still
            // selected with one of them would be counted as work left and run again.
            update.setSelected(false);
            if (result == module::UPDATE_RESULT_UPDATED || result == 4 || result == 5)
            {
                ++successful;
            }
            else if (result == module::UPDATE_RESULT_FAILED)
            {
                ++failed;
            }
            else
            {
                // Such a module is closed like the others but enters none of the three counts, so
                // the total does not include it either.
                m_Logger << 4 << "try to restore update module " << moduleText << " with Update Result "
                         << result << ".";
            }
        }
    }
    KARVEX_FAILPOINT("restore.2");
    // Missing devices are given up only when no registered device has work left. With one pending
    // module on a registered device and two open ones on a missing device, pending is 1 and the
    // two stay open, as the missing device may be back at a later start.
    if (pending == 0)
    {
        // Given up before the progress is counted, so the summary and the observers learn
        // of the failure.
        for (const auto& device : missing)
        {
            m_Logger << 3 << "Giving up on device that is not registered: " << device.toString();
            plan.failDeviceUpdates(device);
            // This cannot be the end iterator: the identifiers in missing were collected from this
            // same plan.
            const auto devicePlan = plan.findDevicePlan(device);
            for (auto it = devicePlan->second.modulesBegin(); it != devicePlan->second.modulesEnd(); ++it)
            {
                // Modules with a result of their own were deselected and counted in the loop
                // above. The test for the selection therefore picks out those that
                // failDeviceUpdates has just failed and keeps the others from being counted twice.
                if ((*it)->isSelected() && (*it)->getUpdateResult() == module::UPDATE_RESULT_FAILED)
                {
                    ++failed;
                }
            }
        }
    }
    // With 3 successful, 1 failed and 2 pending the total is 6. Modules waiting for a missing
    // device are in none of the numbers.
    m_ProgressTracker.startDownload(successful, failed, successful + pending + failed,
                                    m_CustomerUpdate.load());
    m_Logger << 2 << "Pending updates for " << pending << " modules!";
    nothingPending = pending == 0;
    setCurrentDownloadPlan(plan);
}

void DownloadManager::registerCustomerUpdateObserver()
{
    auto& handler = m_CustomerUpdateInfoHandler;
    m_pObserverRegistry->addBackDocumentationObserver(
        dynamic_cast<observers::IBackDocumentationObserver*>(&handler));
    m_pObserverRegistry->addCheckObserver(dynamic_cast<observers::ICheckObserver*>(&handler));
    m_pObserverRegistry->addDownloadObserver(dynamic_cast<observers::IDownloadObserver*>(&handler));
    m_pObserverRegistry->addModuleUpdateObserver(dynamic_cast<observers::IModuleUpdateObserver*>(&handler));
    m_pObserverRegistry->addSystemObserver(dynamic_cast<observers::ISystemObserver*>(&handler));
}

// Mirrors registerCustomerUpdateObserver interface by interface. One added there has to be taken
// back here, or the registry, which is shared, keeps a pointer into a destroyed manager.
void DownloadManager::unregisterCustomerUpdateObserver()
{
    auto& handler = m_CustomerUpdateInfoHandler;
    m_pObserverRegistry->removeBackDocumentationObserver(
        dynamic_cast<observers::IBackDocumentationObserver*>(&handler));
    m_pObserverRegistry->removeCheckObserver(dynamic_cast<observers::ICheckObserver*>(&handler));
    m_pObserverRegistry->removeDownloadObserver(dynamic_cast<observers::IDownloadObserver*>(&handler));
    m_pObserverRegistry->removeModuleUpdateObserver(
        dynamic_cast<observers::IModuleUpdateObserver*>(&handler));
    m_pObserverRegistry->removeSystemObserver(dynamic_cast<observers::ISystemObserver*>(&handler));
}

// ---- state and control ----

int DownloadManager::getState()
{
    m_Logger << 1 << "getState"
             << " called";
    return m_State.load();
}

// Starts the download thread unless it runs already. Observers are told of the start unless the
// state is already STATE_STARTED, as it is for an update restored at start-up.
void DownloadManager::startDownload()
{
    if (m_DownloadThread.isStarted())
    {
        m_Logger << 5 << "startDownload: the download thread runs already, nothing is started";
        return;
    }
    if (m_State.load() != STATE_STARTED)
    {
        m_pObserverRegistry->notifyStartDownload();
    }
    // State and chosen release both change before the thread starts. rebuildChosenPlan compares
    // the two before it stores its result, so a rebuild still under way on the device list's
    // worker cannot replace the plan that is about to run.
    m_State = STATE_STARTED;
    {
        // From here on the plan is the update's own.
        std::lock_guard<std::mutex> guard(m_PlanMutex);
        m_pChosenRelease.reset();
    }
    m_DownloadThread.start();
}

// Two states are reset: the one of m_DownloadSystem, which the constructor reads at the next
// start, and m_State, which is this process's own.
void DownloadManager::resetDownloadState()
{
    m_Logger << 3 << "resetDownloadState";
    m_DownloadSystem.setDownloadState(IDownloadSystem::STATE_NONE);
    m_State = STATE_IDLE;
}

// Gives the update up without closing it. The sequence is emptied so that no later release begins,
// the updates of the plan's devices are failed, and the selection file is written again with these
// results. Closing is left to the caller or to a later start.
void DownloadManager::abortRunningUpdate()
{
    m_Logger << 3 << "Abort running Update!";
    DownloadPlan plan;
    {
        std::lock_guard<std::mutex> guard(m_PlanMutex);
        m_CurrentDownloadPlan.setReleaseSequence(std::vector<metainfo::ReleaseInfo>());
        m_CurrentDownloadPlan.setSequenceUpdate(false);
        plan = m_CurrentDownloadPlan;
    }
    KARVEX_FAILPOINT("abort.1");
    // The copy shares its module updates: results set here are the current plan's.
    for (auto it = plan.devicePlansBegin(); it != plan.devicePlansEnd(); ++it)
    {
        plan.failDeviceUpdates(it->first);
    }
    m_Logger << 2 << "save backup of download plan in selection file.";
    // The second argument is false because the plan is still the same one: its journal stays valid
    // and is kept.
    saveSelectionFile(plan, false);
    KARVEX_FAILPOINT("abort.2");
}

// Flag and plan mode change under one lock, so that they agree. The mode goes into the selection
// file with the plan, and restorePendingUpdate takes the flag from there after a restart.
void DownloadManager::setUserZuru(bool customerUpdate)
{
    std::lock_guard<std::mutex> guard(m_PlanMutex);
    m_CustomerUpdate = customerUpdate;
    m_CurrentDownloadPlan.setCustomerUpdateMode(customerUpdate);
}

void DownloadManager::enterUpdateSelection()
{
    m_pObserverRegistry->notifyEnterUpdateSelection();
}

void DownloadManager::exitUpdateSelection()
{
    m_pObserverRegistry->notifyExitUpdateSelection();
}

// ---- accessors ----

DownloadPlan DownloadManager::getCurrentDownloadPlan()
{
    m_Logger << 1 << "getCurrentDownloadPlan"
             << " called";
    std::lock_guard<std::mutex> guard(m_PlanMutex);
    // The copy has its own plan-level values but shares the module updates. A result set on a
    // module through the copy shows in the current plan, whereas a changed release sequence does
    // not until setCurrentDownloadPlan stores it.
    return m_CurrentDownloadPlan;
}

DownloadHistory& DownloadManager::getHistory()
{
    m_Logger << 1 << "getHistory"
             << " called";
    return m_History;
}

progress::IProgressTracker& DownloadManager::getProgressTracker()
{
    m_Logger << 1 << "getProgressTracker"
             << " called";
    return m_ProgressTracker;
}

int DownloadManager::getReleaseListError(std::string& status)
{
    m_Logger << 1 << "getReleaseListError"
             << " called";
    // Fetched once, so that status and error code belong to the same examination even if another
    // medium is examined in between.
    const auto configuration = getReleaseConfiguration();
    status = configuration->getStatusString();
    return configuration->getMetaInfoError();
}

media::IMediaSource::MediumMap DownloadManager::getMediumList()
{
    m_Logger << 1 << "getMediumList"
             << " called";
    // Blocks until the media have been listed once; a call right after the start would otherwise
    // mistake "not listed yet" for "no medium".
    m_Services.m_pMedia->awaitFirstList();
    return m_Services.m_pMedia->getMedia();
}

bool DownloadManager::isMediumAvailable(uint32_t medium)
{
    m_Logger << 1 << "isMediumAvailable"
             << " called";
    m_Services.m_pMedia->awaitFirstList();
    return m_Services.m_pMedia->contains(medium);
}

void DownloadManager::addMediaEventObserver(media::IMediaObserver* pObserver)
{
    m_Logger << 1 << "addMediaEventObserver"
             << " called";
    m_Services.m_pMedia->addObserver(pObserver);
}

void DownloadManager::removeMediaEventObserver(media::IMediaObserver* pObserver)
{
    m_Logger << 1 << "removeMediaEventObserver"
             << " called";
    m_Services.m_pMedia->removeObserver(pObserver);
}

bool DownloadManager::isValidSource(const std::string& directory)
{
    m_Logger << 1 << "isValidSource"
             << " called";
    return metainfo::MetaInfoConfiguration::hasMetaInfoFile(directory);
}

std::string DownloadManager::getReleaseMainUnitNumber(const std::string& releaseName)
{
    m_Logger << 1 << "getReleaseMainUnitNumber"
             << " called";
    metainfo::ReleaseInfo info;
    // The result is ignored on purpose: for an unknown release info is the empty release, and its
    // value is returned instead of an error.
    findReleaseInfo(releaseName, info);
    return info.getMainUnitVersion();
}

std::string DownloadManager::getReleaseBuildNumber(const std::string& releaseName)
{
    m_Logger << 1 << "getReleaseBuildNumber"
             << " called";
    metainfo::ReleaseInfo info;
    findReleaseInfo(releaseName, info);
    return info.getBuildNumber();
}

device::DownloadDeviceList DownloadManager::getDownloadDevices() const
{
    return m_DeviceList.getDownloadDevices();
}

std::shared_ptr<const metainfo::MetaInfoConfiguration> DownloadManager::getReleaseConfiguration()
{
    std::lock_guard<std::mutex> guard(m_PlanMutex);
    return m_pCurrentReleaseConfiguration;
}

bool DownloadManager::findReleaseInfo(const std::string& releaseName, metainfo::ReleaseInfo& info)
{
    // A detection without a release knows no name: the empty release answers for it.
    try
    {
        info = getReleaseConfiguration()->getReleaseInfo(releaseName);
    }
    catch (const std::runtime_error&)
    {
        info = metainfo::ReleaseInfo();
    }
    // The name decides, so a lookup that returned an empty release counts as not found, just like
    // one that threw.
    return !info.getReleaseName().empty();
}

// Brings a number from the tnrref file into its fixed form. The carriage return goes first,
// because it stands behind the closing quote and would hide it from unquote. The quoted text "ABC
// 123 " followed by a carriage return becomes ABC 123 after trimming, 7 characters, and is then
// filled up with 4 blanks to 11. A longer number is cut at 11.
void DownloadManager::normalizePartNumber(std::string& partNumber)
{
    utils::trimRight(partNumber, "\r");
    partNumber = utils::unquote(partNumber);
    utils::trim(partNumber, " ");
    partNumber.resize(PART_NUMBER_LENGTH, ' ');
}

// ---- releases and plans ----

std::vector<std::string> DownloadManager::getAvailableReleases(uint32_t medium, const std::string& mediumPath,
                                                               bool checkRegion)
{
    m_Logger << 1 << "getAvailableReleases(" << medium << "," << mediumPath << "," << checkRegion << ")";
    // The medium is examined without the lock, which is needed just for swapping the pointer.
    // Whoever still holds the former configuration keeps it alive through the shared pointer, and
    // the list returned below comes from this examination even if another one follows at once.
    const auto configuration = m_Services.m_pPlanSource->examineMedium(medium, mediumPath, checkRegion);
    {
        std::lock_guard<std::mutex> guard(m_PlanMutex);
        m_pCurrentReleaseConfiguration = configuration;
    }
    return configuration->getReleaseList();
}

// Builds the plan of a release from the medium examined last and makes it the current one. Throws
// std::runtime_error if an update is open or running or if the release is unknown. The current
// plan is replaced at the very end, so a throw leaves it in place.
DownloadPlan DownloadManager::createDownloadPlan(const std::string& releaseName)
{
    m_Logger << 1 << "createDownloadPlan(" << releaseName << ")";
    // A new plan over an unclosed update would later be run as its continuation.
    if (m_DownloadSystem.getDownloadState() != IDownloadSystem::STATE_NONE || m_DownloadThread.isStarted())
    {
        m_Logger << 5 << "DownloadManager::"
                 << "createDownloadPlan"
                 << ": an update is pending or running";
        throw std::runtime_error("Could not create download plan for release " + releaseName +
                                 " while an update is pending");
    }
    const auto configuration = getReleaseConfiguration();
    metainfo::ReleaseInfo info;
    if (!findReleaseInfo(releaseName, info))
    {
        m_Logger << 5 << "DownloadManager::"
                 << "createDownloadPlan"
                 << ": Release " << releaseName << " is not available!";
        throw std::runtime_error("Could not find information for release " + releaseName);
    }
    DownloadPlan plan = buildPlan(info, getCurrentDownloadPlan());
    plan.setCustomerUpdateMode(m_CustomerUpdate.load());
    plan.setSequenceUpdate(false);
    const std::vector<metainfo::ReleaseInfo> sequence = configuration->getReleaseSequence(releaseName);
    // A sequence with a single entry is treated as a plain release: there is nothing to go on to
    // after it.
    if (sequence.size() > 1)
    {
        m_Logger << 3 << releaseName << " is sequence release.";
        plan.setReleaseSequence(sequence);
        plan.setSequenceUpdate(true);
        // The sequence is saved with the plan: refused now, not when the run begins.
        plan.checkWritable();
    }
    {
        std::lock_guard<std::mutex> guard(m_PlanMutex);
        m_CurrentDownloadPlan = plan;
        // Remembered so that deviceListChanged can build this plan again when devices come or go.
        // It is set under the same lock as the plan, so the two belong together; startDownload
        // clears it.
        m_pChosenRelease = std::make_shared<const metainfo::ReleaseInfo>(info);
    }
    return plan;
}

// Builds the plan of the sequence's first release. The sequence goes into the new plan
// unshortened: its front is the release in work, and dropFirstRelease removes it once that release
// is done. Throws if the sequence is empty.
DownloadPlan DownloadManager::getNextSequencePlan(const DownloadPlan& current)
{
    m_Logger << 2 << "Current Release: " << current.getReleaseName();
    const std::vector<metainfo::ReleaseInfo> sequence = current.getReleaseSequence();
    if (sequence.empty())
    {
        throw std::runtime_error("Error during retrieval of next sequence plan! No new release available!");
    }
    m_Logger << 2 << "First Release in Sequence : " << sequence.front().getReleaseName();
    DownloadPlan plan = buildPlan(sequence.front(), current);
    plan.setSequenceUpdate(true);
    plan.setReleaseSequence(sequence);
    plan.setCustomerUpdateMode(current.isCustomerUpdateMode());
    return plan;
}

// Refills the register and generates the plan under one hold of m_ComponentMutex, so that no other
// refill comes between the two. The mutex is not recursive: a caller must not hold it already.
DownloadPlan DownloadManager::buildPlan(const metainfo::ReleaseInfo& release, const DownloadPlan& current)
{
    std::lock_guard<std::mutex> components(m_ComponentMutex);
    refillComponentRegister();
    return m_Services.m_pPlanSource->generateDownloadPlan(m_DeviceList, m_ComponentRegister,
                                                          release.getMedium(), release.getFullPath(),
                                                          m_DownloadSystem.getPelixString(), current);
}

void DownloadManager::updateComponentRegister()
{
    std::lock_guard<std::mutex> components(m_ComponentMutex);
    refillComponentRegister();
}

// The caller holds m_ComponentMutex. The register is cleared and filled anew: first from the local
// device, which is the first adapter whose device can read dependencies, then with the component
// of the front if that is registered.
void DownloadManager::refillComponentRegister()
{
    const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
    m_ComponentRegister.clear();
    bool localFound = false;
    for (const auto& entry : devices)
    {
        auto* pAdapter = dynamic_cast<device::DownloadDeviceAdapter*>(entry.second.get());
        // Both casts may give null: for an entry that is no adapter, and for an adapter whose
        // device reads no dependencies. Either way the search goes on with the next entry.
        auto* pReader = pAdapter ? dynamic_cast<device::IDependencyReader*>(pAdapter->getDevice()) : nullptr;
        if (!pReader)
        {
            continue;
        }
        const std::string name = entry.first.getName();
        const auto dsiVersion = metainfo::ComponentVersion(std::begin(DSI_VERSION), std::end(DSI_VERSION));
        m_ComponentRegister.registerComponent(metainfo::ComponentRegister::ComponentPtr(
            new metainfo::Component("DSI", name, "swdownload", dsiVersion)));
        m_Logger << 1 << "updateComponentRegister"
                 << ": reading dependencies of device \"" << name << "\"";
        pReader->readDependencies(m_ComponentRegister);
        m_Logger << 1 << "updateComponentRegister"
                 << ": dependencies read";
        for (const char* test : {"test1", "test2", "test3"})
        {
            m_ComponentRegister.registerComponent(metainfo::ComponentRegister::ComponentPtr(
                new metainfo::Component(test, name, test, metainfo::parseVersion("0"))));
        }
        localFound = true;
        break;
    }
    // Logged but not thrown: the plan is still built, with a register that lacks the DSI entry and
    // the local device's dependencies.
    if (!localFound)
    {
        m_Logger
            << 5 << "updateComponentRegister"
            << ": local device not found to set dependencies of containing components and DSI dependency";
    }
    // Asked as the unit always asked it; its modules bring no component.
    if (const auto mapUpdate = devices.getDevice(device::DeviceIdentifier("mapupdate", 0)); mapUpdate.get())
    {
        mapUpdate->getCurrentSwVersions();
    }
    if (const auto front = devices.getDevice(device::DeviceIdentifier("front", 0)); front.get())
    {
        m_ComponentRegister.registerComponent(m_Services.m_FrontComponent(front, "frontfirmware"));
    }
}

// Keeps the plan in step with the registered devices while nothing runs. Outside the idle state
// the plan belongs to the update and is left alone. If the user has chosen a release its plan is
// built again, otherwise a new empty plan takes the place of the old one.
void DownloadManager::deviceListChanged(const device::GuardedDownloadDeviceList& list)
{
    m_Logger << 1 << "deviceListChanged"
             << "() called";
    if (&list != &m_DeviceList || m_State.load() != STATE_IDLE)
    {
        return;
    }
    std::shared_ptr<const metainfo::ReleaseInfo> pChosen;
    {
        std::lock_guard<std::mutex> guard(m_PlanMutex);
        pChosen = m_pChosenRelease;
    }
    if (pChosen)
    {
        rebuildChosenPlan(pChosen);
        return;
    }
    DownloadPlan plan;
    {
        std::lock_guard<std::mutex> components(m_ComponentMutex);
        plan = m_Services.m_pPlanSource->generateEmptyDownloadPlan(m_DeviceList, m_ComponentRegister,
                                                                   m_History.getLatestDownloadPlan());
    }
    setCurrentDownloadPlan(plan);
}

// Builds the plan of the chosen release over the present devices and carries the user's choices
// over. If the build fails, for example because the medium is gone, the former plan stays.
void DownloadManager::rebuildChosenPlan(const std::shared_ptr<const metainfo::ReleaseInfo>& pChosen)
{
    const DownloadPlan current = getCurrentDownloadPlan();
    DownloadPlan plan;
    try
    {
        plan = buildPlan(*pChosen, current);
    }
    catch (const std::exception& e)
    {
        m_Logger << 4 << "deviceListChanged: the plan of release " << pChosen->getReleaseName()
                 << " stays as it was: " << e.what();
        return;
    }
    // These three values are set on a plan after it is built, as createDownloadPlan does, so they
    // have to be copied from the former plan.
    plan.setCustomerUpdateMode(current.isCustomerUpdateMode());
    plan.setSequenceUpdate(current.isSequenceUpdate());
    plan.setReleaseSequence(current.getReleaseSequence());
    // The user's choices stand; only the modules of devices new to the plan take the
    // builder's selection.
    for (auto devicePlan = current.devicePlansBegin(); devicePlan != current.devicePlansEnd(); ++devicePlan)
    {
        for (auto it = devicePlan->second.modulesBegin(); it != devicePlan->second.modulesEnd(); ++it)
        {
            // A module whose device has gone has no counterpart in the new plan and drops out.
            // Where both are selectable the former choice wins: one the user deselected stays
            // deselected even if the builder selected it.
            const module::ModuleUpdate::Ptr rebuilt = plan.findModuleUpdate(**it);
            if (rebuilt.get() && (*it)->isSelectable() && rebuilt->isSelectable())
            {
                rebuilt->setSelected((*it)->isSelected());
            }
        }
    }
    m_Logger << 3 << "deviceListChanged: plan of release " << pChosen->getReleaseName()
             << " built again over the registered devices";
    // The check and the assignment below share this lock. The release is compared by pointer:
    // createDownloadPlan makes a new object on each call, so choosing the same release again also
    // counts as another choice, and this older plan is dropped.
    std::lock_guard<std::mutex> guard(m_PlanMutex);
    // A start or another choice while the plan was built wins.
    if (m_pChosenRelease == pChosen && m_State.load() == STATE_IDLE)
    {
        m_CurrentDownloadPlan = plan;
    }
}

// ---- the download thread's side ----

void DownloadManager::setCurrentDownloadPlan(const DownloadPlan& plan)
{
    std::lock_guard<std::mutex> guard(m_PlanMutex);
    m_CurrentDownloadPlan = plan;
}

// Writes the plan that restorePendingUpdate reads after a restart. newPlan is true when a release
// begins, and the journal is then dropped first; it is false when the same plan is saved again
// with more results, because the journal still belongs to it.
void DownloadManager::saveSelectionFile(const DownloadPlan& plan, bool newPlan)
{
    if (newPlan)
    {
        // The journal speaks of the plan in the selection file; a stale one would credit
        // the new plan's module of the same name.
        KARVEX_UNSYNCED_NAME(api::getJournalPath());
        // Removed and synced before the plan is written, so that a reset cannot leave the new plan
        // on disk beside the old journal.
        std::remove(api::getJournalPath().c_str());
        ::sync();
        KARVEX_SYNCED_ALL();
        KARVEX_FAILPOINT("selection.journalDropped");
    }
    // Written through the shadow writer: the old plan stays whole until the new one is.
    plan.writeToFile(api::getSelectionFilePath(), *m_Services.m_pHardware);
    ::sync();
    KARVEX_SYNCED_ALL();
    KARVEX_FAILPOINT("selection.saved");
}

// Takes the release in work off the front of the sequence. The rest of the plan still describes
// that release until the next plan is built. Reading, erasing and storing happen under one lock,
// and an empty sequence stays empty.
void DownloadManager::dropFirstRelease()
{
    std::lock_guard<std::mutex> guard(m_PlanMutex);
    std::vector<metainfo::ReleaseInfo> sequence = m_CurrentDownloadPlan.getReleaseSequence();
    if (!sequence.empty())
    {
        sequence.erase(sequence.begin());
    }
    m_CurrentDownloadPlan.setReleaseSequence(sequence);
}

// One run of the update, entered in two ways. With STATE_NONE the plan is fresh, and for a
// sequence it is first moved on to the first release with work. With any other state an update
// restored at start-up is continued. The ways meet at initProgressCounts, and backup tells whether
// the plan is a new one that has to be saved before it runs.
void DownloadManager::executeUpdateTasks()
{
    m_Logger << 1 << "executeUpdateTasks"
             << " called";
    bool backup = false;
    if (m_DownloadSystem.getDownloadState() == IDownloadSystem::STATE_NONE)
    {
        if (getCurrentDownloadPlan().isSequenceUpdate())
        {
            try
            {
                // Releases with nothing open are passed over up to the first one with work,
                // the last release included: a sequence whose early releases are installed
                // still runs its later ones.
                while (true)
                {
                    // Take the sequence A, B, C where A is installed and B has 2 open modules. The
                    // first pass builds A, finds 0 open and drops it; the second builds B, finds 2
                    // and stops. If B had nothing open either, C would be built last, and the size
                    // below 2 ends the loop whatever C contains.
                    const DownloadPlan current = getCurrentDownloadPlan();
                    if (current.getReleaseSequence().empty())
                    {
                        break;
                    }
                    setCurrentDownloadPlan(getNextSequencePlan(current));
                    initProgressCounts();
                    if (m_ProgressTracker.getRemainingModuleCount() != 0 ||
                        current.getReleaseSequence().size() < 2)
                    {
                        break;
                    }
                    dropFirstRelease();
                }
            }
            catch (const std::exception& e)
            {
                const std::string message =
                    "Next sequence release is not available! Download will be terminated!";
                m_Logger << 5 << message;
                m_ProgressTracker.showError(message, "", 6, 0, 0);
                // Nothing has been saved for this run yet and the download state is still none, so
                // the next start comes up idle and does not try to restore.
                m_State = STATE_FAILED;
                return;
            }
        }
        backup = true;
    }
    else
    {
        bool nextRelease = false;
        initProgressCounts();
        if (m_ProgressTracker.getRemainingModuleCount() == 0)
        {
            const DownloadPlan plan = getCurrentDownloadPlan();
            // The front of the sequence is the release just finished, so a length of 1 means that
            // no further one follows.
            if (!plan.isSequenceUpdate() || plan.getReleaseSequence().size() <= 1)
            {
                m_Logger << 5 << "No updates available! Stopping software download!";
                m_State = STATE_FAILED;
                return;
            }
            // Both flags together make continuePendingUpdate drop the finished release and build
            // the next one, which is then saved below as a new plan.
            nextRelease = true;
            backup = true;
        }
        continuePendingUpdate(nextRelease, backup);
    }

    initProgressCounts();
    const int open = m_ProgressTracker.getRemainingModuleCount();
    m_Logger << 3 << "Found " << open << " modules to be updated.";
    // Also reached after continuePendingUpdate has given up or found no further release: no open
    // module is left then, and the run ends without launching anything.
    if (open == 0)
    {
        m_Logger << 5 << "No updates to do! Stopping software download!";
        return;
    }
    if (backup)
    {
        DownloadPlan plan;
        {
            // The start time is set before the copy is taken, so that the current plan and the
            // saved file both carry it.
            std::lock_guard<std::mutex> guard(m_PlanMutex);
            m_CurrentDownloadPlan.setStartTime();
            plan = m_CurrentDownloadPlan;
        }
        m_Logger << 2 << "Save backup of download plan in selection file.";
        // A new release begins: results of the one before must not be credited to it.
        saveSelectionFile(plan, true);
    }
    executeCurrentDownloadPlan();
    if (m_ProgressTracker.getFailedModuleCount() != 0)
    {
        // Overwrites the state the run has left, including the idle state of a customer update
        // that has just closed itself.
        m_State = STATE_FAILED;
    }
}

// Takes the tasks of the plan's modules from the medium again and tries until that works or is
// given up. It returns when the plan can run, when no release of the sequence has work left, or
// after abortRunningUpdate. The caller tells these apart by counting the open modules again.
void DownloadManager::continuePendingUpdate(bool& nextRelease, bool& backup)
{
    using progress::popup::ZuruPopupError;
    constexpr int RETRIES_PER_CODE = 3;
    // Codes that keep changing would each start a fresh count: the run ends some time.
    constexpr int MAX_AUTOMATIC_RETRIES = 9;
    constexpr int CODE_MEDIUM_NOT_MOUNTED = 21;
    constexpr int CODE_RESTORE_FAILED = 16;
    constexpr unsigned POPUP_SECONDS = 15;
    int retries = RETRIES_PER_CODE;
    int lastCode = 0;
    int automaticRetries = 0;
    while (true)
    {
        int code = 0;
        int answer = 0;
        try
        {
            if (nextRelease)
            {
                m_Logger << 3 << "Proceed with next release of sequence update!";
                // Cleared before the release is dropped. If the restore below throws, the loop
                // comes back here, and a flag still set would drop a second release that has not
                // run.
                nextRelease = false;
                dropFirstRelease();
            }
            restoreDetailedUpdateInformation(backup);
            // Without backup the current release is continued and its modules have been merged in
            // place; there is no new release that would have to be checked for work.
            if (!backup)
            {
                return;
            }
            initProgressCounts();
            // A next release that is already installed is passed over like the finished one before
            // it: nextRelease is set again and the loop takes the one after. On the last release
            // the method returns with nothing open, and the caller ends the run.
            if (m_ProgressTracker.getRemainingModuleCount() != 0)
            {
                return;
            }
            const DownloadPlan plan = getCurrentDownloadPlan();
            if (!plan.isSequenceUpdate() || plan.getReleaseSequence().size() <= 1)
            {
                m_Logger << 5 << "No further updates available! Stop software download!";
                return;
            }
            nextRelease = true;
            continue;
        }
        catch (const ZuruPopupError& e)
        {
            m_Logger << 5 << " Could not continue update! Error: " << e.what();
            code = e.m_Code;
            if (code == CODE_MEDIUM_NOT_MOUNTED)
            {
                if (retries > 0)
                {
                    // The network medium may still come up: wait without being taken for hung.
                    utils::ZuruAlive::extendDeadline(20);
                    m_Services.m_SleepMillis(20000);
                }
                // No popup is shown for this code. It is treated as a popup nobody answered and so
                // uses up the automatic retries.
                answer = progress::IProgressTracker::NO_ANSWER;
            }
            else
            {
                answer = m_ProgressTracker.showError(e.what(), "----", "----", e.m_PopupType, e.m_Code,
                                                     e.m_Detail, POPUP_SECONDS);
            }
        }
        catch (const std::exception& e)
        {
            // The other failures share one code, a release missing from the examined medium among
            // them, and therefore share one count of retries.
            const std::string message = std::string("Could not continue update! Error: ") + e.what();
            m_Logger << 5 << message;
            code = CODE_RESTORE_FAILED;
            answer = m_ProgressTracker.showError(message, "----", "----", 2, CODE_RESTORE_FAILED, 0,
                                                 POPUP_SECONDS);
        }
        // A retry asked for by the user changes neither counter, so it is not limited by the
        // numbers above.
        if (answer == device::DownloadRetryCode::retry)
        {
            m_Logger << 4 << "Try to restore the download plan";
            lastCode = code;
            continue;
        }
        bool giveUp = answer != progress::IProgressTracker::NO_ANSWER;
        if (!giveUp)
        {
            // The same code failing over and over: the first failure sets retries to 3 and leaves
            // 2, the second leaves 1, the third 0, and the fourth gives up, which makes three
            // automatic retries. A different code starts at 3 again, but with codes that keep
            // alternating the tenth unanswered failure finds automaticRetries at 9 and ends the
            // run.
            if (code != lastCode)
            {
                retries = RETRIES_PER_CODE;
            }
            else if (retries <= 0)
            {
                giveUp = true;
            }
            if (automaticRetries >= MAX_AUTOMATIC_RETRIES)
            {
                giveUp = true;
            }
        }
        if (giveUp)
        {
            m_Logger << 4 << "Restoring download plan not possible. Abort pending updates!";
            abortRunningUpdate();
            // A customer update has no summary to wait for and is closed at once. A service update
            // stays open with its modules failed, for the summary and the back documentation.
            if (m_CustomerUpdate.load())
            {
                finalizeDownload(true);
                resetDownloadState();
                getPowerManagementControl().setCustomOff();
            }
            return;
        }
        m_Logger << 4 << "Automatic retry to restore the download plan. Retries left:" << retries;
        lastCode = code;
        --retries;
        ++automaticRetries;
    }
}

// Finds the plan's medium and the update container on it, examines the container again and builds
// the release's plan from it. With replacePlan that plan becomes the current one, as for the next
// release of a sequence; otherwise its tasks are merged into the current plan, which keeps its
// results. A missing medium or container and a changed checksum are thrown as ZuruPopupError for
// continuePendingUpdate.
void DownloadManager::restoreDetailedUpdateInformation(bool replacePlan)
{
    using progress::popup::ZuruPopupError;
    constexpr uint32_t NETWORK_MEDIUM = 4;
    m_Logger << 1 << "restoreDetailedUpdateInformation"
             << " called";
    const DownloadPlan current = getCurrentDownloadPlan();
    const media::IMediaSource::MediumMap media = m_Services.m_pMedia->getMedia();
    const auto medium = media.find(current.getMedium());
    if (medium == media.end())
    {
        // The code 21 has to stay equal to CODE_MEDIUM_NOT_MOUNTED in continuePendingUpdate, which
        // waits and tries again on it without a popup. Other media get 22, which is put to the
        // user.
        if (current.getMedium() == NETWORK_MEDIUM)
        {
            throw ZuruPopupError("Mounting of NFS download medium failed!", 2, 21);
        }
        throw ZuruPopupError("Can not find the correct medium!", 2, 22);
    }
    std::string container;
    // The first path of the medium that holds a metainfo file is taken; later ones are not looked
    // at.
    for (const std::string& path : medium->second)
    {
        if (isValidSource(path))
        {
            container = path;
            break;
        }
    }
    if (container.empty())
    {
        throw ZuruPopupError("Can not find a valid update container!", 10, 11);
    }
    // Called for its effect: it stores the configuration of this container, which
    // getReleaseConfiguration returns below.
    getAvailableReleases(medium->first, container, true);
    std::string releaseName = current.getReleaseName();
    const std::vector<metainfo::ReleaseInfo> sequence = current.getReleaseSequence();
    // In a sequence the front names the release to build. While a release is being continued that
    // is the release itself; after dropFirstRelease it is the next one, whereas the plan's own
    // name is still that of the finished release.
    if (current.isSequenceUpdate() && !sequence.empty())
    {
        m_Logger << 2 << "Sequence Update - Length: " << sequence.size();
        m_Logger << 2 << "Old release: " << releaseName;
        releaseName = sequence.front().getReleaseName();
        m_Logger << 2 << "Next release: " << releaseName;
    }
    // An unknown name throws here, in contrast to findReleaseInfo, and reaches the general handler
    // of continuePendingUpdate.
    const metainfo::ReleaseInfo release = getReleaseConfiguration()->getReleaseInfo(releaseName);
    DownloadPlan restored = buildPlan(release, current);
    // The checksums are not compared in this case: the current plan may belong to the release
    // before, whose metainfo has a checksum of its own.
    if (replacePlan)
    {
        restored.setSequenceUpdate(current.isSequenceUpdate());
        restored.setReleaseSequence(sequence);
        restored.setCustomerUpdateMode(current.isCustomerUpdateMode());
        setCurrentDownloadPlan(restored);
        return;
    }
    if (current.getCrc() != restored.getCrc())
    {
        if (!current.getCrc().empty())
        {
            const std::string message =
                "Metainfo Checksum has changed! Content of metainfo2.txt was manipulated!";
            m_Logger << 5 << message;
            // Thrown before the merge, so that no task of the differing release enters the current
            // plan.
            throw ZuruPopupError(message, 10, 4);
        }
        m_Logger << 4
                 << "Selection file did not contain a Metainfo checksum! metainfo2.txt could not be "
                    "checked for manipulation!";
    }
    mergeRestoredPlan(restored);
}

// Gives the current plan's modules the tasks and dependencies of the restored plan and keeps their
// results and selection. A selectable module that the medium no longer offers is failed. If a
// whole device has no counterpart, its modules are left as they are.
void DownloadManager::mergeRestoredPlan(const DownloadPlan& restored)
{
    // The copy shares its module updates with the current plan: the merge works in place.
    const DownloadPlan current = getCurrentDownloadPlan();
    const DownloadJournalWriter journalWriter;
    const auto isPending = [](const module::ModuleUpdate& update)
    {
        const int result = update.getUpdateResult();
        return update.isSelected() && result != module::UPDATE_RESULT_UPDATED &&
               result != module::UPDATE_RESULT_FAILED;
    };
    // Failed with a journal entry, so that a later restore reads it as failed, not pending.
    const auto fail = [&](const std::string& deviceText, module::ModuleUpdate& update)
    {
        // Asked before the result is set: afterwards the module counts as failed, and isPending
        // would be false in every case.
        const bool wasPending = isPending(update);
        update.setUpdateResult(module::UPDATE_RESULT_FAILED);
        if (wasPending)
        {
            // Start and finish are written together because the module did not run. One that was
            // not pending gets no entry; it has its result already or was not selected.
            journalWriter.writeStartFinish({{deviceText, update.toString()}}, module::UPDATE_RESULT_FAILED);
        }
    };
    for (auto devicePlan = current.devicePlansBegin(); devicePlan != current.devicePlansEnd(); ++devicePlan)
    {
        const std::string deviceText = devicePlan->first.toString();
        const auto restoredDevice = restored.findDevicePlan(devicePlan->first);
        if (restoredDevice == restored.devicePlansEnd())
        {
            m_Logger << 4 << "Could not get update informations for device " << deviceText << "!";
            continue;
        }
        for (auto it = devicePlan->second.modulesBegin(); it != devicePlan->second.modulesEnd(); ++it)
        {
            module::ModuleUpdate& update = **it;
            const auto found = restoredDevice->second.findModule(update);
            if (found == restoredDevice->second.modulesEnd())
            {
                if (update.isSelectable())
                {
                    m_Logger << 5 << "No update information for device " << deviceText << ", module "
                             << update.getModuleName();
                    fail(deviceText, update);
                }
                else
                {
                    m_Logger << 4 << "No update information for device " << deviceText << ", module "
                             << update.getModuleName() << "!";
                }
                continue;
            }
            // The tasks are replaced even for modules that are finished or not selected; their
            // results stay untouched.
            update.setTasks((*found)->getTasks());
            const module::ModuleUpdate::Ptr required = (*found)->getDependency();
            if (!required.get())
            {
                continue;
            }
            // The marker of an absent module denotes none of the current plan's modules.
            const module::ModuleUpdate::Ptr inCurrent =
                required.get() == module::ModuleUpdate::NotPresent.get()
                    ? module::ModuleUpdate::None
                    : current.findModuleUpdate(*required);
            // Three cases follow. A required module that is selected becomes the dependency, and
            // it is the current plan's object, because the restored plan's one does not carry this
            // update's results. One that could have been selected but was not leaves the
            // dependency as it is, so the user's choice does not block the module. In the
            // remaining case the module is marked as depending on something absent.
            if (inCurrent.get() && inCurrent->isSelected())
            {
                update.setDependency(inCurrent);
            }
            else if (inCurrent.get() && inCurrent->isSelectable())
            {
                m_Logger << 4 << "Module " << update.getModuleName() << " Dependency "
                         << required->getModuleName() << " not selected -> Install (User Override)";
            }
            else
            {
                m_Logger << 4 << "Module " << update.getModuleName() << " Dependency "
                         << required->getModuleName() << " not in Current DownloadPlan -> NotPresent";
                update.setDependency(module::ModuleUpdate::NotPresent);
            }
            // An uninterrupted run fails a module whose required module failed.
            if (inCurrent.get() && inCurrent->getUpdateResult() == module::UPDATE_RESULT_FAILED &&
                isPending(update))
            {
                m_Logger << 4 << "Module " << update.getModuleName() << " Dependency "
                         << required->getModuleName() << " failed -> failed";
                fail(deviceText, update);
            }
        }
    }
}

// Counts the modules of the current plan again and hands the totals to the tracker; 2 updated, 1
// failed and 3 open give a total of 6. It has to be called after a change of plan, since
// getRemainingModuleCount otherwise still speaks of the former one. Only devices registered now
// are looked at, so a missing device's open modules are not seen as work.
void DownloadManager::initProgressCounts()
{
    const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
    const DownloadPlan plan = getCurrentDownloadPlan();
    int updated = 0;
    int failed = 0;
    int open = 0;
    for (const auto& entry : devices)
    {
        const auto devicePlan = plan.findDevicePlan(entry.first);
        if (devicePlan == plan.devicePlansEnd())
        {
            m_Logger << 4 << "No download plan for device " << entry.first.getName()
                     << "! Is it a new device? ";
            continue;
        }
        m_Logger << 1 << "Planned Update tasks for device " << entry.first.getName();
        for (auto it = devicePlan->second.modulesBegin(); it != devicePlan->second.modulesEnd(); ++it)
        {
            const int result = (*it)->getUpdateResult();
            if ((*it)->isSelected() && result != module::UPDATE_RESULT_UPDATED &&
                result != module::UPDATE_RESULT_FAILED)
            {
                m_Logger << 1 << "Selected Modules: " << (*it)->toString();
                ++open;
            }
            else if (result == module::UPDATE_RESULT_UPDATED)
            {
                ++updated;
            }
            else if (result == module::UPDATE_RESULT_FAILED)
            {
                m_Logger << 1 << "Update failed for module: " << (*it)->toString();
                ++failed;
            }
        }
    }
    m_ProgressTracker.startDownload(updated, failed, updated + failed + open, m_CustomerUpdate.load());
}

// Ends a run that broke off. The steps have their own handlers, so that a failing abort does not
// keep the restart from being requested, and the general handlers are needed because an exception
// leaving a noexcept function would end the process.
void DownloadManager::endFailedRun(bool customerUpdate) noexcept
{
    m_State = STATE_FAILED;
    try
    {
        abortRunningUpdate();
    }
    catch (const std::exception& e)
    {
        m_Logger << 5 << "endFailedRun: the update could not be aborted: " << e.what();
    }
    catch (...)
    {
        m_Logger << 5 << "endFailedRun: the update could not be aborted";
    }
    try
    {
        if (customerUpdate)
        {
            // No restart is requested for a customer update; switching its power mode off is all
            // that is done here.
            getPowerManagementControl().setCustomOff();
        }
        else
        {
            triggerRestart(false);
        }
    }
    catch (...)
    {
        m_Logger << 5 << "endFailedRun: the end of the run could not be requested";
        if (!customerUpdate)
        {
            // The shortest way to the restart, for the case that triggerRestart itself threw
            // before it set this flag.
            utils::ThreadControl::setFlags(utils::ThreadControl::FLAG_RESTART);
        }
    }
}

// Launches the steps of the current plan in the order of m_UpdateSteps. A service update only
// marks itself open in its first run and launches nothing; its modules run after the restart, when
// the state is found set. It may also return between steps and go on after a further restart. A
// customer update runs through in one call and closes itself at the end.
void DownloadManager::executeCurrentDownloadPlan()
{
    m_Logger << 1 << "executeCurrentDownloadPlan"
             << " called";
    const bool customerUpdate = m_CustomerUpdate.load();
    if (m_DownloadSystem.getDownloadState() == IDownloadSystem::STATE_NONE)
    {
        // Set after executeUpdateTasks has saved the selection file, so that a start which finds
        // this state also finds the plan to restore.
        m_DownloadSystem.setDownloadState(IDownloadSystem::STATE_UPDATE);
        KARVEX_FAILPOINT("run.pending");
        if (!customerUpdate)
        {
            return;
        }
    }
    m_DownloadDevices = m_DeviceList.getDownloadDevices();
    const DownloadPlan plan = getCurrentDownloadPlan();
    schedule::UpdateRun run =
        m_Services.m_pUpdateRuns->create(customerUpdate, plan.getMaxParallelDevices(), m_ProgressTracker,
                                         m_pObserverRegistry, m_DownloadSystem);
    run.m_pScheduler->createUpdateSchedule(plan, m_DownloadDevices);
    m_CustomerUpdateInfoHandler.findCustomerUpdates(plan);
    m_State = STATE_RUNNING;
    m_pObserverRegistry->notifyStartUpdate();
    // Has to succeed before the first step writes anything. On failure remountWritable has already
    // decided between a further try after the restart and giving up, so there is nothing left to
    // do here.
    if (!remountWritable(customerUpdate))
    {
        return;
    }
    // A unit that started read-only after a reset could not take them away when the module was given up.
    removeCutCopiesOfFailed(plan);
    bool stepRan = false;
    for (const UpdateStep& step : m_UpdateSteps)
    {
        m_Logger << 3 << "Update Step: " << step.m_Name;
        if (run.m_pScheduler->getNumberOfUpdates(static_cast<uint8_t>(step.m_Type)) == 0)
        {
            m_Logger << 2 << "No Updates to do!";
            continue;
        }
        if (step.m_Type == schedule::STEP_EMERGENCY_IMAGES)
        {
            // If an earlier step has updated something in this process, a service update returns
            // here. After the restart those modules are closed, the earlier steps find no updates,
            // stepRan stays false and the images are written.
            if (!customerUpdate && stepRan)
            {
                m_Logger << 3 << "Do a restart before updating the Emergency Images!";
                return;
            }
            // Stored while the emergency images are being written, so that a reset during this
            // step can be told from one in another step. It goes back to STATE_UPDATE when the
            // step is closed.
            m_DownloadSystem.setDownloadState(IDownloadSystem::STATE_EMERGENCY_IMAGES);
        }
        KARVEX_FAILPOINT("step.before");
        const int result = run.m_pLauncher->launch(static_cast<int32_t>(step.m_Type));
        KARVEX_FAILPOINT("step.after");
        if (result != schedule::LAUNCH_NOTHING_UPDATED)
        {
            stepRan = true;
        }
        // A service update stops on a result above LAUNCH_UPDATED and leaves the remaining steps
        // for after the restart. An aborted launch also fails the rest of the plan, unless the
        // system is in its emergency state. A customer update carries on with the next step
        // whatever the result is.
        if (result > schedule::LAUNCH_UPDATED && !customerUpdate)
        {
            if (result == schedule::LAUNCH_ABORTED &&
                m_DownloadSystem.getDownloadState() != IDownloadSystem::STATE_EMERGENCY)
            {
                abortRunningUpdate();
            }
            return;
        }
        // Updates still in the schedule after the launch are failed, so that a closed step leaves
        // none of its modules waiting.
        run.m_pScheduler->failUpdates(run.m_pScheduler->takeSchedule(static_cast<int32_t>(step.m_Type)));
        m_DownloadSystem.setDownloadState(IDownloadSystem::STATE_UPDATE);
        KARVEX_FAILPOINT("step.closed");
    }
    m_CustomerUpdateInfoHandler.reset();
    const bool success = m_ProgressTracker.getFailedModuleCount() == 0;
    if (!success)
    {
        m_Logger << 4 << "Errors have occured during the update! ";
    }
    // A customer update is closed here and its state cleared last. A service update stores the
    // train name alone; finalizeDownload follows after its back documentation.
    if (customerUpdate)
    {
        finalizeDownload(true);
        m_pObserverRegistry->notifyFinishUpdate(success);
        m_ProgressTracker.finishDownload();
        resetDownloadState();
    }
    else
    {
        storeTrainName();
    }
    KARVEX_FAILPOINT("run.remount");
    // A failure is logged and changes nothing else, since the modules are already through at this
    // point.
    if (m_Services.m_pRemounter->remount(m_ProgressTracker, m_Logger, false) != 0)
    {
        m_Logger << 4 << "executeCurrentDownloadPlan"
                 << ": remount eMMC to read-only failed!";
    }
}

// Makes the partitions writable and returns whether the run may go on. False leaves a service
// update open for its restart, or, after too many failures, leaves an aborted plan behind.
bool DownloadManager::remountWritable(bool customerUpdate)
{
    // Starts in a row whose remount failed before the update gives up: the journal holds
    // the count, so it survives the restarts and goes with the update.
    constexpr int MAX_FAILED_REMOUNTS = 3;
    const DownloadJournalWriter journalWriter;
    if (m_Services.m_pRemounter->remount(m_ProgressTracker, m_Logger, true) == 0)
    {
        // A success is written only if failures stand in the journal. It starts the count again,
        // which is what makes it a count of failures in a row.
        if (DownloadJournal().getFailedRemountCount() != 0)
        {
            journalWriter.writeRemount(true);
        }
        return true;
    }
    m_Logger << 5 << "executeCurrentDownloadPlan"
             << ": remount eMMC to read-write failed!";
    // A service update tries again after its restart; a customer update has no restart to
    // wait for.
    if (!customerUpdate)
    {
        // This failure is included: with 0 in the journal failures is 1, and the update goes on
        // after the restart; the same happens at 2. With 2 in the journal failures is 3, which is
        // no longer below the limit, and the update is aborted.
        const int failures = DownloadJournal().getFailedRemountCount() + 1;
        journalWriter.writeRemount(false);
        if (failures < MAX_FAILED_REMOUNTS)
        {
            m_Logger << 4 << "executeCurrentDownloadPlan: remount failed " << failures << " times in a row, "
                     << "the update goes on after the restart";
            return false;
        }
        m_Logger << 5 << "executeCurrentDownloadPlan: remount failed " << failures
                 << " times in a row, the pending modules are failed";
    }
    // Closed as failed, the next start shows it instead of restarting into the same failure.
    abortRunningUpdate();
    m_State = STATE_FAILED;
    return false;
}

// ---- closing an update ----

void DownloadManager::updateSparePartNumber()
{
    m_Logger << 1 << "updateSparePartNumber";
    // The software part number is derived from this reference. Without a tnrref file it is the
    // reference itself, with a matching line it is the second number of that line, and without a
    // match it is the reference with its middle group set to zeros.
    const std::string reference = m_DownloadSystem.getReferencePartNumber();
    // Writes a changed number only, as this method runs at idle starts and again at the close of
    // an update.
    const auto store = [this](const std::string& number)
    {
        if (m_DownloadSystem.getSwSparePartNumber() != number)
        {
            m_DownloadSystem.setSwSparePartNumber(number);
        }
    };
    std::ifstream file(api::getTnrRefPath());
    if (!file)
    {
        m_Logger << 2 << "can't find tnrref File";
        store(reference);
        return;
    }
    m_Logger << 2 << "read tnrref File";
    std::string first;
    std::string second;
    // A line has the form "reference;replacement": the first read stops at the semicolon, the
    // second takes the rest of the line.
    while (std::getline(file, first, ';'))
    {
        const bool hasSecond = static_cast<bool>(std::getline(file, second));
        // Both numbers are brought to 11 characters, but the reference is compared as the system
        // delivers it. It therefore has to have that width, trailing blanks included, for a line
        // to match.
        normalizePartNumber(first);
        normalizePartNumber(second);
        if (hasSecond && first == reference)
        {
            m_Logger << 2 << "replace with number from tnrref file";
            store(second);
            return;
        }
    }
    m_Logger << 2 << "replace with "
             << "\"000\"";
    // Characters 4 to 6 become zeros: "ABCDEF123G" gives "ABC000123G". A reference with fewer than
    // 6 characters is stored unchanged.
    std::string derived = reference;
    if (derived.size() >= 6)
    {
        derived.replace(3, 3, "000");
    }
    store(derived);
}

// The common close of a release. A reset before the end leaves the download state set and the
// close is run again, so a step added here has to bear being repeated. deleteSelectionFile is
// false between the releases of a sequence, whose file is still needed. Clearing the download
// state is left to the caller, after this method.
void DownloadManager::finalizeDownload(bool deleteSelectionFile)
{
    KARVEX_FAILPOINT("finalize.1");
    m_Services.m_MoveKeys(m_ProgressTracker);
    KARVEX_FAILPOINT("finalize.2");
    DownloadPlan plan;
    {
        std::lock_guard<std::mutex> guard(m_PlanMutex);
        // Set on the current plan and copied under the same lock, so that the history entry
        // carries the stop time.
        m_CurrentDownloadPlan.setStopTime();
        plan = m_CurrentDownloadPlan;
    }
    // A close cut short by a reset runs again at the next start: the plan enters once.
    if (m_History.getNumberOfDownloadPlans() == 0 || !m_History.getLatestDownloadPlan().isSameRun(plan))
    {
        m_History.addDownloadPlan(plan);
    }
    KARVEX_FAILPOINT("finalize.3");
    storeTrainName();
    KARVEX_FAILPOINT("finalize.4");
    // The sync that follows writes out what the steps so far have stored, before the files that
    // mark the update as open are removed.
    updateSparePartNumber();
    ::sync();
    KARVEX_SYNCED_ALL();
    KARVEX_FAILPOINT("finalize.5");
    m_DownloadSystem.enableWatchdogReset(1);
    KARVEX_FAILPOINT("finalize.6");
    m_Services.m_EnableWriteProtect(m_DeviceList.getDownloadDevices());
    KARVEX_FAILPOINT("finalize.7");
    // The selection file and the journal say that the update is open: they go last.
    if (deleteSelectionFile)
    {
        m_Logger << 2 << "delete selection file " << api::getSelectionFilePath();
        removeAndSync(api::getSelectionFilePath());
        KARVEX_FAILPOINT("finalize.8");
    }
    // The journal goes even if the selection file stays: that file has been saved with the
    // results, and the entries must not be credited to the next release. A journal left by a reset
    // between the two removals is dropped by saveSelectionFile when a new plan is saved.
    m_Logger << 2 << "delete journal " << api::getJournalPath();
    removeAndSync(api::getJournalPath());
    KARVEX_FAILPOINT("finalize.9");
}

void DownloadManager::storeTrainName()
{
    const DownloadPlan plan = getCurrentDownloadPlan();
    if (plan.isSkipSaveTrainName() || !isMainUnitUpdated())
    {
        return;
    }
    // Only a warning: the version and train name are stored for a customer update as well. What
    // prevents it is the plan's skipSaveTrainName, tested above.
    if (m_CustomerUpdate.load())
    {
        m_Logger << 4 << "MU-Version and Trainname should not be set for Customer Updates!"
                 << " Missing entry in metainfo2.txt - 'skipSaveTrainName'!";
    }
    m_DownloadSystem.setSoftwareVersion(plan.getMuVersion());
    m_DownloadSystem.setTrainName(plan.getReleaseName(), plan.getMuVersion());
}

// True as soon as one module of types 1 to 4, on a registered device that is not external, has the
// result "updated" or 4. An updated module of type 2 is enough even if one of type 3 failed; an
// updated module of type 5 does not count. Devices that are not registered now are passed over.
bool DownloadManager::isMainUnitUpdated()
{
    const device::DownloadDeviceList devices = m_DeviceList.getDownloadDevices();
    const DownloadPlan plan = getCurrentDownloadPlan();
    for (auto it = plan.devicePlansBegin(); it != plan.devicePlansEnd(); ++it)
    {
        const auto device = devices.getDevice(it->first);
        if (!device.get() || device->isExternal())
        {
            continue;
        }
        for (auto module = it->second.modulesBegin(); module != it->second.modulesEnd(); ++module)
        {
            const int result = (*module)->getUpdateResult();
            const uint32_t type = (*module)->getModuleType();
            if ((result == module::UPDATE_RESULT_UPDATED || result == 4) && type >= 1 && type <= 4)
            {
                m_Logger << 3 << "MainUnit update detected, at least one module was successfully updated";
                m_Logger << 3 << (*module)->getModuleName() << " Result: " << result << " Section: " << type;
                return true;
            }
        }
    }
    return false;
}

// Leaves the update open in STATE_FINISHED, the state from which showBackDocumentation moves on.
void DownloadManager::showDownloadSummary()
{
    m_State = STATE_FINISHED;
    m_ProgressTracker.finishDownload();
    utils::ZuruAlive::suspend();
    m_Logger << 3 << "Download completed! Show Summary!";
}

// ---- back documentation and restart ----

void DownloadManager::triggerRestart(bool sendDefaultOff)
{
    m_Logger << 1 << "triggerRestart"
             << " called";
    m_Logger << 1 << "Prepare restart.";
    m_Logger << 1
             << "-->ZuruProgressListener.updateTriggerPanel(TRIGGER_TRIGGER_REBOOT, ATTRVALIDFLAG_VALID)";
    // The preparation only tells others; whatever fails in it, the restart is requested.
    try
    {
        m_ProgressTracker.requestRestart();
    }
    catch (const std::exception& e)
    {
        m_Logger << 5 << "triggerRestart: the HMI could not be told of the restart: " << e.what();
    }
    try
    {
        m_pObserverRegistry->notifyPrepareReboot();
    }
    catch (const std::exception& e)
    {
        m_Logger << 5 << "triggerRestart: an observer failed to prepare the restart: " << e.what();
    }
    // Leaves the HMI and the observers told above time to react before the restart is requested.
    m_Logger << 1 << "Arbitrary wait for 3 sec.";
    m_Services.m_SleepMillis(3000);
    m_Logger << 3 << "Trigger ZURU restart.";
    KARVEX_FAILPOINT("restart.trigger");
    // abortBackDocumentation passes true, as its update is closed by then. endFailedRun passes
    // false and leaves the default mode on, because its update is still open and goes on to its
    // summary after the restart.
    if (sendDefaultOff)
    {
        getPowerManagementControl().setDefaultOff();
    }
    utils::ThreadControl::setFlags(utils::ThreadControl::FLAG_RESTART);
}

// Moves from the summary to the back documentation. Only STATE_FINISHED leads there; a repeated
// call in STATE_BACK_DOCUMENTATION does nothing, and other states are logged as an error. A
// customer update has no back documentation and goes to idle instead.
void DownloadManager::showBackDocumentation()
{
    m_Logger << 1 << "showBackDocumentation"
             << " called";
    const int state = m_State.load();
    if (state == STATE_FINISHED)
    {
        if (m_CustomerUpdate.load())
        {
            m_Logger << 4 << "Custom update doesn't support BackDocumentation.";
            m_State = STATE_IDLE;
            return;
        }
        m_Logger << 3 << "show BackDocumentation.";
        m_State = STATE_BACK_DOCUMENTATION;
        m_pObserverRegistry->notifyStartBackDocumentation();
        m_ProgressTracker.requestBackDocumentation();
    }
    else if (state != STATE_BACK_DOCUMENTATION)
    {
        m_Logger << 5 << "try to show BackDocumentation in state: " << state;
    }
}

// Stores the table of external devices and, for a service update in its final phase, closes the
// update and restarts. The table is stored in whatever state the call comes, so it can also be
// confirmed without an open update.
void DownloadManager::confirmBackDocumentation()
{
    m_Logger << 1 << "confirmBackDocumentation"
             << " called";
    m_Logger << 3 << "BackDocumentation confirmed! ";
    const device::ExternalDeviceInfoList table =
        m_DeviceList.getDownloadDevices().getExternalDeviceInfoList();
    bool stored = false;
    {
        // Keeps two confirmations from writing the table file at the same time; the table itself
        // was built before the lock.
        std::lock_guard<std::mutex> guard(m_DeviceTableMutex);
        stored = table.store(api::getDeviceTablePath(), *m_Services.m_pHardware);
    }
    // The observers learn whether the table was stored, but a failure does not hold up the close.
    // The state is read before the exchange below, so a confirmation straight from the summary is
    // reported as made outside the back documentation.
    m_pObserverRegistry->notifyFinishBackDocumentation(stored, m_State.load() == STATE_BACK_DOCUMENTATION);
    if (m_CustomerUpdate.load())
    {
        return;
    }
    // A confirmation may come straight from the summary, without showBackDocumentation. The
    // exchange turns STATE_FINISHED into STATE_BACK_DOCUMENTATION in one step and leaves other
    // states alone; from idle, for instance, the test below fails and the method ends with the
    // table stored.
    int expected = STATE_FINISHED;
    m_State.compare_exchange_strong(expected, STATE_BACK_DOCUMENTATION);
    KARVEX_FAILPOINT("backDocumentation.stored");
    if (m_State.load() == STATE_BACK_DOCUMENTATION)
    {
        // The order matters: the update is closed, then its state is cleared, and the restart is
        // requested last. The next start then finds no open update and comes up idle.
        finalizeDownload(true);
        KARVEX_FAILPOINT("backDocumentation.finalized");
        resetDownloadState();
        m_Services.m_SleepMillis(5000);
        getPowerManagementControl().setDefaultOff();
        utils::ThreadControl::setFlags(utils::ThreadControl::FLAG_RESTART);
    }
}

// Closes the update without storing the device table. The observers are told after the state has
// been cleared, and the restart is requested with the default power mode switched off.
void DownloadManager::abortBackDocumentation()
{
    m_Logger << 1 << "abortBackDocumentation"
             << " called";
    finalizeDownload(true);
    resetDownloadState();
    m_pObserverRegistry->notifyAbortBackDocumentation();
    triggerRestart(true);
}

} // namespace orv::velmora::system::swdownload
