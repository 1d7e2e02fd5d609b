#ifndef KARVEX_HMI_SERVICES_ZURUDSISTATE_H
#define KARVEX_HMI_SERVICES_ZURUDSISTATE_H

#include "hmi/services/DataSet.h"
#include "metainfo/DeviceDownloadPlan.h"
#include "metainfo/api/module/DeviceIdentifier.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::schedule
{
class DownloadPlan;
}
namespace orv::velmora::system::swdownload::utils
{
class IDownloadManagerView;
}

namespace orv::velmora::system::swdownload::dsi
{

/**
 * The one view state behind the HMI's device, module and history views. The HMI names
 * devices and modules by index; this class decides which plan those indexes refer to (the
 * current plan after a release was chosen, the current plan now, its results after an update,
 * or a plan of the history), keeps the lists it published last to resolve them, and changes
 * the module selection of the current plan. It owns no plan: the download manager is asked
 * at every call.
 *
 * No lock: every caller runs on worker 3 "zuru.dsiDiagnosisMedia", one task at a time.
 */
class ZuruDsiState
{
public:
    /// Access states; the log lines print their names.
    enum AccessState : int
    {
        ACCESS_UNKNOWN = 0,
        ACCESS_PREPARE_HISTORY = 1,
        ACCESS_USE_HISTORY = 2,
        ACCESS_PREPARE_RELEASE = 3,
        ACCESS_USE_RELEASE = 4,
        ACCESS_USE_CURRENT = 5,
        ACCESS_USE_SUMMARY = 6
    };

    using Versions = orv::common::types::SmartPtr<std::vector<int64_t>>;
    using Infos = orv::common::types::SmartPtr<std::vector<int>>;
    using HardwareIndices = orv::common::types::SmartPtr<std::vector<int16_t>>;

    /// The manager (the download manager in the service) outlives this object.
    explicit ZuruDsiState(utils::IDownloadManagerView& downloadManager);
    ZuruDsiState(const ZuruDsiState&) = delete;
    ZuruDsiState& operator=(const ZuruDsiState&) = delete;

    /// A history entry was chosen by its label.
    void setUpdate(const std::string& label);
    /// A release was chosen; its plan is the current plan.
    void setRelease(const std::string& releaseName);
    void setAccessType(int type);

    /// Labels and results of the history plans, newest first (shared, refilled per call).
    DataSet getHistories();
    /// Names and informations (status or result) of the devices of the viewed plan.
    DataSet getDevices();
    /// Module names of a listed device and one information per name.
    DataSet getModules(int device);
    /// Fills the vector with the hardware index of each module name of a listed device.
    void getModules(int device, const HardwareIndices& hardwareIndices);
    /// {boot loader, application}.
    Versions getVersions(int device, int module);
    Versions getTargetVersions(int device, int module);
    Infos getAdditionalInfo(int device, int module);
    /// Slot 0 flips the boot-loader module, 1 the application, any other value both.
    void toggleSelection(int device, int module, int slot);
    void setDeviceSelection(int device, int selection);
    /// {source, destination} of the device's "InfoFile" module in the current plan.
    std::pair<std::string, std::string> getInfoFilePath(int device);

    int getAccessState() const { return m_AccessState; }
    int getAccessType() const { return m_AccessType; }

private:
    using ModuleList = schedule::DeviceDownloadPlan::ModuleList;

    void updateDeviceLists(const schedule::DownloadPlan& plan);
    static std::vector<std::string> getModuleNames(const schedule::DeviceDownloadPlan& devicePlan);
    ModuleList getModuleUpdates(const schedule::DownloadPlan& plan, int device, int module) const;
    static int isBootloader(const module::ModuleUpdate& update);
    static int getGroupStatus(const ModuleList& group);
    static int getGroupResult(const ModuleList& group);
    /// The history plan of m_Update (an unknown label enters the map with index 0).
    schedule::DownloadPlan getHistoryPlan();
    /// Whether the state shows a plan, and that plan.
    bool getViewedPlan(schedule::DownloadPlan& plan);
    void logAccess() const;
    void moveTo(AccessState state);
    static const char* stateName(int state);

    orv::common::logging::Logger m_Logger;
    utils::IDownloadManagerView& m_DownloadManager;
    std::string m_Update;
    int m_AccessType;
    int m_AccessState;
    DataSet m_HistoryList;
    std::map<std::string, uint32_t> m_HistoryIndex;
    std::vector<device::DeviceIdentifier> m_Devices;
    std::vector<std::vector<std::string>> m_ModuleNames;
};

} // namespace orv::velmora::system::swdownload::dsi

#endif
