#pragma once

#include "metainfo/api/module/DeviceIdentifier.h"
#include "metainfo/api/module/ModuleUpdate.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace orv::common::ini
{
class IniFile;
class IniSection;
} // namespace orv::common::ini

namespace orv::velmora::system::swdownload::schedule
{

/// The class a module type matches as: file, directory and deletion modules (3 to 6) count
/// as applications (2); every other type stands for itself, 0 matching any.
uint32_t moduleTypeClass(uint32_t moduleType);

/**
 * The status of a group from the statuses seen in it: 7 when 7, 12 or 13 is seen; else 8,
 * 6, 11, 10 in this order when seen; else from S (1 or 5 seen), U (2 or 5 seen) and D (14
 * seen): S with U or D gives 5, D without S 14, U alone 2, S alone 1, none of them 4.
 * With downgradeCountsAsSelected (the fold over devices) 14 counts as S instead of D.
 */
int foldUpdateStatus(const std::set<int>& seen, bool downgradeCountsAsSelected);

/**
 * The module updates of one device, in the order they were added. Copies share the module
 * updates, so a selection, status or result set through one copy shows in all. No two
 * entries denote the same module (see findModule). Modules are found through an index by
 * name, so a module's name must not change once it is in the plan (its type may). Not
 * guarded: its users serialise.
 */
class DeviceDownloadPlan
{
public:
    using ModuleList = std::vector<module::ModuleUpdate::Ptr>;
    using iterator = ModuleList::iterator;
    using const_iterator = ModuleList::const_iterator;

    /// For the default identifier ("unknown"); map entries are filled afterwards.
    DeviceDownloadPlan();
    explicit DeviceDownloadPlan(const device::DeviceIdentifier& device);

    device::DeviceIdentifier getDeviceIdentifier() const { return m_Device; }

    iterator modulesBegin() { return m_Modules.begin(); }
    iterator modulesEnd() { return m_Modules.end(); }
    const_iterator modulesBegin() const { return m_Modules.begin(); }
    const_iterator modulesEnd() const { return m_Modules.end(); }
    int getModuleCount() const { return static_cast<int>(m_Modules.size()); }

    /// foldUpdateStatus over the modules' statuses; 4 without modules.
    int getUpdateStatus() const;
    /// Result over the modules: 3 when any failed (3); else 2 when any has 2, 4 or 5; else 1.
    int getUpdateResult() const;

    /**
     * The first module of that name whose type class matches the identity's (a class 0 on
     * either side matches any), or modulesEnd(). Only when the identity's device is this
     * plan's device or the default one, which stands for any; hardware index and version
     * are not compared. A file module (3) and an application (2) of one name are one
     * module; a boot loader (1) and an application of one name are two.
     */
    iterator findModule(const module::ModuleIdentifier& identity);
    const_iterator findModule(const module::ModuleIdentifier& identity) const;
    /**
     * Appends a copy of the update when findModule finds none (true). A found module of
     * type 0 takes the update's type and keeps everything else (true); any other found
     * module leaves the plan unchanged (false).
     */
    bool addModule(const module::ModuleUpdate& update);
    /// Removes what findModule finds, keeping the order of the others; false when nothing.
    bool removeModule(const module::ModuleIdentifier& identity);
    /// ModuleUpdate::setSelected on every module; only selectable modules change.
    void setSelected(bool select);
    /// Every module of exactly that name, whatever its type, in list order (shared).
    ModuleList getModulesByName(const std::string& name) const;

    /// Adds the plan file's section of every module, each followed by one per task.
    void writeToIni(orv::common::ini::IniFile& ini) const;
    /**
     * Reads the module keys of a module or task section of the plan file into a new module
     * update for the identity (whose version and hardware index it fills in) and adds it:
     * the answer of addModule.
     */
    bool readFromIni(module::ModuleIdentifier& identity, const orv::common::ini::IniSection& section);
    /// Adds one module per "<module>%<type>" key of a device section of the old format.
    void readFromIni(const orv::common::ini::IniSection& section, const device::DeviceIdentifier& device);

private:
    /// Position in m_Modules of what findModule finds, or m_Modules.size().
    std::size_t findPosition(const module::ModuleIdentifier& identity) const;
    void rebuildIndex();

    device::DeviceIdentifier m_Device;
    ModuleList m_Modules;
    // Module name to the positions of its modules in m_Modules, ascending: look-ups per
    // module keep building and reading plans of thousands of modules linear.
    std::unordered_map<std::string, std::vector<std::size_t>> m_Positions;
};

} // namespace orv::velmora::system::swdownload::schedule
