#ifndef KARVEX_DEVICES_LOCAL_BLUETOOTHDEVICE_H
#define KARVEX_DEVICES_LOCAL_BLUETOOTHDEVICE_H

#include "control/api/IDefaultDownloadDevice.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

class BluetoothUpdater;

/**
 * The download target "bluetooth": one module, "btfirmware", whose firmware file the
 * wireless-adapter process writes. A flash checks the file, then hands its path to the
 * adapter through the updater and follows the update. Construction fails (the updater's
 * std::runtime_error) when the adapter's channel is missing.
 */
class BluetoothDevice : public IDefaultDownloadDevice
{
public:
    static constexpr const char* MODULE_NAME = "btfirmware";
    static constexpr uint8_t HARDWARE_INDEX = 1;

    explicit BluetoothDevice(const std::string& name);
    ~BluetoothDevice() override;

    int getDeviceState() override;
    uint32_t getDeviceHwVersion() override;
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    bool isExternalDevice() override;
    void flash(const std::string& source, const std::string& destination,
               const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status) override;
    void runScript(const std::string& source, const std::string& destination,
                   const checksum::CheckSumData& checkSumData, int timeout,
                   progress::IDownloadStatusTracker& status) override;
    void fileCopy(const std::string& source, const std::string& destination,
                  const checksum::CheckSumData& checkSumData,
                  progress::IDownloadStatusTracker& status) override;
    void dirCopy(const std::string& source, const std::string& destination,
                 const checksum::CheckSumData& checkSumData,
                 progress::IDownloadStatusTracker& status) override;
    void fileDelete(const std::string& source, const std::string& destination,
                    progress::IDownloadStatusTracker& status) override;
    void dirDelete(const std::string& source, const std::string& destination,
                   progress::IDownloadStatusTracker& status) override;
    int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) override;
    int defaultDownloadRetryCode(int retryCount) override;
    int allowedDownloadRetryCodeMask() override;

private:
    orv::common::logging::Logger m_Logger;
    std::unique_ptr<BluetoothUpdater> m_pBtUpdater;
    bool m_CustomUpdate; // the update thread of the device only
};

} // namespace orv::velmora::system::swdownload::device

#endif
