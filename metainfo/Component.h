/*
 * Describes one component as values that its register can ask for through the IComponent
 * interface, by name, owner and version.
 */
#pragma once

#include "metainfo/ComponentVersion.h"
#include "metainfo/IComponent.h"

#include <string>

namespace orv::velmora::system::swdownload::metainfo
{

/// A component with a fixed owner module and version.
class Component : public IComponent
{
public:
    Component(const std::string& name, const std::string& deviceName, const std::string& moduleName,
              const ComponentVersion& version);

    std::string getName() const override { return m_Name; }
    bool fromModule(const std::string& deviceName, const std::string& moduleName) const override;
    bool isVersion(const std::string& version) const override;

private:
    // Being const, the fields rule out assignment: a component with another version is a new
    // object, registered in place of the old one.
    const std::string m_Name;
    const std::string m_DeviceName;
    const std::string m_ModuleName;
    const ComponentVersion m_Version;
};

} // namespace orv::velmora::system::swdownload::metainfo
