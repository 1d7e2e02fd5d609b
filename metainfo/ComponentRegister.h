#pragma once

#include "metainfo/IComponent.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/types/SmartPtr.h"

#include <map>
#include <string>

namespace orv::velmora::system::swdownload::schedule
{
class DownloadPlan;
}

namespace orv::velmora::system::swdownload::metainfo
{

/**
 * The components the unit has, by name (byte order, case-sensitive), at most one per name.
 * Refilled before each plan build and read by the plan builder to decide whether a
 * module's required component is there or comes with the plan. Not guarded: the filling
 * and the reading run in one call on one thread.
 */
class ComponentRegister
{
public:
    using ComponentPtr = orv::common::types::SmartPtr<IComponent>;

    void clear() { m_Components.clear(); }
    /// Stores the component under its name, replacing one of that name; empty is ignored.
    void registerComponent(const ComponentPtr& component);
    /// Whether the component is registered and, for a version text that is not empty, has
    /// that version or a refinement of it.
    bool isAvailable(const std::string& name, const std::string& version) const;
    /// The component registered under the name; empty when there is none.
    ComponentPtr findComponent(const std::string& name) const;
    /**
     * The first module update of the plan (devices in plan order, modules in stored order)
     * that brings the registered component, asked with the device name without index; None
     * for an empty or unregistered name or when no module brings it.
     */
    module::ModuleUpdate::Ptr findModuleUpdate(const std::string& name,
                                               const schedule::DownloadPlan& plan) const;

private:
    std::map<std::string, ComponentPtr> m_Components;
};

} // namespace orv::velmora::system::swdownload::metainfo
