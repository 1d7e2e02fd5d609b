#ifndef KARVEX_DEVICES_MOST_STM_DEVICE_IDEVICEACTIONS_H
#define KARVEX_DEVICES_MOST_STM_DEVICE_IDEVICEACTIONS_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::device::most::stm::device
{

/// What a device's machine asks of its MOST device: its timers, its requests to the
/// manager and to the device, and the critical error. Called on the MOST thread.
class IDeviceActions
{
public:
    virtual void resetKeepAliveTimer() = 0;
    virtual void killKeepAliveTimer() = 0;
    virtual void resetDownloadAvailableResponseTimer() = 0;
    virtual void killDownloadAvailableResponseTimer() = 0;
    virtual void startFlashTimeoutTimer(uint32_t seconds) = 0;
    virtual void killFlashTimeoutTimer() = 0;
    /// Asks the manager for the download slot.
    virtual void notifyManagerDownloadRequest() = 0;
    /// DownloadControl command 2 to the device.
    virtual void sendDownloadAvailable() = 0;
    /// DownloadControl command 3 to the device.
    virtual void sendDownloadAborted() = 0;
    virtual void handleCriticalError(const std::string& text) = 0;

protected:
    ~IDeviceActions() = default;
};

} // namespace orv::velmora::system::swdownload::device::most::stm::device

#endif
