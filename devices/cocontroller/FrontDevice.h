#ifndef KARVEX_DEVICES_COCONTROLLER_FRONTDEVICE_H
#define KARVEX_DEVICES_COCONTROLLER_FRONTDEVICE_H

#include "control/api/IDefaultDownloadDevice.h"
#include "devices/cocontroller/FrontControllerEventReceiver.h"
#include "platform/common/logging/Logger.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

/**
 * The front-panel controller as a download target ("front"), updated from an S-record file
 * over its request and reply link. Its versions are read at construction and after every
 * update; the software version (215 is 2.15) decides which area an update may write:
 * below 2.00 only the legacy application area, from 2.00 on the application or the boot
 * loader area. Every exchange is tried up to MAX_TRIES times.
 * Progress: erase 0 to 10, write 10 to 50, read back 50 to 100.
 */
class FrontDevice : public IDefaultDownloadDevice
{
public:
    static constexpr int MAX_TRIES = 15;
    /// The largest firmware file taken.
    static constexpr size_t MAX_FILE_SIZE = 0x3E000;
    /// After a boot loader target, popups left unanswered retry this many times, then the
    /// device is skipped.
    static constexpr int MAX_AUTOMATIC_RETRIES = 20;
    /// The hardware version of the unit's own board, asked when an old controller cannot tell.
    using BoardVersion = std::function<uint32_t()>;

    /// Reads the versions (never throws for a silent controller). Client and serializer
    /// default to the process's, the board version to the unit's BoardInfo.
    explicit FrontDevice(const std::string& name, orv::communication::ICommunicationClient* pClient = nullptr,
                         orv::communication::OrvEventSerializer* pSerializer = nullptr,
                         BoardVersion boardVersion = nullptr);
    ~FrontDevice() override;

    DeviceIdentifier getDeviceIdentifier() override;
    int getDeviceState() override;
    uint32_t getDeviceHwVersion() override;
    /// "frontboot" (type 1) and "frontfirmware" (type 2).
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    bool isExternalDevice() override;

    void flash(const std::string& source, const std::string& destination,
               const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status) override;
    /// The controller has no scripts, files or folders: these throw.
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
    /// Retry only after a boot loader target (a controller without a boot loader is lost),
    /// automatically at most MAX_AUTOMATIC_RETRIES times.
    int defaultDownloadRetryCode(int retryCount) override;
    int allowedDownloadRetryCodeMask() override;

    /**
     * The image of the area [start, end) in the S-record text, 0xFF where it has no data; a
     * later record overwrites an earlier one. The text is the firmware file's checked bytes:
     * "input file is to long" above MAX_FILE_SIZE, "input file length is 0 Byte" when empty.
     */
    static std::vector<uint8_t> readInputData(const std::vector<uint8_t>& text, uint32_t start, uint32_t end);
    /// The number a version reply gives (see the controller's commands).
    static uint32_t softwareVersionOf(const std::vector<uint8_t>& reply);
    static uint32_t bootloaderVersionOf(const std::vector<uint8_t>& reply);
    static uint8_t hardwareVersionOf(const std::vector<uint8_t>& reply);

private:
    enum Kind
    {
        KIND_LEGACY_APPLICATION = 0,
        KIND_APPLICATION = 1,
        KIND_BOOTLOADER = 2
    };
    struct Area
    {
        Kind kind;
        uint32_t start;
        uint32_t end;
    };

    /// Reads the first window of the record's bytes of the source (under CheckReadData all of
    /// them, checked) without keeping them; the reader's error ("FileReadError no file",
    /// "FileReadError 2", "Checksum Error") when they cannot be read or do not match.
    void readWithoutKeeping(const std::string& source, const checksum::CheckSumData& checkSumData,
                            progress::IDownloadStatusTracker& status);
    void getFrontDeviceInfo();
    uint32_t getSoftwareVersion();
    uint8_t getHardwareVersion();
    uint32_t getBootloaderVersion();
    Area selectUpdateArea(const std::string& destination);
    void eraseFlash(progress::IDownloadStatusTracker& status, uint32_t size);
    void writeFlash(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& data,
                    bool skipFirst);
    bool writeBlock(const std::vector<uint8_t>& data, uint32_t offset);
    void testFlash(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& data,
                   bool skipFirst);
    void testBlock(const std::vector<uint8_t>& data, uint32_t offset);
    void markUpdateAsValid(uint8_t flag);
    void writeFirstBlock(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& data);
    void copyFlash();
    void copyBoot();
    void setDisplayOn();

    std::vector<uint8_t> sendMessageAndWaitForSuccess(const std::vector<uint8_t>& frame,
                                                      const std::vector<uint8_t>& pattern);
    void sendMessageToFront(const std::vector<uint8_t>& frame);
    void sendMessageAndTest(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& data);

    orv::common::logging::Logger m_Logger;
    FrontControllerEventReceiver m_Link;
    const DeviceIdentifier m_DeviceIdentifier;
    const BoardVersion m_BoardVersion;
    // Written by the constructor and by flash on the update thread, read by the download
    // control's queries from other threads.
    std::atomic<uint8_t> m_HardwareVersion;
    std::atomic<uint16_t> m_BootloaderVersion;
    std::atomic<uint32_t> m_SoftwareVersion;
    std::atomic<bool> m_BootloaderTarget;
};

} // namespace orv::velmora::system::swdownload::device

#endif
