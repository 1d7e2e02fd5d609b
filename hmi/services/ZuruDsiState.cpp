/*
 * Answers the HMI's index-based questions from a download plan that is fetched again for each
 * request. setUpdate and setRelease only prepare a view; the setAccessType call that follows
 * decides which plan is shown and whether its statuses or its results are reported. getDevices
 * then rebuilds the device and module name lists, and the later calls resolve their indexes
 * through those lists, so an index means what the last rebuilding getDevices published. The plan
 * may have changed since then, so most lookups treat a vanished device as an empty module group or
 * return early.
 */
#include "hmi/services/ZuruDsiState.h"

#include "control/IDownloadManagerView.h"
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfo.h"
#include "hmi/services/ReleaseName.h"
#include "metainfo/DownloadPlan.h"
#include "state/plan/DownloadHistory.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::dsi
{

using orv::velmora::hmi::dsi::swdldeviceinfo::DSIZuruDeviceInfo;
using schedule::DeviceDownloadPlan;
using schedule::DownloadPlan;

namespace
{
/// Slot 0 of a per-module answer is the boot loader, slot 1 the application.
size_t slotOf(const module::ModuleUpdate& update)
{
    // Every type other than the boot loader lands in slot 1, so the result is a valid index into
    // the two-element answers.
    return update.getModuleType() == module::MODULE_TYPE_BOOTLOADER ? 0 : 1;
}
} // namespace

// Starts without a viewed plan: until setAccessType picks one, getDevices answers with an empty
// set and leaves the lists empty, so no device index resolves yet.
ZuruDsiState::ZuruDsiState(utils::IDownloadManagerView& downloadManager)
    : m_Logger("orv.system.zuru.dsi"), m_DownloadManager(downloadManager), m_AccessType(0),
      m_AccessState(ACCESS_UNKNOWN)
{
    m_Logger << 1 << "init ZuruDsiState";
}

const char* ZuruDsiState::stateName(int state)
{
    switch (state)
    {
    case ACCESS_PREPARE_HISTORY:
        return "prepareHistory";
    case ACCESS_USE_HISTORY:
        return "useHistory";
    case ACCESS_PREPARE_RELEASE:
        return "prepareRelease";
    case ACCESS_USE_RELEASE:
        return "useRelease";
    case ACCESS_USE_CURRENT:
        return "useCurrent";
    case ACCESS_USE_SUMMARY:
        return "useSummary";
    default:
        return "unknown";
    }
}

// Every state change after construction goes through here, so the log shows the full sequence of
// states. The summary state has a log text of its own and does not use stateName.
void ZuruDsiState::moveTo(AccessState state)
{
    m_AccessState = state;
    if (state == ACCESS_USE_SUMMARY)
    {
        m_Logger << 1 << "show summary -> ZuruDsiState::m_AccessState = useSummery";
    }
    else
    {
        m_Logger << 1 << "ZuruDsiState::m_AccessState = " << stateName(state);
    }
}

// Prints the state as its enum number, unlike moveTo: 5 here is the state moveTo logs as
// useCurrent.
void ZuruDsiState::logAccess() const
{
    m_Logger << 1 << "ZuruDsiState::m_AccessType == " << m_AccessType;
    m_Logger << 1 << "ZuruDsiState::m_AccessState == " << m_AccessState;
}

// Stores the label without checking it; it is looked up only when a history plan is needed.
// Nothing is viewed yet, because the prepare state counts as no plan in getViewedPlan until
// setAccessType(4) arrives.
void ZuruDsiState::setUpdate(const std::string& label)
{
    m_Logger << 1 << "ZuruDsiState::setUpdate( string " << label << ")";
    m_Update = label;
    moveTo(ACCESS_PREPARE_HISTORY);
}

// The name is only logged, not kept, since the release view reads the current plan.
// setAccessType(1) must follow to leave the prepare state.
void ZuruDsiState::setRelease(const std::string& releaseName)
{
    m_Logger << 1 << "ZuruDsiState::setRelease( string " << releaseName << ")";
    moveTo(ACCESS_PREPARE_RELEASE);
}

// The next state depends on both the type and the state before it, so a preparation is used up by
// one call. After setUpdate, type 4 gives useHistory, but a second 4 gives unknown, because the
// last branch accepts only 1. After setRelease, type 1 gives useRelease and a second 1 gives
// useCurrent.
void ZuruDsiState::setAccessType(int type)
{
    m_Logger << 1 << "ZuruDsiState::setAccessType( int32_t " << type << ")";
    m_AccessType = type;
    AccessState next = ACCESS_UNKNOWN;
    // Tested first because type 2 shows the summary from whatever state; a pending history or
    // release preparation is dropped by it.
    if (type == 2)
    {
        next = ACCESS_USE_SUMMARY;
    }
    else if (m_AccessState == ACCESS_PREPARE_HISTORY)
    {
        next = type == 4 ? ACCESS_USE_HISTORY : ACCESS_UNKNOWN;
    }
    else if (m_AccessState == ACCESS_PREPARE_RELEASE)
    {
        next = type == 1 ? ACCESS_USE_RELEASE : ACCESS_UNKNOWN;
    }
    else
    {
        next = type == 1 ? ACCESS_USE_CURRENT : ACCESS_UNKNOWN;
    }
    moveTo(next);
}

DataSet ZuruDsiState::getHistories()
{
    m_Logger << 1 << "ZuruDsiState::getHistories()";
    m_HistoryList.names->clear();
    m_HistoryList.infos->clear();
    // The index map is rebuilt together with the list. A label kept from an earlier setUpdate is
    // therefore looked up among the new entries the next time a history plan is needed.
    m_HistoryIndex.clear();
    DownloadHistory& history = m_DownloadManager.getHistory();
    const std::vector<std::string> releaseNames = history.getReleaseNames();
    for (uint32_t i = 0; i < releaseNames.size(); ++i)
    {
        // Position i must mean the same entry in the release names and in the history's plans; it
        // is also the number stored for the label and used later to fetch the plan.
        const DownloadPlan plan = history.getDownloadPlan(i);
        std::string label = plan.getStartTime() + " " +
                            formatReleaseName(releaseNames[i], plan.getMuVersion(), plan.getBuildNumber());
        // Two updates of one release in the same minute still get labels of their own.
        while (m_HistoryIndex.count(label) != 0)
        {
            // One space is added per clash, so three equal labels become "X", "X " and "X  ". The
            // trailing spaces belong to the key: setUpdate needs the label exactly as it was
            // listed.
            label += " ";
        }
        m_HistoryList.add(label, plan.getUpdateResult());
        m_HistoryIndex[label] = i;
    }
    return m_HistoryList;
}

DownloadPlan ZuruDsiState::getHistoryPlan()
{
    // operator[] enters an unknown label with 0: it shows the latest history plan.
    return m_DownloadManager.getHistory().getDownloadPlan(m_HistoryIndex[m_Update]);
}

// On false the caller's plan is left as it was. That happens in the unknown state and in both
// prepare states.
bool ZuruDsiState::getViewedPlan(DownloadPlan& plan)
{
    switch (m_AccessState)
    {
    case ACCESS_USE_HISTORY:
        plan = getHistoryPlan();
        return true;
    case ACCESS_USE_RELEASE:
    case ACCESS_USE_CURRENT:
    case ACCESS_USE_SUMMARY:
        plan = m_DownloadManager.getCurrentDownloadPlan();
        return true;
    default:
        return false;
    }
}

// Fills two parallel lists: entry i of the module names belongs to device i. Both must be rebuilt
// together, since the lookups check an index against one and then use it in the other.
void ZuruDsiState::updateDeviceLists(const DownloadPlan& plan)
{
    m_Devices.clear();
    m_ModuleNames.clear();
    for (auto entry = plan.devicePlansBegin(); entry != plan.devicePlansEnd(); ++entry)
    {
        m_Devices.push_back(entry->first);
        m_ModuleNames.push_back(getModuleNames(entry->second));
    }
}

// Modules with the same name, such as a boot loader and its application, share one index;
// getModuleUpdates later returns the whole group. The linear search keeps the order of first
// appearance: A, B, A gives A, B.
std::vector<std::string> ZuruDsiState::getModuleNames(const DeviceDownloadPlan& devicePlan)
{
    std::vector<std::string> names;
    for (auto module = devicePlan.modulesBegin(); module != devicePlan.modulesEnd(); ++module)
    {
        const std::string name = (*module)->getModuleName();
        if (std::find(names.begin(), names.end(), name) == names.end())
        {
            names.push_back(name);
        }
    }
    return names;
}

ZuruDsiState::ModuleList ZuruDsiState::getModuleUpdates(const DownloadPlan& plan, int device,
                                                        int module) const
{
    // The signs are tested before the casts, and the device before the module, because
    // m_ModuleNames[device] may only be read once the device index is known to be in range.
    if (device < 0 || static_cast<size_t>(device) >= m_Devices.size() || module < 0 ||
        static_cast<size_t>(module) >= m_ModuleNames[device].size())
    {
        return ModuleList();
    }
    const auto entry = plan.findDevicePlan(m_Devices[device]);
    // The lists can come from a different plan than the one passed in, so a listed device may be
    // absent here. The empty group then yields the callers' default values.
    if (entry == plan.devicePlansEnd())
    {
        return ModuleList();
    }
    return entry->second.getModulesByName(m_ModuleNames[device][module]);
}

int ZuruDsiState::isBootloader(const module::ModuleUpdate& update)
{
    return update.getModuleType() == module::MODULE_TYPE_BOOTLOADER ? 1 : 0;
}

// Condenses the statuses of the modules sharing one name into one, by precedence rather than by
// numeric order. For example {8, 12} gives 7, {10, 6} gives 6 and {1, 4} gives 1. An empty group
// gives 4.
int ZuruDsiState::getGroupStatus(const ModuleList& group)
{
    auto any = [&group](std::initializer_list<int> statuses)
    {
        return std::any_of(group.begin(), group.end(),
                           [statuses](const module::ModuleUpdate::Ptr& update)
                           {
                               const int status = update->getUpdateStatus();
                               return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
                           });
    };
    if (any({7, 12, 13, 15}))
    {
        return 7;
    }
    // The order of this list is the precedence: the first status found in the group wins, so
    // sorting the numbers would change the answers.
    for (int status : {8, 6, 11, 10})
    {
        if (any({status}))
        {
            return status;
        }
    }
    // A mix of 2 or 14 with 1 is reported as 5, just like a real 5: {2, 1} gives 5. Without 1 or 5
    // in the group, 14 goes before 2, so {2, 14} gives 14.
    if (any({2, 5, 14}))
    {
        if (any({1, 5}))
        {
            return 5;
        }
        return any({14}) ? 14 : 2;
    }
    return any({1}) ? 1 : 4;
}

// Starts at 1, which is also the answer for an empty group. A 3 or 255 anywhere gives 3 and is
// final; among 2, 4 and 5 the first one met stays. So {1, 4, 2} gives 4 and {4, 255} gives 3.
int ZuruDsiState::getGroupResult(const ModuleList& group)
{
    int result = 1;
    for (const module::ModuleUpdate::Ptr& update : group)
    {
        const int value = update->getUpdateResult();
        if (value == 3 || value == 255)
        {
            result = 3;
        }
        else if ((value == 2 || value == 4 || value == 5) && result == 1)
        {
            result = value;
        }
    }
    return result;
}

// Besides answering, this is the only place that refreshes the index lists. Release and current
// views report each device's update status, history and summary views its update result.
DataSet ZuruDsiState::getDevices()
{
    m_Logger << 1 << "ZuruDsiState::getDevices()";
    logAccess();
    DataSet devices;
    m_Logger << 1 << "ZuruDsiState::getDevices() after init HistoryList";
    switch (m_AccessState)
    {
    case ACCESS_USE_HISTORY:
    {
        m_Logger << 1 << "ZuruDsiState::getDevices() in useHistory";
        const DownloadPlan plan = getHistoryPlan();
        updateDeviceLists(plan);
        for (const device::DeviceIdentifier& device : m_Devices)
        {
            // The iterator is used without an end check because m_Devices was filled from this
            // same plan object just before; fetching the plan again in between would break that.
            devices.add(device.toString(), plan.findDevicePlan(device)->second.getUpdateResult());
        }
        break;
    }
    case ACCESS_USE_RELEASE:
    case ACCESS_USE_CURRENT:
    {
        const bool release = m_AccessState == ACCESS_USE_RELEASE;
        m_Logger << 1 << "ZuruDsiState::getDevices() in " << (release ? "useRelease" : "useCurrent");
        const DownloadPlan plan = m_DownloadManager.getCurrentDownloadPlan();
        updateDeviceLists(plan);
        for (const device::DeviceIdentifier& device : m_Devices)
        {
            const int status = plan.findDevicePlan(device)->second.getUpdateStatus();
            // Only a log entry: the device is still added with status 8, and declining the update
            // is left to the HMI.
            if (release && status == 8 && plan.isCustomerUpdateMode())
            {
                m_Logger << 4 << "ZuruDsiState::getDevices(): Device " << device.toString()
                         << " has update status 'Corrupted'. HMI may decline customer updates!";
            }
            devices.add(device.toString(), status);
        }
        break;
    }
    case ACCESS_USE_SUMMARY:
    {
        m_Logger << 1 << "ZuruDsiState::getDevices() in useSummary";
        const DownloadPlan plan = m_DownloadManager.getCurrentDownloadPlan();
        updateDeviceLists(plan);
        for (const device::DeviceIdentifier& device : m_Devices)
        {
            devices.add(device.toString(), plan.findDevicePlan(device)->second.getUpdateResult());
        }
        break;
    }
    default:
        // No plan chosen: the lists of the previous answer stay for later indexes.
        break;
    }
    return devices;
}

DataSet ZuruDsiState::getModules(int device)
{
    m_Logger << 1 << "ZuruDsiState::getModules( int32_t " << device << ")";
    logAccess();
    DataSet modules;
    if (device < 0 || static_cast<size_t>(device) >= m_ModuleNames.size() || m_ModuleNames[device].empty())
    {
        return modules;
    }
    // The names come from the lists, the values from a plan fetched now. Without a viewed plan the
    // names are still listed, each with UPDATEAMOUT_NOT_AVAILABLE.
    DownloadPlan plan;
    const bool viewed = getViewedPlan(plan);
    const std::vector<std::string>& names = m_ModuleNames[device];
    for (size_t i = 0; i < names.size(); ++i)
    {
        int info = DSIZuruDeviceInfo::UPDATEAMOUT_NOT_AVAILABLE;
        if (viewed)
        {
            const ModuleList group = getModuleUpdates(plan, device, static_cast<int>(i));
            const bool statusView =
                m_AccessState == ACCESS_USE_RELEASE || m_AccessState == ACCESS_USE_CURRENT;
            info = statusView ? getGroupStatus(group) : getGroupResult(group);
        }
        modules.add(names[i], info);
    }
    return modules;
}

void ZuruDsiState::getModules(int device, const HardwareIndices& hardwareIndices)
{
    m_Logger << 1 << "ZuruDsiState::getModules( int32_t " << device << ", hardware indices)";
    logAccess();
    if (!hardwareIndices)
    {
        return;
    }
    // Cleared before the index check, so an unknown device leaves an empty vector rather than the
    // values of an earlier call.
    hardwareIndices->clear();
    if (device < 0 || static_cast<size_t>(device) >= m_ModuleNames.size())
    {
        return;
    }
    // Unlike the other overload, this one does not need a viewed plan: outside the history view,
    // even in the unknown state, it reads the current plan.
    const DownloadPlan plan =
        m_AccessState == ACCESS_USE_HISTORY ? getHistoryPlan() : m_DownloadManager.getCurrentDownloadPlan();
    const size_t count = m_ModuleNames[device].size();
    hardwareIndices->reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        const ModuleList group = getModuleUpdates(plan, device, static_cast<int>(i));
        // A name without modules in this plan still gets a 0, so position i keeps matching module
        // name i. Otherwise the first module speaks for its group.
        hardwareIndices->push_back(group.empty() ? 0
                                                 : static_cast<int16_t>(group.front()->getHardwareIndex()));
    }
}

ZuruDsiState::Versions ZuruDsiState::getVersions(int device, int module)
{
    m_Logger << 1 << "ZuruDsiState::getVersions( int32_t " << device << ", int32_t " << module << ")";
    logAccess();
    // Both slots start at 0, which stays for a missing kind of module: an application alone with
    // version 5 gives {0, 5}. If several modules share a slot, the last one in the group is
    // reported.
    Versions versions(new std::vector<int64_t>(2, 0));
    DownloadPlan plan;
    if (getViewedPlan(plan))
    {
        for (const module::ModuleUpdate::Ptr& update : getModuleUpdates(plan, device, module))
        {
            (*versions)[slotOf(*update)] = static_cast<int64_t>(update->getVersion());
        }
    }
    m_Logger << 1 << "Found Versions"
             << "- Bootloader: " << (*versions)[0] << " - Application: " << (*versions)[1];
    return versions;
}

ZuruDsiState::Versions ZuruDsiState::getTargetVersions(int device, int module)
{
    m_Logger << 2 << "ZuruDsiState::getTargetVersions( int32_t " << device << ", int32_t " << module << ")";
    logAccess();
    Versions versions(new std::vector<int64_t>(2, 0));
    DownloadPlan plan;
    if (getViewedPlan(plan))
    {
        // In the history view each module reports its target version; in the other views a module
        // that is not selectable leaves its slot at 0.
        const bool allModules = m_AccessState == ACCESS_USE_HISTORY;
        for (const module::ModuleUpdate::Ptr& update : getModuleUpdates(plan, device, module))
        {
            if (allModules || update->isSelectable())
            {
                (*versions)[slotOf(*update)] = static_cast<int64_t>(update->getTargetVersion());
            }
        }
    }
    m_Logger << 1 << "Found Target versions"
             << "- Bootloader: " << (*versions)[0] << " - Application: " << (*versions)[1];
    return versions;
}

ZuruDsiState::Infos ZuruDsiState::getAdditionalInfo(int device, int module)
{
    m_Logger << 1 << "ZuruDsiState::getAdditionalInfo( int32_t " << device << ", int32_t " << module << ")";
    logAccess();
    // The fallback follows the last access type, not the state, so slots are filled even when no
    // plan is viewed. With type 1, a name that has only an application of status 5 gives {3, 5}.
    // An unhandled type is logged and answered with 0.
    int fallback = 0;
    if (m_AccessType == 1 || m_AccessType == 3)
    {
        fallback = 3;
    }
    else if (m_AccessType == 2 || m_AccessType == 4)
    {
        fallback = 1;
    }
    else
    {
        m_Logger << 4 << "ZuruDsiState::getAdditionalInfo(): Access type not handled: " << m_AccessType;
    }
    Infos infos(new std::vector<int>(2, fallback));
    // A negative index turns into a large unsigned number, -1 into 4294967295, and fails the range
    // test without a separate sign check.
    const bool known = static_cast<uint32_t>(device) < m_Devices.size() &&
                       static_cast<uint32_t>(module) < m_ModuleNames[device].size();
    DownloadPlan plan;
    if (known && getViewedPlan(plan))
    {
        const bool statusView = m_AccessState == ACCESS_USE_RELEASE || m_AccessState == ACCESS_USE_CURRENT;
        for (const module::ModuleUpdate::Ptr& update : getModuleUpdates(plan, device, module))
        {
            (*infos)[slotOf(*update)] = statusView ? update->getUpdateStatus() : update->getUpdateResult();
        }
    }
    m_Logger << 1 << "Found Additional Info"
             << "- Bootloader: " << (*infos)[0] << " - Application: " << (*infos)[1];
    return infos;
}

// Works on the current plan whatever the access state is, but finds the modules through the last
// published lists. An index that does not resolve gives an empty group and changes nothing.
void ZuruDsiState::toggleSelection(int device, int module, int slot)
{
    const DownloadPlan plan = m_DownloadManager.getCurrentDownloadPlan();
    for (const module::ModuleUpdate::Ptr& update : getModuleUpdates(plan, device, module))
    {
        // isBootloader gives 1 for the boot loader while its slot is 0, hence the test for
        // inequality. Slot 0 matches only the 1 of the boot loader, slot 1 only the 0 of an
        // application, and a value such as 2 differs from both and flips both.
        if (isBootloader(*update) != slot)
        {
            update->setSelected(!update->isSelected());
        }
    }
}

void ZuruDsiState::setDeviceSelection(int device, int selection)
{
    m_Logger << 1 << "ZuruDsiState::setDeviceSelection( int32_t " << device << ", int32_t " << selection
             << ")";
    if (device < 0 || static_cast<size_t>(device) >= m_Devices.size())
    {
        return;
    }
    DownloadPlan plan = m_DownloadManager.getCurrentDownloadPlan();
    const device::DeviceIdentifier& identifier = m_Devices[device];
    const auto entry = plan.findDevicePlan(identifier);
    if (entry == plan.devicePlansEnd())
    {
        return;
    }
    switch (selection)
    {
    case DSIZuruDeviceInfo::DEVICESELECTION_ALL:
        m_Logger << 2 << "DEVICESELECTION_ALL: " << identifier.toString();
        entry->second.setSelected(true);
        break;
    case DSIZuruDeviceInfo::DEVICESELECTION_NONE:
        m_Logger << 2 << "DEVICESELECTION_NONE: " << identifier.toString();
        entry->second.setSelected(false);
        break;
    case DSIZuruDeviceInfo::DEVICESELECTION_DEFAULT:
    {
        m_Logger << 2 << "DEVICESELECTION_DEFAULT: " << identifier.toString();
        const device::DownloadDeviceList devices = m_DownloadManager.getDownloadDevices();
        const auto registered = devices.find(identifier);
        // The default selection is computed from the registered device, not from the plan entry.
        // If the device is not registered, the selection stays unchanged.
        if (registered != devices.end())
        {
            plan.selectModulesForDevice(registered->second);
        }
        break;
    }
    default:
        m_Logger << 4 << "ZuruDsiState::setDeviceSelection(): Selection not handled: " << selection;
        break;
    }
}

// Reads the current plan even while a history plan is viewed. Both paths are empty when the index
// is out of range, the device is not in the plan or it has no such module.
std::pair<std::string, std::string> ZuruDsiState::getInfoFilePath(int device)
{
    std::pair<std::string, std::string> paths;
    if (device < 0 || static_cast<size_t>(device) >= m_Devices.size())
    {
        return paths;
    }
    const DownloadPlan plan = m_DownloadManager.getCurrentDownloadPlan();
    const auto entry = plan.findDevicePlan(m_Devices[device]);
    if (entry == plan.devicePlansEnd())
    {
        return paths;
    }
    for (auto module = entry->second.modulesBegin(); module != entry->second.modulesEnd(); ++module)
    {
        if ((*module)->getModuleName() == "InfoFile")
        {
            // The loop does not stop at a match, so with several modules of this name the last one
            // supplies both paths.
            paths = {(*module)->getCopySource(), (*module)->getCopyDestination()};
        }
    }
    return paths;
}

} // namespace orv::velmora::system::swdownload::dsi
