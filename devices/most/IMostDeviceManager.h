#ifndef KARVEX_DEVICES_MOST_IMOSTDEVICEMANAGER_H
#define KARVEX_DEVICES_MOST_IMOSTDEVICEMANAGER_H

#include <cstdint>

namespace orv::carcom::mostswdl
{
class CSwdMOSTString;
}

namespace orv::velmora::system::swdownload
{
namespace progress
{
class IProgressTracker;
}
namespace device
{
class DeviceIdentifier;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::device::most
{

class MostFileHandler;

/// What a MOST device needs of the download manager that created it.
class IMostDeviceManager
{
public:
    /// The files of the devices' requests.
    virtual MostFileHandler& getFileHandler() = 0;
    /// DownloadControl_MGR with the command to one device; with waitForStatus true only when a
    /// DownloadStatus_FB followed; with retry, repeated when not.
    virtual bool sendDownloadControl(const orv::carcom::mostswdl::CSwdMOSTString& deviceName,
                                     uint16_t deviceId, uint8_t command, bool waitForStatus, bool retry) = 0;
    /// The device asks for the download slot.
    virtual void notifyDownloadAvailable(const DeviceIdentifier& device) = 0;
    /// The ring into download mode for a device's update.
    virtual void requestDownloadMode(bool requested, progress::IProgressTracker* pTracker) = 0;
    /// A device's update ended.
    virtual void notifyDownloadFinished() = 0;
    /// The INIC into update mode and back; true when both switches were seen.
    virtual bool criticalMostUnlock() = 0;

protected:
    ~IMostDeviceManager() = default;
};

} // namespace orv::velmora::system::swdownload::device::most

#endif
