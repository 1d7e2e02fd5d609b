#pragma once

#include <string>

namespace orv::velmora::system::swdownload::metainfo
{

/// Something installed on the unit whose name and version the service knows, which a
/// module of a release may require ("RequiredComponent", "RequiredVersion").
class IComponent
{
public:
    virtual ~IComponent() = default;
    virtual std::string getName() const = 0;
    /// Whether the component is brought by that module of that device (name without index).
    virtual bool fromModule(const std::string& deviceName, const std::string& moduleName) const = 0;
    /// Whether the component's version is the given dotted version or a refinement of it.
    virtual bool isVersion(const std::string& version) const = 0;
};

} // namespace orv::velmora::system::swdownload::metainfo
