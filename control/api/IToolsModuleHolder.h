#ifndef KARVEX_CONTROL_API_ITOOLSMODULEHOLDER_H
#define KARVEX_CONTROL_API_ITOOLSMODULEHOLDER_H

namespace orv::velmora::system::swdownload::module
{
class ModuleUpdate;
}

namespace orv::velmora::system::swdownload::device
{

/**
 * A device that keeps the release's "tools" module aside instead of updating it (the unit
 * itself): the plan builder, which stands below the device families, hands the module over
 * through this interface.
 */
class IToolsModuleHolder
{
public:
    /// Keeps a copy of the module, replacing the one kept before; never fails.
    virtual void setToolsModule(const module::ModuleUpdate& toolsModule) = 0;

protected:
    // Holders are never destroyed through this interface.
    ~IToolsModuleHolder() = default;
};

} // namespace orv::velmora::system::swdownload::device

#endif
