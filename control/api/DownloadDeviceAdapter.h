#ifndef KARVEX_CONTROL_API_DOWNLOADDEVICEADAPTER_H
#define KARVEX_CONTROL_API_DOWNLOADDEVICEADAPTER_H

#include "control/api/IDefaultDownloadDevice.h"
#include "control/api/IDownloadDevice.h"

namespace orv::velmora::system::swdownload
{
namespace module
{
class UpdateTask;
}
namespace progress
{
class IDownloadStatusTracker;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::device
{

/**
 * Makes a task-level device an IDownloadDevice. Its questions go one to one to the device;
 * flashModules is the generic update of every device that works task by task: each task to
 * the device operation of its type, journal and progress per module, the user asked what to
 * do when a task fails, and the device's own answers (allowed codes, default code) applied.
 */
class DownloadDeviceAdapter : public IDownloadDevice
{
public:
    /// An empty device ends the process, in every build.
    explicit DownloadDeviceAdapter(const orv::common::types::SmartPtr<IDefaultDownloadDevice>& device);
    ~DownloadDeviceAdapter() override;

    /// The adapted device, valid while the adapter lives; for code that needs its concrete class.
    IDefaultDownloadDevice* getDevice() const { return m_Device.get(); }

    /**
     * Updates the modules in order. A module ends with result 2 when all its tasks ran, else
     * 3; a failed task is put to the user (no time-out when the device option is set, else
     * 15 s, after which the device's default code decides). Returns skip_all after an abort,
     * a skip_all or abort_all answer or a failed critical module, skip_device after that
     * answer, else success. Only an exception that is no std::exception leaves it.
     */
    int flashModules(const ModuleList& modules, DownloadJournalWriter& journal,
                     progress::IProgressTracker& tracker) override;
    DeviceIdentifier getDeviceIdentifier() override;
    int getDeviceState() override;
    int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) override;
    uint32_t getDeviceHwVersion() override;
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    void setDeviceFlag(bool flag) override;
    bool isExternal() override;

    /// Runs one task on the device by its type; throws std::runtime_error for a type it has no operation for.
    void doUpdate(const module::UpdateTask& task, progress::IDownloadStatusTracker& status);

private:
    const orv::common::types::SmartPtr<IDefaultDownloadDevice> m_Device;
};

} // namespace orv::velmora::system::swdownload::device

#endif
