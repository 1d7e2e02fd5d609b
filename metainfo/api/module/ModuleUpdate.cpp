/*
 * Holds the selection rules of a planned module, the copying of its state and the lookups in its
 * step list. A new object starts in the initial status, which setSelected() does not change;
 * selection works only after setUpdateStatus() has stored one of the three selectable values. From
 * then on setSelected() picks the not-selected variant by comparing the target version with the
 * installed one.
 */
#include "metainfo/api/module/ModuleUpdate.h"

namespace orv::velmora::system::swdownload::module
{

namespace
{
const bool IGNORE_CASE = false;
const char* const NOT_PRESENT_NAME = "NotPresent";
} // namespace

// None must be defined before NotPresent: building the marker copies None as its dependency, and
// objects in one source file are initialised in order of definition.
const ModuleUpdate::Ptr ModuleUpdate::None;
const ModuleUpdate::Ptr ModuleUpdate::NotPresent(
    new ModuleUpdate(ModuleIdentifier(NOT_PRESENT_NAME, device::DeviceIdentifier(), MODULE_TYPE_NONE)));

ModuleUpdate::ModuleUpdate(const ModuleIdentifier& identity)
    : ModuleUpdate(identity, MetaInfoSection(orv::common::ini::CaseStringLess(IGNORE_CASE)), TaskList())
{
}

ModuleUpdate::ModuleUpdate(const ModuleIdentifier& identity, const MetaInfoSection& metaInfoSection,
                           const TaskList& tasks)
    : ModuleIdentifier(identity), m_TargetVersion(identity.getVersion()),
      m_UpdateStatus(UPDATE_STATUS_INITIAL), m_UpdateResult(UPDATE_RESULT_NOT_UPDATED),
      m_MetaInfoSection(metaInfoSection), m_Tasks(tasks), m_Critical(false), m_New(false), m_Exclusive(false),
      m_RequiredModule(None)
{
}

// Written out because std::atomic members cannot be copied. A new field must be added here and in
// the assignment. The dependency is copied as a pointer, so both objects refer to the same
// required module.
ModuleUpdate::ModuleUpdate(const ModuleUpdate& other)
    : ModuleIdentifier(other), m_TargetVersion(other.m_TargetVersion),
      m_UpdateStatus(other.getUpdateStatus()), m_UpdateResult(other.getUpdateResult()),
      m_MetaInfoSection(other.m_MetaInfoSection), m_Tasks(other.m_Tasks), m_Critical(other.m_Critical),
      m_New(other.m_New), m_Exclusive(other.m_Exclusive), m_RequiredModule(other.m_RequiredModule)
{
}

ModuleUpdate& ModuleUpdate::operator=(const ModuleUpdate& other)
{
    if (this != &other)
    {
        ModuleIdentifier::operator=(other);
        m_TargetVersion = other.m_TargetVersion;
        m_UpdateStatus.store(other.getUpdateStatus());
        m_UpdateResult.store(other.getUpdateResult());
        m_MetaInfoSection = other.m_MetaInfoSection;
        m_Tasks = other.m_Tasks;
        m_Critical = other.m_Critical;
        m_New = other.m_New;
        m_Exclusive = other.m_Exclusive;
        m_RequiredModule = other.m_RequiredModule;
    }
    return *this;
}

bool ModuleUpdate::isSelectable() const
{
    // The status is loaded once, so all three comparisons judge the same value even if another
    // thread stores a new one.
    const int status = getUpdateStatus();
    return status == UPDATE_STATUS_SELECTED || status == UPDATE_STATUS_NOT_SELECTED ||
           status == UPDATE_STATUS_NOT_SELECTED_DOWNGRADE;
}

void ModuleUpdate::setSelected(bool select)
{
    if (!isSelectable())
    {
        return;
    }
    if (select)
    {
        setUpdateStatus(UPDATE_STATUS_SELECTED);
    }
    else
    {
        // With version 7 installed, target 5 gives the downgrade status 14, while target 7 or 8
        // gives 2.
        setUpdateStatus(getTargetVersion() < getVersion() ? UPDATE_STATUS_NOT_SELECTED_DOWNGRADE
                                                          : UPDATE_STATUS_NOT_SELECTED);
    }
}

// The pointer refers into m_Tasks and is valid only until that list is changed or replaced.
const UpdateTask* ModuleUpdate::findFirstTask(int type) const
{
    for (const UpdateTask& task : m_Tasks)
    {
        if (task.getType() == type)
        {
            return &task;
        }
    }
    return nullptr;
}

std::string ModuleUpdate::getFlashSource() const
{
    const UpdateTask* task = findFirstTask(TASK_TYPE_FLASH);
    return task != nullptr ? task->getSource() : std::string();
}

std::string ModuleUpdate::getCopySource() const
{
    const UpdateTask* task = findFirstTask(TASK_TYPE_COPY_FILE);
    return task != nullptr ? task->getSource() : std::string();
}

std::string ModuleUpdate::getCopyDestination() const
{
    const UpdateTask* task = findFirstTask(TASK_TYPE_COPY_FILE);
    return task != nullptr ? task->getDestination() : std::string();
}

std::string ModuleUpdate::getDestination() const
{
    // Takes the last step whatever its type, unlike the getters above, which look for the first
    // step of one type.
    return m_Tasks.empty() ? std::string() : m_Tasks.back().getDestination();
}

} // namespace orv::velmora::system::swdownload::module
