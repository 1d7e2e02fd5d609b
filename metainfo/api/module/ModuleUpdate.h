#pragma once

#include "foundation/ini/CaseStringLess.h"
#include "metainfo/api/module/ModuleIdentifier.h"
#include "metainfo/api/module/UpdateTask.h"
#include "platform/common/types/SmartPtr.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::module
{

/// Update status values set and tested here; the plan builder, the plan-file reader and the
/// update run use further ones.
enum UpdateStatus : int
{
    UPDATE_STATUS_SELECTED = 1,
    /// Not selected; the offered version is not older than the installed one.
    UPDATE_STATUS_NOT_SELECTED = 2,
    /// Constructed, no decision taken; not selectable.
    UPDATE_STATUS_INITIAL = 4,
    /// Folded over several modules: some selected, some not.
    UPDATE_STATUS_PARTLY_SELECTED = 5,
    /// Not selected; the offered version is older than the installed one.
    UPDATE_STATUS_NOT_SELECTED_DOWNGRADE = 14
};

/// Update result of a module that has not run yet.
constexpr int UPDATE_RESULT_NOT_UPDATED = 1;
constexpr int UPDATE_RESULT_UPDATED = 2;
constexpr int UPDATE_RESULT_FAILED = 3;

/// One module within a download plan: its identity (the installed version), the version the
/// release offers, the selection state, the result of the run, the module's lines of the
/// release description and its steps. Shared through SmartPtr by the device plan, the
/// schedulers and the update threads. Status and result are atomic: update threads write
/// them while the HMI and the schedulers read them. Everything else is set up before the
/// update runs and handed on rather than changed concurrently.
class ModuleUpdate : public ModuleIdentifier
{
public:
    using Ptr = orv::common::types::SmartPtr<ModuleUpdate>;
    using MetaInfoSection = std::map<std::string, std::string, orv::common::ini::CaseStringLess>;
    using TaskList = std::vector<UpdateTask>;

    /// No module update (an empty pointer): no dependency.
    static const Ptr None;
    /// The marker of a required module that is absent from the plan. Both markers are told
    /// apart from real module updates by pointer identity, never by contents.
    static const Ptr NotPresent;

    /// Target version = installed version, status initial, result "not updated", an empty
    /// section map that ignores case, no tasks, flags false, no dependency.
    explicit ModuleUpdate(const ModuleIdentifier& identity);
    /// The same, with copies of the section map (ordering rule included) and the tasks.
    ModuleUpdate(const ModuleIdentifier& identity, const MetaInfoSection& metaInfoSection,
                 const TaskList& tasks);
    /// Copies every field; status and result as they read at the moment of the copy.
    ModuleUpdate(const ModuleUpdate& other);
    ModuleUpdate& operator=(const ModuleUpdate& other);

    int getUpdateStatus() const { return m_UpdateStatus.load(); }
    void setUpdateStatus(int updateStatus) { m_UpdateStatus.store(updateStatus); }
    bool isSelected() const { return getUpdateStatus() == UPDATE_STATUS_SELECTED; }
    bool isSelectable() const;
    /// Moves a selectable module between selected and the two not-selected states; any other
    /// status is left as it is.
    void setSelected(bool select);

    int getUpdateResult() const { return m_UpdateResult.load(); }
    void setUpdateResult(int updateResult) { m_UpdateResult.store(updateResult); }
    uint32_t getTargetVersion() const { return m_TargetVersion; }
    void setTargetVersion(uint32_t targetVersion) { m_TargetVersion = targetVersion; }
    bool isNew() const { return m_New; }
    void setNew(bool isNew) { m_New = isNew; }
    bool isExclusive() const { return m_Exclusive; }
    void setExclusive(bool exclusive) { m_Exclusive = exclusive; }
    bool isCritical() const { return m_Critical; }
    void setCritical(bool critical) { m_Critical = critical; }

    MetaInfoSection getMetaInfoSection() const { return m_MetaInfoSection; }
    /// Replaces the map together with its ordering rule.
    void setMetaInfoSection(const MetaInfoSection& metaInfoSection) { m_MetaInfoSection = metaInfoSection; }

    TaskList getTasks() const { return m_Tasks; }
    void setTasks(const TaskList& tasks) { m_Tasks = tasks; }
    void addTask(const UpdateTask& task) { m_Tasks.push_back(task); }
    /// Source of the first flash step; empty when there is none.
    std::string getFlashSource() const;
    /// Source and destination of the first file copy; empty when there is none.
    std::string getCopySource() const;
    std::string getCopyDestination() const;
    /// Destination of the last step; empty without steps.
    std::string getDestination() const;

    /// The module update that must succeed before this one: None, NotPresent or a module
    /// update of the same plan.
    Ptr getDependency() const { return m_RequiredModule; }
    void setDependency(const Ptr& dependency) { m_RequiredModule = dependency; }

private:
    const UpdateTask* findFirstTask(int type) const;

    uint32_t m_TargetVersion;
    std::atomic<int> m_UpdateStatus;
    std::atomic<int> m_UpdateResult;
    MetaInfoSection m_MetaInfoSection;
    TaskList m_Tasks;
    bool m_Critical;
    bool m_New;
    bool m_Exclusive;
    Ptr m_RequiredModule;
};

} // namespace orv::velmora::system::swdownload::module
