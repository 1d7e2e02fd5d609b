#ifndef KARVEX_DEVICES_MOST_STM_MANAGER_IMANAGERACTIONS_H
#define KARVEX_DEVICES_MOST_STM_MANAGER_IMANAGERACTIONS_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::device
{
class DeviceIdentifier;
namespace most
{
class MostDeviceParams;
}
} // namespace orv::velmora::system::swdownload::device

namespace orv::velmora::system::swdownload::device::most::stm::manager
{

/// What the manager's machine asks of the download manager. Called on the MOST thread.
class IManagerActions
{
public:
    virtual bool broadcastDownloadManagerAvailability(bool available) = 0;
    /// DownloadControl with the command to every device.
    virtual bool broadcastDownloadControl(uint8_t command, bool retry) = 0;
    virtual void addNewDevice(const MostDeviceParams& params) = 0;
    virtual void updateDeviceInfo(const MostDeviceParams& params) = 0;
    /// Asks the user after a download-control error; the answer comes back as a machine event.
    virtual void requestUserInput(const std::string& error, const DeviceIdentifier& device,
                                  const std::string& text, uint8_t state) = 0;

protected:
    ~IManagerActions() = default;
};

} // namespace orv::velmora::system::swdownload::device::most::stm::manager

#endif
