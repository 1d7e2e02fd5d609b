#ifndef KARVEX_STATE_PLAN_CUSTOMERUPDATEINFOHANDLER_H
#define KARVEX_STATE_PLAN_CUSTOMERUPDATEINFOHANDLER_H

#include "control/api/IModuleUpdateObserver.h"
#include "metainfo/DownloadPlan.h"
#include "metainfo/api/module/DeviceIdentifier.h"
#include "platform/common/logging/Logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload
{
class IDownloadSystem;
}

namespace orv::velmora::system::swdownload::customer
{

/// One customer-updatable module of the plan being run, with what its info file says.
struct CustomerUpdateInfo
{
    device::DeviceIdentifier m_Device;
    std::string m_ModuleKey;
    std::string m_Name;
    std::string m_NameInfo;
    std::string m_Version;
    bool m_Stored;
};

/**
 * Stores the version of each customer-updatable module of a running update in the unit
 * state as soon as that module has been updated. Before the steps run, findCustomerUpdates
 * reads each selected customer module's info file ("name.default", "version.default"): the
 * module's own "InfoFile" module names it, else it is "<folder>/<name>/update.txt" below the
 * folder that the "customerupdateinfos" module copies. After every finished module update
 * the versions of the modules that succeeded are written and read back, each once; a failed
 * store is tried again at the next finished module update.
 */
class CustomerUpdateInfoHandler : public observers::IModuleUpdateObserver
{
public:
    explicit CustomerUpdateInfoHandler(IDownloadSystem& downloadSystem);

    /// Forgets what it had, then collects the plan's customer modules. The plan is kept as a
    /// copy, which shares the plan's module updates and so sees their results.
    void findCustomerUpdates(const schedule::DownloadPlan& plan);
    void reset();
    void onModuleUpdateFinished(const module::ModuleIdentifier& module, int result) override;

    void updateVersionsOfCustomerUpdates();
    /// Writes the version and reads it back; true when what is read begins with the version.
    bool storeVersionOfCustomerUpdatableModule(const std::string& name, const std::string& version);
    void getCustomerUpdateListEssentials();

    /// The records collected, in plan order.
    std::vector<CustomerUpdateInfo> getCustomerUpdates() const;

private:
    void resetLocked();
    /**
     * Reads the name and version lines of the info file at path, open at fd (which it closes),
     * line by line into info. False, with info as it was, for a file larger than 64 KiB.
     */
    bool readInfoFile(int fd, const std::string& path, CustomerUpdateInfo& info) const;
    /// The value of a name or version line into info; other lines are skipped.
    void takeInfoLine(std::string line, CustomerUpdateInfo& info) const;

    orv::common::logging::Logger m_Logger;
    IDownloadSystem& m_DownloadSystem;
    // Guards the fields below: collected on the download thread, used from update threads.
    mutable std::recursive_mutex m_Mutex;
    schedule::DownloadPlan m_Plan;
    bool m_HasPlan;
    std::vector<CustomerUpdateInfo> m_Infos;
    bool m_Found;
};

} // namespace orv::velmora::system::swdownload::customer

#endif
