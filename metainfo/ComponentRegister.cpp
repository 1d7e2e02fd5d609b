/*
 * Keeps the known components in a map and answers whether a required one is there or which module
 * update of a plan would bring it. registerComponent fills the map, isAvailable and findComponent
 * look a name up, and findModuleUpdate takes the component found and asks it about the plan's
 * modules in turn.
 */
#include "metainfo/ComponentRegister.h"

#include "metainfo/DownloadPlan.h"

namespace orv::velmora::system::swdownload::metainfo
{

void ComponentRegister::registerComponent(const ComponentPtr& component)
{
    if (component.isNull())
    {
        return;
    }
    m_Components[component->getName()] = component;
}

bool ComponentRegister::isAvailable(const std::string& name, const std::string& version) const
{
    const auto found = m_Components.find(name);
    if (found == m_Components.end())
    {
        return false;
    }
    // Without a version text, being registered is enough and the component is not asked.
    return version.empty() || found->second->isVersion(version);
}

ComponentRegister::ComponentPtr ComponentRegister::findComponent(const std::string& name) const
{
    const auto found = m_Components.find(name);
    return found == m_Components.end() ? ComponentPtr() : found->second;
}

module::ModuleUpdate::Ptr ComponentRegister::findModuleUpdate(const std::string& name,
                                                              const schedule::DownloadPlan& plan) const
{
    // An empty name takes the same way out as an unknown one.
    const auto found = name.empty() ? m_Components.end() : m_Components.find(name);
    if (found == m_Components.end())
    {
        return module::ModuleUpdate::None;
    }
    for (auto device = plan.devicePlansBegin(); device != plan.devicePlansEnd(); ++device)
    {
        const std::string deviceName = device->first.getName();
        for (auto module = device->second.modulesBegin(); module != device->second.modulesEnd(); ++module)
        {
            if (found->second->fromModule(deviceName, (*module)->getModuleName()))
            {
                return *module;
            }
        }
    }
    return module::ModuleUpdate::None;
}

} // namespace orv::velmora::system::swdownload::metainfo
