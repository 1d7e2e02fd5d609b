#ifndef KARVEX_DEVICES_LOCAL_SDARSDEVICE_H
#define KARVEX_DEVICES_LOCAL_SDARSDEVICE_H

#include "control/api/IDefaultDownloadDevice.h"
#include "devices/local/SdarsUpdateEvents.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/messaging/MessageQueue.h"
#include "platform/common/system/Mutex.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
}

namespace orv::velmora::system::swdownload::device
{

/**
 * The SDARS tuner, whose firmware the radio service flashes on request. An update unpacks
 * the module's archive into FIRMWARE_BASE_DIR, chooses the files the tuner needs by the
 * versions in their names (a.b.c as (a << 16) | (b << 8) | c) and hands them to the radio
 * service one at a time, following its progress and result. The radio service's events
 * reach the device through SdarsUpdateEventReceiver as messages of its queue.
 *
 * The device mutex is held for a whole update, so version and state questions of other
 * threads wait for its end; it is re-entrant because the file choice asks for the version.
 */
class SdarsDevice : public IDefaultDownloadDevice
{
public:
    struct SdarsUpdateMessage
    {
        uint32_t m_Kind;
        uint32_t m_Value;
    };
    static constexpr uint32_t KIND_DEVICE_STATE = 1;
    static constexpr uint32_t KIND_VERSION = 2;
    static constexpr uint32_t KIND_PROGRESS = 3;
    static constexpr uint32_t KIND_RESULT = 4;

    static const std::string FIRMWARE_BASE_DIR;
    static constexpr unsigned int FIRMWARE_VERSION_MIN_REQUIRED = 659460; // 10.16.4
    static const std::string FIRMWARE_MODULE;
    /// Version requests of one query, and messages missed in a row that end an update.
    static constexpr uint8_t RETRIES = 3;
    /// The longest wait for the answer to one version request.
    static constexpr uint32_t VERSION_WAIT_MS = 3000;
    /// The longest wait for one message while a file is flashed; RETRIES in a row end the update.
    static constexpr uint32_t MESSAGE_WAIT_MS = 8000;
    /// The pause after each of the four progress steps that follow a file that is not the last.
    static constexpr uint32_t STEP_PAUSE_MS = 2000;

    /// client: the bus client to send with, the process's by default.
    explicit SdarsDevice(const std::string& name,
                         orv::communication::ICommunicationClient* pClient = nullptr);
    ~SdarsDevice() override;

    int getDeviceState() override;
    uint32_t getDeviceHwVersion() override;
    /// The firmware module, asking the radio service (three tries) while its version is 0 or
    /// unknown; empty when no version ever came.
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    bool isExternalDevice() override;

    /// The whole tuner update from the archive at source; destination is not used.
    void flash(const std::string& source, const std::string& destination,
               const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status) override;
    /// These do nothing.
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

    /// True once the firmware version is known; seconds 0 waits without limit. A silent radio
    /// service makes the wait last up to one version query (three waits) past the limit.
    bool waitForReady(unsigned int seconds);
    /// Any thread.
    void pushUpdateMessage(const SdarsUpdateMessage& message);
    void setFirmwareVersion(unsigned int version);
    /**
     * Replaces the firmware paths by those to flash, ascending by version: every one newer
     * than the tuner's firmware, or the newest alone when none is. A name without "_v" before
     * its last ".bin", or with more than three numbers between, throws std::runtime_error.
     */
    void filterFirmwareFiles(std::vector<std::string>& paths);
    static std::string getUpdateErrorText(orv::radio::core::common::sdars::update::UpdateResult::e result);
    void deleteFirmwareDir();

    /// The version a firmware file's name carries.
    static uint32_t versionOfFileName(const std::string& path);
    /// The version as the tuner's own "a.b.c".
    static std::string versionText(uint32_t version);

private:
    /// m_Mutex held.
    void flashFile(size_t index, size_t count, const std::string& path, int& progress,
                   progress::IDownloadStatusTracker& status);
    /// The unpacked firmware files whose names stay inside the folder and are plain files.
    std::vector<std::string> findFirmwareFiles();
    void send(orv::communication::event::OrvEventPtr event);

    orv::common::messaging::MessageQueue<SdarsUpdateMessage> m_Queue;
    orv::common::logging::Logger m_Logger;
    orv::communication::ICommunicationClient* const m_pClient;
    orv::common::system::Mutex m_Mutex; // guards the fields below
    int m_DeviceState;
    std::optional<module::ModuleIdentifier> m_FirmwareModule;
    uint32_t m_UpdateState; // 0 none yet, 1 a file runs, 2 the last file succeeded
};

} // namespace orv::velmora::system::swdownload::device

#endif
