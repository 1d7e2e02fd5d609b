/*
 * Answers from values fixed at construction whether a component belongs to a device and module, by
 * exact text, and which version requirements it meets.
 */
#include "metainfo/Component.h"

namespace orv::velmora::system::swdownload::metainfo
{

Component::Component(const std::string& name, const std::string& deviceName, const std::string& moduleName,
                     const ComponentVersion& version)
    : m_Name(name), m_DeviceName(deviceName), m_ModuleName(moduleName), m_Version(version)
{
}

bool Component::fromModule(const std::string& deviceName, const std::string& moduleName) const
{
    return deviceName == m_DeviceName && moduleName == m_ModuleName;
}

bool Component::isVersion(const std::string& version) const
{
    // A text that does not begin with a number parses to the empty version, which matches.
    return isVersionPrefix(m_Version, parseVersion(version));
}

} // namespace orv::velmora::system::swdownload::metainfo
