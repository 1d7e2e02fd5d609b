#ifndef KARVEX_DEVICES_LOCAL_BLUETOOTHDEVICE_H
#define KARVEX_DEVICES_LOCAL_BLUETOOTHDEVICE_H

#include "control/api/IDefaultDownloadDevice.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

class BluetoothUpdater;

/**
 * The download target "bluetooth": one module, "btfirmware", whose firmware file the
 * wireless-adapter process writes. A flash checks exactly the record's bytes of the file,
 * copies them to the firmware copy path (checked again there), hands that path to the adapter
 * through the updater, follows the update and removes the copy. Construction fails (the
 * updater's std::runtime_error) when the adapter's channel is missing.
 */
class BluetoothDevice : public IDefaultDownloadDevice
{
public:
    static constexpr const char* MODULE_NAME = "btfirmware";
    static constexpr uint8_t HARDWARE_INDEX = 1;
    /// The service's own folder of the firmware copy the adapter is named during an update.
    static constexpr const char* FIRMWARE_COPY_DIR = "/orv/var/swdownload/bluetooth";
    static constexpr const char* FIRMWARE_COPY_NAME = "btfirmware.bin";
    static std::string getFirmwareCopyPath()
    {
        return std::string(FIRMWARE_COPY_DIR) + "/" + FIRMWARE_COPY_NAME;
    }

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
    bool m_CustomUpdate;    // the update thread of the device only
    std::mutex m_CopyMutex; // guards the firmware copy: one flash at a time writes and names it
};

} // namespace orv::velmora::system::swdownload::device

#endif
