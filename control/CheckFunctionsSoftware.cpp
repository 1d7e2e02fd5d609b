/*
 * Compares the software versions planned by the last download with those the internal devices
 * report, and sends the differences to the observers. The plan is first copied on a worker thread,
 * and the check waits a limited time for it. Then the planned devices are taken one by one: a busy
 * device is waited for, its installed modules are read, and the planned modules are matched
 * against them. Marks set during the matching show which installed modules no plan entry referred
 * to, and these are reported as well.
 */
#include "control/CheckFunctions.h"
#include "control/IDownloadManagerView.h"
#include "control/ObserverRegistry.h"
#include "foundation/FunctionTask.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "foundation/ZuruWorker.h"
#include "metainfo/DownloadPlan.h"
#include "platform/common/system/Thread.h"
#include "platform/common/time/Clock.h"
#include "state/plan/CustomerModules.h"

#include <condition_variable>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
const char* const P = "checkForIncompatibleSoftware";
constexpr int MAX_WAIT_SECONDS = 60;

// Joins device, hardware index and module name with hyphens, such as "unit-2-nav".
std::string moduleText(const std::string& deviceText, const module::ModuleIdentifier& m)
{
    return deviceText + "-" + std::to_string(static_cast<unsigned>(m.getHardwareIndex())) + "-" +
           m.getModuleName();
}

// Shows a version in decimal and hexadecimal, so 26 becomes "26 = 0x1a".
std::string versionPair(uint32_t version)
{
    std::ostringstream text;
    text << version << " = 0x" << std::hex << version;
    return text.str();
}

// Looks at the requested status too, so the answer is true as soon as the lock is asked for, not
// only once it is reached.
bool downloadWantsLock()
{
    return ThreadControl::getRequestedStatus(ThreadControl::SLOT_DOWNLOAD) == ThreadControl::STATUS_LOCK ||
           ThreadControl::getStatus(ThreadControl::SLOT_DOWNLOAD) == ThreadControl::STATUS_LOCK;
}

// The copy lives here, not on the check's stack, so that a copy that runs after the check
// gave up writes into memory that still exists.
struct PlanCopy
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false; // guarded by mutex
    std::string error;     // guarded by mutex
    // Filled by the worker without holding the mutex, so it may be read only after finished was
    // seen as true under the mutex.
    schedule::DownloadPlan plan;
};
} // namespace

// Throws runtime_error when the plan copy fails or comes too late; like the exit for a download,
// that ends the run without a notification.
void CheckFunctions::checkForIncompatibleSoftware()
{
    m_Logger << 2 << P << " entered";
    const device::DownloadDeviceList snapshot = m_DownloadManager.getDownloadDevices();

    auto copy = std::make_shared<PlanCopy>();
    m_ThreadPool.getWorker(ZuruThreadPool::WORKER_DSI_DIAGNOSIS_MEDIA)
        .queueTask(createFunctionTask(
            [this, copy]()
            {
                std::string error;
                // The failure is carried over as text, because it has to be thrown again on the
                // thread of the check.
                try
                {
                    copyLastDownloadPlanSync(copy->plan);
                }
                catch (const std::exception& e)
                {
                    error = e.what();
                }
                std::lock_guard<std::mutex> lock(copy->mutex);
                copy->error = error.empty() ? std::string() : error;
                copy->finished = true;
                copy->done.notify_all();
            }));
    {
        std::unique_lock<std::mutex> lock(copy->mutex);
        const auto deadline = orv::common::time::Clock::deadlineAfter(WORKER_WAIT_MS);
        // The flag carries the outcome, not the notification: the worker may be done before the
        // wait begins, and then the predicate is already true.
        if (!orv::common::time::Clock::waitUntil(copy->done, lock, deadline,
                                                 [&copy]() { return copy->finished; }))
        {
            throw std::runtime_error("copyLastDownloadPlanSync: no answer of the worker in time");
        }
        if (!copy->error.empty())
        {
            throw std::runtime_error("copyLastDownloadPlanSync: " + copy->error);
        }
    }

    // Counts over all devices, not per device: if the first needs 40 seconds, the others share the
    // remaining 20.
    int waitCounter = 0;
    std::vector<IncompatibleModuleEntry> result;
    for (auto devicePlan = copy->plan.devicePlansBegin(); devicePlan != copy->plan.devicePlansEnd();
         ++devicePlan)
    {
        const std::string deviceText = devicePlan->first.toString();
        const device::DeviceIdentifier deviceId(deviceText);
        const auto registered = snapshot.find(devicePlan->first);
        if (registered == snapshot.end())
        {
            m_Logger << 3 << P << ": skip unknown device " << deviceText;
            continue;
        }
        const auto& pDevice = registered->second;
        if (!pDevice)
        {
            m_Logger << 4 << P << ": skip unimplemented device " << deviceText;
            continue;
        }
        if (pDevice->isExternal())
        {
            m_Logger << 1 << P << ": skip external device " << deviceText;
            continue;
        }
        const std::string deviceName = devicePlan->first.getName();
        // Both tests must hold for the skip; a customer update device that is not a data module is
        // examined further.
        if (customer::isCustomerUpdateModule(deviceName, "") && customer::isDataModule(deviceName))
        {
            m_Logger << 2 << P << ": skip customer update software device " << deviceText;
            continue;
        }
        const schedule::DeviceDownloadPlan& modules = devicePlan->second;

        std::vector<module::ModuleIdentifier> installed;
        // Covers the state query, the wait and the version read, so a failure in any of them leads
        // to the same error entries below.
        try
        {
            int state = pDevice->getDeviceState();
            if (state == 1)
            {
                const int start = waitCounter;
                while (state == 1)
                {
                    // The limit is reached at 60 counted seconds. The device still has state 1
                    // then, but its versions are read all the same, and a later busy device gets
                    // no further sleep.
                    if (waitCounter > MAX_WAIT_SECONDS - 1)
                    {
                        m_Logger << 4 << P << ": device "
                                 << "\"" << deviceText << "\""
                                 << " still not ready (total waiting time of " << waitCounter
                                 << " secs reached)";
                        break;
                    }
                    orv::common::system::Thread::sleep(1000);
                    ++waitCounter;
                    // Asked after each second of sleep, so a starting download is noticed during a
                    // long wait. The differences found so far are dropped.
                    if (downloadWantsLock())
                    {
                        m_Logger << 3 << P << ": exit due to download start while waiting for device "
                                 << "\"" << deviceText << "\""
                                 << " to become ready";
                        return;
                    }
                    state = pDevice->getDeviceState();
                }
                if (state != 1)
                {
                    m_Logger << 3 << P << ": device "
                             << "\"" << deviceText << "\""
                             << " is now " << (state == 0 ? "ready" : "waiting for update") << " ("
                             << (waitCounter - start) << " secs waiting)";
                }
            }
            installed = pDevice->getCurrentSwVersions();
        }
        catch (const std::exception& e)
        {
            // No installed version could be read, so the planned modules of the device are entered
            // as not_present with version 0 and their target version.
            for (auto it = modules.modulesBegin(); it != modules.modulesEnd(); ++it)
            {
                if (!*it)
                {
                    m_Logger << 1 << P << ": skip empty module update entry in " << deviceText;
                    continue;
                }
                module::ModuleIdentifier planned(**it);
                m_Logger << 4 << P << ":"
                         << "error when reading device status or software versions for device " << deviceText
                         << ": " << e.what() << " (module " << planned.getModuleName()
                         << ", type: " << static_cast<int32_t>(planned.getModuleType()) << ")";
                planned.setVersion(0);
                result.push_back({deviceId, planned, not_present, (*it)->getTargetVersion()});
            }
            continue;
        }

        try
        {
            // One mark per installed module, set when a planned module matches it.
            std::vector<bool> marks(installed.size(), false);
            // The installed entries by name, in list order: a device of thousands of modules is
            // matched in one pass instead of one search of the whole list per module.
            std::unordered_map<std::string, std::vector<std::size_t>> installedByName;
            for (std::size_t k = 0; k < installed.size(); ++k)
            {
                // Indexes are added in rising order, so the lookup below finds the same first
                // match as a search through the whole list.
                installedByName[installed[k].getModuleName()].push_back(k);
            }
            for (auto it = modules.modulesBegin(); it != modules.modulesEnd(); ++it)
            {
                if (!*it)
                {
                    m_Logger << 1 << P << ": skip empty module update entry in " << deviceText;
                    continue;
                }
                module::ModuleIdentifier planned(**it);
                const uint32_t type = planned.getModuleType();
                const int32_t typeText = static_cast<int32_t>(type);
                // Such an entry marks nothing, so a module that is still installed and named only
                // here is reported as not_referred further down.
                if (type >= 5 && type <= 8)
                {
                    m_Logger << 1 << P << ": skip removal or script " << moduleText(deviceText, planned)
                             << " type: " << typeText;
                    continue;
                }
                std::string baseName;
                if (customer::getCustomerModuleBaseName(planned.getModuleName(), baseName))
                {
                    m_Logger << 2 << P << ": skip customer update module " << planned.getModuleName();
                    continue;
                }
                // The size of the list is no valid index and stands for "no match".
                std::size_t i = installed.size();
                const auto sameName = installedByName.find(planned.getModuleName());
                if (sameName != installedByName.end())
                {
                    // The types must be equal, except that an installed type 2 also fits a planned
                    // type 3 or 4. Installed 2 with planned 3 is a match, installed 3 with planned
                    // 2 is not.
                    for (const std::size_t k : sameName->second)
                    {
                        const module::ModuleIdentifier& m = installed[k];
                        if (m.getHardwareIndex() == planned.getHardwareIndex() &&
                            (m.getModuleType() == type ||
                             (m.getModuleType() == 2 && (type == 3 || type == 4))))
                        {
                            i = k;
                            break;
                        }
                    }
                }
                // The target decides the comparison; the version inside the planned identifier
                // only adds a remark to the log when it differs.
                const uint32_t target = (*it)->getTargetVersion();
                if (i < installed.size())
                {
                    const uint32_t version = installed[i].getVersion();
                    if (marks[i])
                    {
                        // Only logged; the second planned module is still compared with the same
                        // installed one.
                        m_Logger << 1 << P << ": " << moduleText(deviceText, installed[i]) << "-" << typeText
                                 << " double referred";
                    }
                    marks[i] = true;
                    if (version == target)
                    {
                        m_Logger << 1 << P << ": " << moduleText(deviceText, planned)
                                 << " has expected version " << versionPair(version);
                        continue;
                    }
                    std::string old;
                    if (target != planned.getVersion())
                    {
                        old = "old version: " + std::to_string(planned.getVersion());
                    }
                    m_Logger << 4 << P << ": " << moduleText(deviceText, planned) << " has version "
                             << versionPair(version) << "!!!"
                             << " (expected version: " << versionPair(target) << ", " << old << ")";
                    // Keeps the planned identity, including its type, and takes over only the
                    // installed version.
                    module::ModuleIdentifier found(planned);
                    found.setVersion(version);
                    // With target 10, an installed 12 gives newer_version and an installed 8 gives
                    // older_version; equal versions were left above.
                    result.push_back(
                        {deviceId, found, version > target ? newer_version : older_version, target});
                    continue;
                }
                // Without a match these two types are only logged, while other types that get this
                // far become a not_present entry.
                if (type == 3 || type == 4)
                {
                    m_Logger << 1 << P << ": skip " << (type == 3 ? "file" : "dir") << " module "
                             << moduleText(deviceText, planned) << " type: " << typeText << " due to missing "
                             << planned.getModuleName() << ".info file";
                    continue;
                }
                planned.setVersion(0);
                // Chooses only the wording of the log; the entry pushed below is the same in both
                // cases.
                if ((*it)->isNew())
                {
                    m_Logger << 4 << P << ":"
                             << " new module " << moduleText(deviceText, planned) << " of type " << typeText
                             << " unknown version or still not present after ZURU!";
                }
                else
                {
                    m_Logger << 4 << P << ":"
                             << " module " << moduleText(deviceText, planned) << " of type " << typeText
                             << " unknown version or not present after ZURU!";
                }
                result.push_back({deviceId, planned, not_present, target});
            }
            for (std::size_t i = 0; i < installed.size(); ++i)
            {
                // No plan entry matched this module, so there is no target version to give and 0
                // is sent in its place.
                if (!marks[i])
                {
                    m_Logger << 4 << P << ": " << moduleText(deviceText, installed[i]) << "-"
                             << static_cast<int32_t>(installed[i].getModuleType())
                             << " not referred anymore (to remove?)";
                    result.push_back({deviceId, installed[i], not_referred, 0});
                }
            }
        }
        catch (const std::exception&)
        {
            // The entries found so far for this device stand; the next device is examined.
        }
    }

    m_Logger << (result.empty() ? 3 : 4) << P << ": calling observers with list of " << result.size()
             << " entr" << (result.size() == 1 ? "y" : "ies");
    // An empty list is sent too, so observers learn that the check ended without findings.
    m_ObserverRegistry->notifyIncompatibleModules(result);
    m_Logger << 2 << P << ": normal exit";
}

} // namespace orv::velmora::system::swdownload::utils
