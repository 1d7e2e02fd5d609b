/*
 * Sorts the pending modules of a download plan into one queue per step and hands them out in
 * batches per device. createUpdateSchedule must come first: it stores the plan, fills the queues
 * through preSchedule and orders them. getDeviceSchedule then takes batches, holding back modules
 * whose dependency is not done and consulting the in-flight records that beginDeviceUpdate and
 * endDeviceUpdate keep. The failUpdates overloads get modules marked as failed, after which
 * updateSchedule removes those from the queues.
 */
#include "control/DefaultUpdateScheduler.h"

#include "control/api/DeviceCodes.h"
#include "control/api/DownloadDeviceList.h"
#include "metainfo/DeviceDownloadPlan.h"
#include "state/DownloadJournalWriter.h"
#include "state/ZuruAlive.h"

#include <memory>

namespace orv::velmora::system::swdownload::schedule
{

using device::DownloadType;
using device::IDownloadDevice;
using module::ModuleUpdate;
using orv::common::types::SmartPtr;

namespace
{
const int32_t ALL_STEPS[] = {
    STEP_PRE_SCRIPTS,           STEP_BOOTLOADER,       STEP_SYSTEM,     STEP_APPLICATIONS,
    STEP_APPLICATION_EXCLUSIVE, STEP_EMERGENCY_IMAGES, STEP_POST_SCRIPT};

} // namespace

DefaultUpdateScheduler::DefaultUpdateScheduler()
    : m_Logger("orv.system.zuru.schedule"),
      m_StepOfDownloadType{{DownloadType::pre_script, STEP_PRE_SCRIPTS},
                           {DownloadType::bootloader, STEP_BOOTLOADER},
                           {DownloadType::clean_system_flash, STEP_SYSTEM},
                           {DownloadType::system_flash, STEP_APPLICATIONS},
                           {DownloadType::delete_app, STEP_APPLICATIONS},
                           {DownloadType::system_app, STEP_APPLICATIONS},
                           {DownloadType::data, STEP_APPLICATIONS},
                           {DownloadType::delete_behind, STEP_APPLICATIONS},
                           {DownloadType::application, STEP_APPLICATIONS},
                           {DownloadType::application_exclusiv, STEP_APPLICATION_EXCLUSIVE},
                           {DownloadType::clean_emergency_flash, STEP_EMERGENCY_IMAGES},
                           {DownloadType::emergency, STEP_EMERGENCY_IMAGES},
                           {DownloadType::post_script, STEP_POST_SCRIPT}}
{
}

bool DefaultUpdateScheduler::isUpdatePending(const ModuleUpdate& module)
{
    // Updated and failed are both final, which keeps createUpdateSchedule from queueing such a
    // module again and writeFailJournalEntries from overwriting a success.
    const int result = module.getUpdateResult();
    return module.isSelected() && result != module::UPDATE_RESULT_UPDATED &&
           result != module::UPDATE_RESULT_FAILED;
}

bool DefaultUpdateScheduler::isMainUnitDevice(const std::string& name)
{
    return name == "cpu" || name == "main" || name == "cpuplus" || name == "mainplus" || name == "mainstd";
}

void DefaultUpdateScheduler::createUpdateSchedule(const DownloadPlan& plan,
                                                  const device::DownloadDeviceList& devices)
{
    m_Logger << 1 << "createUpdateSchedule called";
    m_DownloadPlan = plan;
    m_Schedule.clear();
    // Clearing these records forgets running updates, so a new schedule must not be built between
    // beginDeviceUpdate and endDeviceUpdate.
    m_DevicesInFlight.clear();
    m_ModulesInFlight.clear();
    for (const int32_t step : ALL_STEPS)
    {
        // operator[] creates the empty queue, so a step without modules is still found by the
        // lookups later on.
        m_Schedule[step];
    }
    for (const auto& registered : devices)
    {
        const auto devicePlan = plan.findDevicePlan(registered.first);
        if (devicePlan == plan.devicePlansEnd())
        {
            m_Logger << 2 << "No Updates for device: " << registered.first.getName();
            continue;
        }
        const SmartPtr<IDownloadDevice> device = devices.getDevice(devicePlan->first);
        if (!device)
        {
            m_Logger << 4 << "Tried to schedule DeviceDownloadPlan for not existing device: "
                     << registered.first.getName();
            continue;
        }
        // Set before preSchedule asks the device for download types, so the device has been told
        // the update mode by the time it answers.
        device->setDeviceFlag(m_DownloadPlan.isCustomerUpdateMode());
        for (auto module = devicePlan->second.modulesBegin(); module != devicePlan->second.modulesEnd();
             ++module)
        {
            if (*module && isUpdatePending(**module))
            {
                preSchedule(device, *module);
            }
        }
    }
    // Has to follow the loop, since preSchedule sets critical flags that the order depends on.
    sortScheduleByPriority();
}

void DefaultUpdateScheduler::preSchedule(const SmartPtr<IDownloadDevice>& device,
                                         const ModuleUpdate::Ptr& module)
{
    const std::string name = device->getDeviceIdentifier().getName();
    m_Logger << 2 << "DefaultUpdateScheduler::preSchedule(device=" << name
             << ", update=" << module->getModuleName() << ")";
    const std::string destination = module->getDestination();
    const int downloadType = device->getDownloadType(*module, destination);
    int32_t updateType = UPDATE_TYPE_OTHER_INTERNAL_DEVICE;
    // External is tested first, so an external device named "main" is still classed as external.
    // On the main unit the destination decides: "12" gives UPDATE_TYPE_MAIN_UNIT_FLASH, a path
    // gives UPDATE_TYPE_MAIN_UNIT_FILE.
    if (device->isExternal())
    {
        updateType = UPDATE_TYPE_EXTERNAL_DEVICE;
    }
    else if (isMainUnitDevice(name))
    {
        updateType = utils::isNumeric(destination) ? UPDATE_TYPE_MAIN_UNIT_FLASH : UPDATE_TYPE_MAIN_UNIT_FILE;
    }
    const auto mapped = m_StepOfDownloadType.find(downloadType);
    int32_t step = mapped != m_StepOfDownloadType.end() ? mapped->second : STEP_APPLICATIONS;
    // Only the application step is redirected: an exclusive module of type data moves to
    // STEP_APPLICATION_EXCLUSIVE, while an exclusive boot loader stays in STEP_BOOTLOADER. Types
    // missing from the map can move too, since they have just become STEP_APPLICATIONS.
    if (module->isExclusive() && step == STEP_APPLICATIONS)
    {
        step = STEP_APPLICATION_EXCLUSIVE;
    }
    m_Schedule[step].append(ScheduleEntry{device, module, updateType});
    const bool criticalType =
        downloadType == DownloadType::bootloader || downloadType == DownloadType::clean_system_flash ||
        downloadType == DownloadType::system_flash || downloadType == DownloadType::system_app;
    // The flag is only raised here, not cleared, so a module that arrives as critical stays
    // critical even in a customer update.
    if (criticalType && !m_DownloadPlan.isCustomerUpdateMode())
    {
        setCritical(module, true);
    }
    m_Logger << 2 << "download-type= " << downloadType << ", update-type=" << updateType
             << ", critical=" << (module->isCritical() ? 1 : 0);
}

void DefaultUpdateScheduler::sortQueues(const ScheduleQueue::Less& less)
{
    for (auto& queue : m_Schedule)
    {
        queue.second.sort(less);
    }
}

void DefaultUpdateScheduler::sortScheduleByPriority()
{
    m_Logger << 1 << "DefaultUpdateScheduler::sortScheduleByPriority";
    sortQueues(
        [](const ScheduleEntry& left, const ScheduleEntry& right)
        {
            const auto key = [](const ScheduleEntry& entry)
            {
                // Pairs compare left to right, and false sorts before true. A critical main-unit
                // flash has the key (false, false), a plain one (false, true) and a critical
                // module elsewhere (true, false), so even a plain flash goes ahead of the latter.
                // Equal keys answer false both ways, as a strict weak order requires. An entry
                // without a module counts as not critical.
                return std::make_pair(entry.updateType != UPDATE_TYPE_MAIN_UNIT_FLASH,
                                      !(entry.module && entry.module->isCritical()));
            };
            return key(left) < key(right);
        });
}

bool DefaultUpdateScheduler::checkDependency(const ModuleUpdate& module)
{
    const ModuleUpdate::Ptr dependency = module.getDependency();
    // None and NotPresent are marker objects compared by address; both must be ruled out before
    // the dependency's own state is read.
    if (dependency.get() == ModuleUpdate::None.get())
    {
        return true;
    }
    const std::string name = module.getModuleName();
    if (dependency.get() == ModuleUpdate::NotPresent.get())
    {
        m_Logger << 5 << "Tried to schedule module " << name << " but its dependency is not present!";
        return false;
    }
    const std::string dependencyName = dependency->getModuleName();
    // Only selected modules are queued, so waiting for a deselected one could hold this module
    // back for good.
    if (!dependency->isSelected())
    {
        m_Logger << 4 << "Module " << name << " Dependency " << dependencyName
                 << " not selected -> Install (User Override)";
        return true;
    }
    // The result alone is not enough: it may already read as updated while the dependency's batch
    // has not reached endDeviceUpdate. A failed dependency ends up here too, so the modules that
    // need it stay in the queue.
    if (dependency->getUpdateResult() != module::UPDATE_RESULT_UPDATED ||
        m_ModulesInFlight.count(dependency.get()) != 0)
    {
        m_Logger << 2 << "Module " << name << " Dependency " << dependencyName
                 << " not ready -> skip for now";
        return false;
    }
    m_Logger << 2 << "Module " << name << " Dependency " << dependencyName
             << " UpdateResultSuccess -> Install";
    return true;
}

DeviceSchedule DefaultUpdateScheduler::getDeviceSchedule(int32_t step)
{
    const auto queue = m_Schedule.find(step);
    if (queue == m_Schedule.end())
    {
        return DeviceSchedule();
    }
    // takeBatch gets two tests: whether an entry may run now, and whether a device is busy.
    // Checking dependencies on each call, not once when scheduling, lets a module run after an
    // earlier batch has updated the one it waits for.
    return queue->second.takeBatch(
        [this](const ScheduleEntry& entry)
        {
            if (!entry.module)
            {
                m_Logger << 5 << "getDeviceSchedule: Null pointer module for device: "
                         << (entry.device ? entry.device->getDeviceIdentifier().toString() : std::string())
                         << "!";
                return false;
            }
            return checkDependency(*entry.module);
        },
        [this](const IDownloadDevice* pDevice) { return m_DevicesInFlight.count(pDevice) != 0; });
}

uint32_t DefaultUpdateScheduler::getNumberOfUpdates(uint8_t stepMask)
{
    uint32_t total = 0;
    for (int bit = 0; bit < 8; ++bit)
    {
        // The bit's value is the queue key, while the log shows its position counted from 1: mask
        // 5 reads the keys 1 and 4 and logs steps 1 and 3.
        const int32_t step = 1 << bit;
        if ((stepMask & step) == 0)
        {
            continue;
        }
        const auto queue = m_Schedule.find(step);
        const uint32_t count = queue == m_Schedule.end() ? 0 : static_cast<uint32_t>(queue->second.size());
        m_Logger << 1 << "getNumberOfUpdates:: Step: " << (bit + 1) << " Count: " << count;
        total += count;
    }
    return total;
}

// Unlike getDeviceSchedule, this checks neither dependencies nor busy devices, so it also yields
// entries held back there. An unknown step gives an empty list.
ScheduleEntryList DefaultUpdateScheduler::takeSchedule(int32_t step)
{
    const auto queue = m_Schedule.find(step);
    return queue == m_Schedule.end() ? ScheduleEntryList() : queue->second.takeAll();
}

ScheduleQueue::Entries DefaultUpdateScheduler::getSchedule(int32_t step) const
{
    const auto queue = m_Schedule.find(step);
    return queue == m_Schedule.end() ? ScheduleQueue::Entries() : queue->second.getEntries();
}

void DefaultUpdateScheduler::writeFailJournalEntries(const ModuleUpdate::Ptr& module, FailedEntries& failed,
                                                     std::vector<ModuleUpdate::Ptr>& modules)
{
    // Modules already updated or failed are passed over, so their recorded result stands. The
    // others are only collected; their result changes in writeFailed.
    if (!module || !isUpdatePending(*module))
    {
        return;
    }
    const std::string device = module->getDeviceIdentifier().toString();
    const std::string key = module->toString();
    m_Logger << 3 << "write fail journal entries for " << device << "::" << key;
    failed.emplace_back(device, key);
    modules.push_back(module);
}

void DefaultUpdateScheduler::writeFailed(const FailedEntries& failed,
                                         const std::vector<ModuleUpdate::Ptr>& modules)
{
    // One write and one sync for all of them: a step can leave thousands behind.
    const DownloadJournalWriter writer;
    // The journal comes before the results in memory: if the write throws, the modules keep their
    // old result and remain pending.
    writer.writeStartFinish(failed, module::UPDATE_RESULT_FAILED);
    for (const ModuleUpdate::Ptr& module : modules)
    {
        module->setUpdateResult(module::UPDATE_RESULT_FAILED);
    }
}

void DefaultUpdateScheduler::failUpdates(const DeviceDownloadPlan& devicePlan)
{
    if (devicePlan.getModuleCount() == 0)
    {
        return;
    }
    FailedEntries failed;
    std::vector<ModuleUpdate::Ptr> modules;
    for (auto module = devicePlan.modulesBegin(); module != devicePlan.modulesEnd(); ++module)
    {
        writeFailJournalEntries(*module, failed, modules);
    }
    writeFailed(failed, modules);
    updateSchedule();
}

void DefaultUpdateScheduler::failUpdates(const ScheduleEntryList& entries)
{
    if (entries.empty())
    {
        return;
    }
    FailedEntries failed;
    std::vector<ModuleUpdate::Ptr> modules;
    for (const ScheduleEntry& entry : entries)
    {
        writeFailJournalEntries(entry.module, failed, modules);
    }
    writeFailed(failed, modules);
    // Must follow writeFailed, because updateSchedule picks the entries to drop by their failed
    // result.
    updateSchedule();
}

void DefaultUpdateScheduler::failUpdates(const device::DeviceIdentifier& device)
{
    if (m_DownloadPlan.findDevicePlan(device) == m_DownloadPlan.devicePlansEnd())
    {
        m_Logger << 2 << "failUpdatesCould not find DeviceDownloadPlan for " << device.getName();
        return;
    }
    // This overload leaves the marking to the stored plan, so it works only for devices in the
    // plan last given to createUpdateSchedule.
    m_DownloadPlan.failDeviceUpdates(device);
    updateSchedule();
}

void DefaultUpdateScheduler::updateSchedule()
{
    m_Logger << 3 << "updateSchedule";
    for (auto& queue : m_Schedule)
    {
        queue.second.removeIf(
            [this](const ScheduleEntry& entry)
            {
                if (!entry.module)
                {
                    m_Logger << 5 << "updateSchedule: Null pointer module for device: "
                             << (entry.device ? entry.device->getDeviceIdentifier().toString()
                                              : std::string())
                             << "!";
                    // Without a module there is no result to test, so the entry is logged and
                    // kept.
                    return false;
                }
                return entry.module->getUpdateResult() == module::UPDATE_RESULT_FAILED;
            });
    }
}

void DefaultUpdateScheduler::beginDeviceUpdate(const DeviceSchedule& schedule)
{
    // A count, not a flag, because updates of one device may overlap: two begins give 2, the first
    // end leaves 1 and the device still busy, the second frees it.
    ++m_DevicesInFlight[schedule.first.get()];
    for (const ModuleUpdate::Ptr& module : schedule.second)
    {
        m_ModulesInFlight.insert(module.get());
    }
}

void DefaultUpdateScheduler::endDeviceUpdate(const DeviceSchedule& schedule)
{
    const auto device = m_DevicesInFlight.find(schedule.first.get());
    // The erase at zero matters because getDeviceSchedule tests only whether the key exists; a
    // zero left behind would keep the device busy for good. An end without a begin finds no entry
    // and changes no count.
    if (device != m_DevicesInFlight.end() && --device->second <= 0)
    {
        m_DevicesInFlight.erase(device);
    }
    for (const ModuleUpdate::Ptr& module : schedule.second)
    {
        // Modules are kept in a set without a count, so the first end releases them.
        m_ModulesInFlight.erase(module.get());
    }
}

} // namespace orv::velmora::system::swdownload::schedule
