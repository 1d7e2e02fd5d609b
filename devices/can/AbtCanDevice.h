#ifndef KARVEX_DEVICES_CAN_ABTCANDEVICE_H
#define KARVEX_DEVICES_CAN_ABTCANDEVICE_H

#include "control/api/ExternalDeviceInfo.h"
#include "control/api/IDefaultDownloadDevice.h"
#include "control/api/IExternalDevice.h"
#include "devices/can/api/AbtPageInformation.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device::abt
{

class AbtCanEventReceiver;

/**
 * The display in its basic protocol as a download target: a flash switches it into its boot
 * loader, clears the application signature, writes the image page by page, sets the signature
 * and returns to the application. Each step repeats on its own rule before it gives up; the
 * versions it reports are those read when it was found.
 */
class AbtCanDevice : public IDefaultDownloadDevice, public IExternalDevice
{
public:
    using ReceiverPtr = orv::common::types::SmartPtr<AbtCanEventReceiver>;

    /// The largest display image held in memory for a transfer: far above what the display's
    /// pages take in either protocol; a larger image fails its module before anything is sent.
    static constexpr uint64_t MAX_IMAGE_SIZE = 64u * 1024u * 1024u;

    /// std::runtime_error for an empty receiver.
    AbtCanDevice(const ExternalDeviceInfo& deviceInfo, const ReceiverPtr& receiver);
    ~AbtCanDevice() override;

    /// The display's record: "DU" and its variant, kind 1, application and boot-loader module.
    /// CanswdlException when the display fails twice.
    static ExternalDeviceInfo getDeviceInfo(AbtCanEventReceiver& receiver);
    /// 10 × value(c0) + value(c1) as a byte; digits count as such, letters from 1 on.
    static uint8_t hardwareVersionNumber(char c0, char c1);

    int getDeviceState() override { return 0; }
    uint32_t getDeviceHwVersion() override;
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    bool isExternalDevice() override { return true; }
    void flash(const std::string& source, const std::string& destination,
               const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status) override;
    void runScript(const std::string&, const std::string&, const checksum::CheckSumData&, int,
                   progress::IDownloadStatusTracker&) override
    {
    }
    void fileCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                  progress::IDownloadStatusTracker&) override
    {
    }
    void dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                 progress::IDownloadStatusTracker&) override
    {
    }
    void fileDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&) override {}
    void dirDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&) override {}
    int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) override
    {
        return IDefaultDownloadDevice::getDownloadType(module, destination);
    }
    int defaultDownloadRetryCode(int retryCount) override
    {
        return IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
    }
    int allowedDownloadRetryCodeMask() override
    {
        return IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
    }

    ExternalDeviceInfo getExternalDeviceInfo() override { return m_DeviceInfo; }
    int getBusKind() override { return BUS_KIND_CAN_DISPLAY; }

private:
    AbtPageInformation requestDownload();
    void switchToBoloMode();
    void switchToAppMode();
    uint32_t readBoloVersion();
    uint32_t readApplicationVersion();
    AbtPageInformation readPageInformation();
    void clearAplicationSignature();
    void setAplicationSignature();
    /// Sends min(page size x page count, image size) bytes of the checked image.
    void transferData(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& image,
                      const AbtPageInformation& pages, bool readBack);
    uint32_t transferExit();

    orv::common::logging::Logger m_Logger;
    ReceiverPtr m_pReceiver;
    AbtCanEventReceiver* m_Receiver;
    const ExternalDeviceInfo m_DeviceInfo;
};

} // namespace orv::velmora::system::swdownload::device::abt

#endif
