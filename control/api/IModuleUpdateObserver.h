#ifndef KARVEX_CONTROL_API_IMODULEUPDATEOBSERVER_H
#define KARVEX_CONTROL_API_IMODULEUPDATEOBSERVER_H

namespace orv::velmora::system::swdownload::module
{
class ModuleIdentifier;
}

namespace orv::velmora::system::swdownload::observers
{

/// Told of each module of a device once that device's update has returned, on the thread
/// that ran the update, one call at a time.
class IModuleUpdateObserver
{
public:
    virtual ~IModuleUpdateObserver() {}
    /// The module and its update result as ModuleUpdate::getUpdateResult gives it.
    virtual void onModuleUpdateFinished(const module::ModuleIdentifier& module, int result) = 0;
};

} // namespace orv::velmora::system::swdownload::observers

#endif
