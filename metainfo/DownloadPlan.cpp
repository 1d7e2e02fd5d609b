/*
 * Holds one device plan per device and works over them all: choosing modules, timing the run, and
 * summing up status and result. A plan built from a device list starts with an empty entry per
 * device; once modules are in, setSelection asks the devices and the module selector and stores
 * the answers in the module updates, which the status and selected-device queries then read.
 * setStartTime gives the run its id, by which isSameRun tells runs apart. failDeviceUpdates closes
 * a device's open modules as failed, in the journal and in the plan.
 */
#include "metainfo/DownloadPlan.h"

#include "control/api/DownloadDeviceList.h"
#include "control/api/IDownloadDevice.h"
#include "platform/common/time/Clock.h"
#include "state/DownloadJournal.h"
#include "state/DownloadJournalWriter.h"

#include <cstdio>
#include <random>
#include <set>

namespace orv::velmora::system::swdownload::schedule
{

using device::DeviceIdentifier;
using module::ModuleIdentifier;
using module::ModuleUpdate;

namespace
{
const char* const LOGGER_CHANNEL = "orv.system.zuru.device";
const uint16_t FIRST_PLAN_YEAR = 2012;

bool isDeletionOrScript(uint32_t moduleType)
{
    // A range test, so it depends on the numeric order of the type constants: a type numbered
    // between the two ends counts as well.
    return moduleType >= module::MODULE_TYPE_FILE_DELETION && moduleType <= module::MODULE_TYPE_POSTSCRIPT;
}

bool hasSelectedModule(const schedule::DeviceDownloadPlan& devicePlan)
{
    for (auto module = devicePlan.modulesBegin(); module != devicePlan.modulesEnd(); ++module)
    {
        if ((*module)->isSelected())
        {
            return true;
        }
    }
    return false;
}
} // namespace

// Same layout as getCurrentTime writes, so default and real times read alike.
const char* const DownloadPlan::DEFAULT_TIME = "2012-01-01 00:00";

DownloadPlan::DownloadPlan()
    : m_Logger(LOGGER_CHANNEL), m_ReleaseName("undefined"), m_MuVersion("----"), m_StartTime(DEFAULT_TIME),
      m_StopTime(DEFAULT_TIME), m_Medium(0), m_UserDefined(false), m_UserUpdate(false),
      m_CustomerUpdateMode(false), m_RequirementsFulfilled(true), m_SequenceUpdate(false),
      m_ModuleSelector(true, false, false, false, false, true), m_SkipSaveTrainName(false),
      m_ContainsCustomerUpdate(false), m_MaxParallelDevices(0)
{
}

DownloadPlan::DownloadPlan(const device::DownloadDeviceList& devices, uint32_t medium,
                           const std::string& releaseName, const std::string& muVersion,
                           const std::string& buildNumber,
                           const std::vector<metainfo::ReleaseInfo>& releaseSequence, bool sequenceUpdate)
    : DownloadPlan()
{
    m_ReleaseName = releaseName;
    m_MuVersion = muVersion;
    m_BuildNumber = buildNumber;
    m_Medium = medium;
    m_ReleaseSequence = releaseSequence;
    m_SequenceUpdate = sequenceUpdate;
    // The delegated constructor has set the default times; a plan built for devices carries empty
    // ones until they are set.
    m_StartTime.clear();
    m_StopTime.clear();
    createDevicePlans(devices);
}

bool DownloadPlan::addDevicePlan(const DeviceDownloadPlan& devicePlan)
{
    // emplace keeps an entry already there and then answers false; setDevicePlan is the way to
    // replace one.
    return m_DevicePlans.emplace(devicePlan.getDeviceIdentifier(), devicePlan).second;
}

bool DownloadPlan::setDevicePlan(const DeviceDownloadPlan& devicePlan)
{
    const auto inserted = m_DevicePlans.insert_or_assign(devicePlan.getDeviceIdentifier(), devicePlan);
    // The answer is turned round: true means an earlier plan of the device was replaced.
    return !inserted.second;
}

void DownloadPlan::createDevicePlans(const device::DownloadDeviceList& devices)
{
    m_DevicePlans.clear();
    for (auto it = devices.begin(); it != devices.end(); ++it)
    {
        // The identifier goes in twice, as key and inside the plan, because findModule compares
        // the plan's own device with that of the identity it is given.
        m_DevicePlans.emplace(it->first, DeviceDownloadPlan(it->first));
    }
}

ModuleUpdate::Ptr DownloadPlan::findModuleUpdate(const ModuleIdentifier& identity) const
{
    // The device is found by key here, so an identity with the default device does not search the
    // plans of all devices, although a single device plan accepts it.
    const const_iterator devicePlan = m_DevicePlans.find(identity.getDeviceIdentifier());
    if (devicePlan == m_DevicePlans.end())
    {
        return ModuleUpdate::None;
    }
    const auto module = devicePlan->second.findModule(identity);
    return module == devicePlan->second.modulesEnd() ? ModuleUpdate::None : *module;
}

std::vector<std::string> DownloadPlan::getDeviceNames() const
{
    m_Logger << 1 << "getDeviceNames called";
    std::vector<std::string> names;
    for (const auto& entry : m_DevicePlans)
    {
        names.push_back(entry.first.getName());
    }
    return names;
}

std::vector<std::string> DownloadPlan::getSelectedDeviceNames() const
{
    m_Logger << 1 << "getSelectedDeviceNames called";
    std::vector<std::string> names;
    for (const auto& entry : m_DevicePlans)
    {
        if (hasSelectedModule(entry.second))
        {
            names.push_back(entry.first.getName());
        }
    }
    return names;
}

std::vector<std::string> DownloadPlan::getSelectedDeviceTexts() const
{
    std::vector<std::string> texts;
    for (const auto& entry : m_DevicePlans)
    {
        if (hasSelectedModule(entry.second))
        {
            texts.push_back(entry.first.toString());
        }
    }
    return texts;
}

bool DownloadPlan::askSelector(device::IDownloadDevice& device, const ModuleUpdate& update) const
{
    const int downloadType = device.getDownloadType(update, update.getDestination());
    return m_ModuleSelector.needsUpdate(update.getVersion(), update.getTargetVersion(),
                                        update.getModuleType(), downloadType);
}

void DownloadPlan::setSelection(const device::DownloadDeviceList& devices)
{
    // Deletion and script modules of the unit's own devices, decided after all devices.
    std::vector<ModuleUpdate::Ptr> remembered;
    int others = 0;
    int othersSelected = 0;
    for (auto& entry : m_DevicePlans)
    {
        const auto found = devices.find(entry.first);
        if (found == devices.end() || found->second.isNull())
        {
            // Without a device to ask, the modules keep the selection they had.
            continue;
        }
        device::IDownloadDevice& device = *found->second;
        const bool external = device.isExternal();
        for (auto it = entry.second.modulesBegin(); it != entry.second.modulesEnd(); ++it)
        {
            ModuleUpdate& update = **it;
            const bool answer = askSelector(device, update);
            update.setSelected(answer);
            // Modules that cannot be selected stay out of the counts, as setSelected does not
            // change them whatever the answer.
            const bool selectable = update.isSelectable();
            if (!external && selectable)
            {
                if (isDeletionOrScript(update.getModuleType()))
                {
                    remembered.push_back(*it);
                }
                else
                {
                    ++others;
                    othersSelected += answer ? 1 : 0;
                }
            }
            m_Logger << 1 << "Set Selection for " << update.getModuleName() << " isSelectable: " << selectable
                     << " Select: " << answer;
        }
    }
    // The unit's deletion and script modules go only along with other work. One unneeded
    // application and one wanted deletion give others 1 and othersSelected 0, and the deletion is
    // dropped. With no other selectable module, others is 0 and they keep their answer. The counts
    // span the unit's devices, so a selected application on one keeps the scripts of another.
    if (others > 0 && othersSelected == 0)
    {
        for (const ModuleUpdate::Ptr& update : remembered)
        {
            update->setSelected(false);
        }
    }
}

void DownloadPlan::selectModulesForDevice(const orv::common::types::SmartPtr<device::IDownloadDevice>& device)
{
    if (device.isNull())
    {
        return;
    }
    const iterator entry = m_DevicePlans.find(device->getDeviceIdentifier());
    if (entry == m_DevicePlans.end())
    {
        return;
    }
    // The answers stand as given: dropping deletion and script modules, as setSelection does at
    // its end, needs the counts over all devices and is not done here.
    for (auto it = entry->second.modulesBegin(); it != entry->second.modulesEnd(); ++it)
    {
        (*it)->setSelected(askSelector(*device, **it));
    }
}

void DownloadPlan::setSelected(bool select)
{
    for (auto& entry : m_DevicePlans)
    {
        entry.second.setSelected(select);
    }
}

int DownloadPlan::getUpdateStatus() const
{
    std::set<int> seen;
    for (const auto& entry : m_DevicePlans)
    {
        seen.insert(entry.second.getUpdateStatus());
    }
    // True lets a device at 14 count as selected: devices at 14 and 2 give 5, and devices all at
    // 14 give 1.
    return foldUpdateStatus(seen, true);
}

int DownloadPlan::getUpdateResult() const
{
    int result = module::UPDATE_RESULT_NOT_UPDATED;
    for (const auto& entry : m_DevicePlans)
    {
        const int deviceResult = entry.second.getUpdateResult();
        if (deviceResult == module::UPDATE_RESULT_FAILED)
        {
            result = module::UPDATE_RESULT_FAILED;
        }
        else if ((deviceResult == 2 || deviceResult == 4 || deviceResult == 5) &&
                 result == module::UPDATE_RESULT_NOT_UPDATED)
        {
            result = module::UPDATE_RESULT_UPDATED;
        }
    }
    return result;
}

std::string DownloadPlan::getCurrentTime() const
{
    orv::common::time::Clock::time now{};
    orv::common::time::Clock::getSystemTime(now);
    unsigned year = now.m_Year;
    unsigned month = now.m_Month;
    unsigned day = now.m_Day;
    // Only the date is raised, to the first day of that year; hour and minute stay the clock's.
    if (year < FIRST_PLAN_YEAR)
    {
        year = FIRST_PLAN_YEAR;
        month = 1;
        day = 1;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%u-%02u-%02u %02u:%02u", year, month, day, unsigned(now.m_Hour),
                  unsigned(now.m_Minute));
    m_Logger << 2 << "getCurrentTime: " << text;
    return text;
}

void DownloadPlan::setStartTime()
{
    m_StartTime = getCurrentTime();
    // The minute of the start text recurs (two starts in one minute, a clock before 2012);
    // the random part tells apart even starts at the same microsecond.
    const orv::common::time::Clock::timeValue now = orv::common::time::Clock::getSystemTimeValue();
    std::random_device random;
    char text[48];
    // The microseconds are padded to six digits: 5 seconds and 42 microseconds begin the id with
    // "5.000042-", followed by eight hex digits.
    std::snprintf(text, sizeof(text), "%u.%06u-%08x", unsigned(now.m_Seconds), unsigned(now.m_Micros),
                  unsigned(random()));
    m_RunId = text;
    m_Logger << 2 << "setStartTime: " << m_StartTime << " run " << m_RunId;
}

bool DownloadPlan::isSameRun(const DownloadPlan& other) const
{
    if (!m_RunId.empty() || !other.m_RunId.empty())
    {
        // As soon as one side has an id, only ids count, so a run with an id never equals one
        // without, whatever their names and times.
        return m_RunId == other.m_RunId;
    }
    // Saved before runs had ids: a repeated close must not add the plan twice.
    return m_ReleaseName == other.m_ReleaseName && m_StartTime == other.m_StartTime;
}

void DownloadPlan::setStopTime()
{
    m_StopTime = getCurrentTime();
    m_Logger << 2 << "setStopTime: " << m_StopTime;
}

void DownloadPlan::failDeviceUpdates(const DeviceIdentifier& device)
{
    const iterator entry = m_DevicePlans.find(device);
    if (entry == m_DevicePlans.end())
    {
        m_Logger << 4 << "DownloadPlan::failDeviceUpdates():No device plan found for " << device.toString();
        return;
    }
    const DownloadJournal journal;
    const DownloadJournalWriter writer;
    const std::string deviceText = entry->first.toString();
    for (auto it = entry->second.modulesBegin(); it != entry->second.modulesEnd(); ++it)
    {
        ModuleUpdate& update = **it;
        if (!update.isSelected())
        {
            continue;
        }
        const std::string moduleText = update.toString();
        // A result already in the journal stands: a module that finished before keeps it, and its
        // update is left alone too.
        if (journal.getDownloadResult(deviceText, moduleText) != DownloadJournal::NO_RESULT)
        {
            continue;
        }
        m_Logger << 2 << "write fake journal entries for " << deviceText << "::" << moduleText;
        // Start and finish are written as a pair, so the failure has a start entry even for a
        // module that never began.
        writer.writeStart(deviceText, moduleText);
        writer.writeFinish(deviceText, moduleText, module::UPDATE_RESULT_FAILED);
        // The plan's module update has to follow the journal, or getUpdateResult would not count
        // this failure.
        update.setUpdateResult(module::UPDATE_RESULT_FAILED);
    }
}

} // namespace orv::velmora::system::swdownload::schedule
