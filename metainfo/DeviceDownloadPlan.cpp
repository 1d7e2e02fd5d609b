/*
 * Keeps the module updates of one device in a list, with a name index beside it, and folds their
 * statuses and results into one value for the device. findModule, addModule and removeModule all
 * rest on findPosition, which picks candidates by name and then compares type classes. The index
 * holds list positions, so whatever changes the list has to bring the index along. The status fold
 * also serves the plan over all devices, which passes the other downgrade flag.
 */
#include "metainfo/DeviceDownloadPlan.h"

namespace orv::velmora::system::swdownload::schedule
{

using module::ModuleIdentifier;
using module::ModuleUpdate;

uint32_t moduleTypeClass(uint32_t moduleType)
{
    return moduleType >= module::MODULE_TYPE_FILE_COPY && moduleType <= module::MODULE_TYPE_DIR_DELETION
               ? static_cast<uint32_t>(module::MODULE_TYPE_APPLICATION)
               : moduleType;
}

int foldUpdateStatus(const std::set<int>& seen, bool downgradeCountsAsSelected)
{
    const auto has = [&seen](int status) { return seen.count(status) != 0; };
    if (has(7) || has(12) || has(13))
    {
        return 7;
    }
    // The order decides, not the size of the number: with 6 and 10 both seen the group gets 6.
    for (int status : {8, 6, 11, 10})
    {
        if (has(status))
        {
            return status;
        }
    }
    const bool downgrade = has(module::UPDATE_STATUS_NOT_SELECTED_DOWNGRADE);
    const bool selected = has(module::UPDATE_STATUS_SELECTED) || has(module::UPDATE_STATUS_PARTLY_SELECTED) ||
                          (downgradeCountsAsSelected && downgrade);
    // A partly selected member counts on both sides, so it alone already gives 5. Seen 1 and 14
    // give 5 when a downgrade counts as unselected, but 1 when it counts as selected.
    const bool unselected = has(module::UPDATE_STATUS_NOT_SELECTED) ||
                            has(module::UPDATE_STATUS_PARTLY_SELECTED) ||
                            (!downgradeCountsAsSelected && downgrade);
    if (selected)
    {
        return unselected ? module::UPDATE_STATUS_PARTLY_SELECTED : module::UPDATE_STATUS_SELECTED;
    }
    // Reached only when nothing is selected; a downgrade then outranks plain unselected members,
    // so 2 and 14 give 14.
    if (downgrade && !downgradeCountsAsSelected)
    {
        return module::UPDATE_STATUS_NOT_SELECTED_DOWNGRADE;
    }
    return unselected ? module::UPDATE_STATUS_NOT_SELECTED : module::UPDATE_STATUS_INITIAL;
}

DeviceDownloadPlan::DeviceDownloadPlan() = default;

DeviceDownloadPlan::DeviceDownloadPlan(const device::DeviceIdentifier& device) : m_Device(device) {}

int DeviceDownloadPlan::getUpdateStatus() const
{
    std::set<int> seen;
    for (const ModuleUpdate::Ptr& module : m_Modules)
    {
        seen.insert(module->getUpdateStatus());
    }
    return foldUpdateStatus(seen, false);
}

int DeviceDownloadPlan::getUpdateResult() const
{
    int result = module::UPDATE_RESULT_NOT_UPDATED;
    for (const ModuleUpdate::Ptr& module : m_Modules)
    {
        const int moduleResult = module->getUpdateResult();
        // A failure is final: the branch below raises only a result still at not updated, so the
        // module results 2, 3, 2 end as 3.
        if (moduleResult == module::UPDATE_RESULT_FAILED)
        {
            result = module::UPDATE_RESULT_FAILED;
        }
        else if ((moduleResult == 2 || moduleResult == 4 || moduleResult == 5) &&
                 result == module::UPDATE_RESULT_NOT_UPDATED)
        {
            result = module::UPDATE_RESULT_UPDATED;
        }
    }
    return result;
}

std::size_t DeviceDownloadPlan::findPosition(const ModuleIdentifier& identity) const
{
    const device::DeviceIdentifier device = identity.getDeviceIdentifier();
    if (device != m_Device && device != device::DeviceIdentifier())
    {
        // The size stands for not found, as begin() plus the size is the end iterator findModule
        // has to return.
        return m_Modules.size();
    }
    const auto positions = m_Positions.find(identity.getModuleName());
    if (positions == m_Positions.end())
    {
        return m_Modules.size();
    }
    const uint32_t wanted = moduleTypeClass(identity.getModuleType());
    // Positions ascend, so the first match is also the earliest in the list.
    for (const std::size_t position : positions->second)
    {
        const uint32_t found = moduleTypeClass(m_Modules[position]->getModuleType());
        if (found == 0 || wanted == 0 || found == wanted)
        {
            return position;
        }
    }
    return m_Modules.size();
}

void DeviceDownloadPlan::rebuildIndex()
{
    m_Positions.clear();
    for (std::size_t position = 0; position < m_Modules.size(); ++position)
    {
        m_Positions[m_Modules[position]->getModuleName()].push_back(position);
    }
}

DeviceDownloadPlan::iterator DeviceDownloadPlan::findModule(const ModuleIdentifier& identity)
{
    return m_Modules.begin() + static_cast<std::ptrdiff_t>(findPosition(identity));
}

DeviceDownloadPlan::const_iterator DeviceDownloadPlan::findModule(const ModuleIdentifier& identity) const
{
    return m_Modules.cbegin() + static_cast<std::ptrdiff_t>(findPosition(identity));
}

bool DeviceDownloadPlan::addModule(const ModuleUpdate& update)
{
    const iterator found = findModule(update);
    if (found == m_Modules.end())
    {
        // The size before the append is the position the new module is about to get.
        m_Positions[update.getModuleName()].push_back(m_Modules.size());
        m_Modules.push_back(ModuleUpdate::Ptr(new ModuleUpdate(update)));
        return true;
    }
    // The entry is retyped in place; the index needs no change because it is keyed by name alone.
    if ((*found)->getModuleType() == module::MODULE_TYPE_NONE)
    {
        (*found)->setModuleType(update.getModuleType());
        return true;
    }
    return false;
}

bool DeviceDownloadPlan::removeModule(const ModuleIdentifier& identity)
{
    const iterator found = findModule(identity);
    if (found == m_Modules.end())
    {
        return false;
    }
    m_Modules.erase(found);
    // Erasing moves later modules one place down: with position 1 of three gone, the module at 2
    // is now at 1, and the old index would miss it.
    rebuildIndex();
    return true;
}

void DeviceDownloadPlan::setSelected(bool select)
{
    for (const ModuleUpdate::Ptr& module : m_Modules)
    {
        module->setSelected(select);
    }
}

DeviceDownloadPlan::ModuleList DeviceDownloadPlan::getModulesByName(const std::string& name) const
{
    ModuleList modules;
    const auto positions = m_Positions.find(name);
    if (positions != m_Positions.end())
    {
        for (const std::size_t position : positions->second)
        {
            modules.push_back(m_Modules[position]);
        }
    }
    return modules;
}

} // namespace orv::velmora::system::swdownload::schedule
