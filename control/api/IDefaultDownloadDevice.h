#ifndef KARVEX_CONTROL_API_IDEFAULTDOWNLOADDEVICE_H
#define KARVEX_CONTROL_API_IDEFAULTDOWNLOADDEVICE_H

#include "metainfo/api/module/DeviceIdentifier.h"
#include "metainfo/api/module/ModuleIdentifier.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::common
{
class HardwareVersionInfo;
}

namespace orv::velmora::system::swdownload
{
namespace checksum
{
class CheckSumData;
}
namespace progress
{
class IDownloadStatusTracker;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::device
{

/**
 * The task-level download target most device families implement: one operation per kind of
 * update task, plus the questions of IDownloadDevice. DownloadDeviceAdapter turns it into an
 * IDownloadDevice.
 *
 * The task operations report failure by throwing an exception derived from std::exception
 * (a ZuruPopupError carries the popup to show), an unsupported operation included; one that
 * notices the user's abort through its status tracker throws ZuruAbortedException.
 *
 * Some operations are pure but have a body here: an implementation that wants the default
 * calls it explicitly (IDefaultDownloadDevice::defaultDownloadRetryCode(count)).
 */
class IDefaultDownloadDevice
{
public:
    /// Destinations of flash tasks that go to the device's default boot loader and
    /// application places.
    static const std::string defaultBootloader;
    static const std::string defaultApplication;

    /// The hardware version the base body of getDeviceHwVersion gives for the unit's facts.
    static uint32_t hardwareVersionOf(const orv::velmora::common::HardwareVersionInfo& facts);

    /// The name text is parsed as an identifier text: the name, optionally "#" and an index.
    explicit IDefaultDownloadDevice(const std::string& name);
    virtual ~IDefaultDownloadDevice();
    IDefaultDownloadDevice(const IDefaultDownloadDevice&) = delete;
    IDefaultDownloadDevice& operator=(const IDefaultDownloadDevice&) = delete;

    virtual DeviceIdentifier getDeviceIdentifier();
    /// A DeviceState.
    virtual int getDeviceState() = 0;
    /// Body: the unit's hardware version from "/orv/etc/eeprom.ini" plus 1, as a byte.
    virtual uint32_t getDeviceHwVersion() = 0;
    virtual std::vector<module::ModuleIdentifier> getCurrentSwVersions() = 0;
    /// True only for a device that is also an IExternalDevice.
    virtual bool isExternalDevice() = 0;

    /// Writes the image named by source to the area named by destination.
    virtual void flash(const std::string& source, const std::string& destination,
                       const checksum::CheckSumData& checkSumData,
                       progress::IDownloadStatusTracker& status) = 0;
    /// Runs the script named by source with destination as its argument.
    virtual void runScript(const std::string& source, const std::string& destination,
                           const checksum::CheckSumData& checkSumData, int timeout,
                           progress::IDownloadStatusTracker& status) = 0;
    virtual void fileCopy(const std::string& source, const std::string& destination,
                          const checksum::CheckSumData& checkSumData,
                          progress::IDownloadStatusTracker& status) = 0;
    virtual void dirCopy(const std::string& source, const std::string& destination,
                         const checksum::CheckSumData& checkSumData,
                         progress::IDownloadStatusTracker& status) = 0;
    virtual void fileDelete(const std::string& source, const std::string& destination,
                            progress::IDownloadStatusTracker& status) = 0;
    virtual void dirDelete(const std::string& source, const std::string& destination,
                           progress::IDownloadStatusTracker& status) = 0;

    /// Body: DownloadType::application, whatever the arguments.
    virtual int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) = 0;
    /**
     * The retry code to apply when the error popup of a failed task got no answer in time;
     * retryCount is the number of earlier failures of the task in this device update.
     * Body: skip_device when the count is above 2, else retry.
     */
    virtual int defaultDownloadRetryCode(int retryCount) = 0;
    /// The answers the user may give; the answer is and-ed with it. Body: retry | skip_module | skip_all.
    virtual int allowedDownloadRetryCodeMask() = 0;

    /// The plan's customer-update flag; false until set.
    virtual void setDeviceOption(bool option);
    virtual bool getDeviceOption();

private:
    const DeviceIdentifier m_Identifier;
    // Set by the scheduler's thread, read by the thread that updates the device.
    std::atomic<bool> m_DeviceOption;
};

} // namespace orv::velmora::system::swdownload::device

#endif
