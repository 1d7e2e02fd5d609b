#ifndef KARVEX_CONTROL_API_ICHECKOBSERVER_H
#define KARVEX_CONTROL_API_ICHECKOBSERVER_H

#include <vector>

namespace orv::velmora::system::swdownload::utils
{
struct DeviceChangeEntry;
struct IncompatibleModuleEntry;
struct IntegrityCheckResult;
} // namespace orv::velmora::system::swdownload::utils

namespace orv::velmora::system::swdownload::observers
{

/// Told what the checks after a start of the service found, on the check worker. The
/// records are the check's own and live only for the call; empty lists are ordinary.
class ICheckObserver
{
public:
    virtual ~ICheckObserver() {}
    /// The external devices found new, missing or changed.
    virtual void onIncompatibleDevices(const std::vector<utils::DeviceChangeEntry>& devices) = 0;
    /// The modules installed otherwise than the last plan would have left them.
    virtual void onIncompatibleModules(const std::vector<utils::IncompatibleModuleEntry>& modules) = 0;
    /// The modules and files of the head unit whose signature or hash is wrong.
    virtual void onIntegrityCheckResult(const utils::IntegrityCheckResult& result) = 0;
};

} // namespace orv::velmora::system::swdownload::observers

#endif
