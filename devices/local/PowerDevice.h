#ifndef KARVEX_DEVICES_LOCAL_POWERDEVICE_H
#define KARVEX_DEVICES_LOCAL_POWERDEVICE_H

#include "control/api/IDefaultDownloadDevice.h"
#include "devices/local/PowerControllerEventReceiver.h"
#include "platform/common/logging/Logger.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

/**
 * The power-management controller as a download target ("powerc"). Its version is read over
 * the bus at construction; its firmware update erases the controller's update area, writes
 * the blocks of a Motorola S-record file that are not all 0xFF, reads every block back and
 * writes the validity mark last, so that a cut update leaves the firmware marked invalid.
 * Progress: erase 0 to 10, write 10 to 50, read back 50 to 100.
 */
class PowerDevice : public IDefaultDownloadDevice
{
public:
    enum State : uint8_t
    {
        STATE_VERSION_NOT_READ = 0,
        STATE_VERSION_READ = 1,
        STATE_ERASING = 2,
        STATE_WRITING = 3,
        STATE_READING_BACK = 4,
        STATE_MARKING_VALID = 5
    };

    static constexpr int VERSION_ATTEMPTS = 5;
    static constexpr uint32_t VERSION_RETRY_STEP_MS = 50;

    /// Reads the version, in up to five attempts; std::runtime_error "can not instantiate
    /// power device" when none got an answer. Client and serializer default to the process's.
    explicit PowerDevice(const std::string& name, orv::communication::ICommunicationClient* pClient = nullptr,
                         orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~PowerDevice() override;

    int getDeviceState() override;
    uint32_t getDeviceHwVersion() override;
    /// The module "powerc" with the number of the version text's last four characters, or
    /// nothing while no version is known.
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    bool isExternalDevice() override;

    /// The firmware update from the checked bytes of the S-record file source; throws on any
    /// failure, and sets the restart mode of the thread control after success.
    void flash(const std::string& source, const std::string& destination,
               const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status) override;
    /// The controller has no scripts, files or folders: these do nothing.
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

    /// Always DownloadType::application.
    int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) override;
    int defaultDownloadRetryCode(int retryCount) override;
    int allowedDownloadRetryCodeMask() override;

    /// Reads the version bytes while the state is STATE_VERSION_NOT_READ.
    void getVersion();
    uint8_t getState() const { return m_State.load(); }

    /// The 64 KiB image of an S-record file, 0xFF where it gives no data.
    std::vector<uint8_t> readInputFile(const std::string& path);
    /**
     * The image of the S1 records in the bytes of a file; everything else is skipped. A
     * record of no data ("0 Block size"), one cut off by the end of the bytes, one that runs
     * past the image, and a character that is no hexadecimal digit throw std::runtime_error.
     */
    static std::vector<uint8_t> imageFromRecords(const std::vector<uint8_t>& data);

    void eraseFlash(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& image);
    void writeFlash(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& image);
    void testFlash(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& image);
    void markUpdateAsValid();

private:
    /**
     * Exactly the record's FileSize bytes of the source file, read once from one descriptor
     * and checked against the record unless its check type is skip; "input file length is
     * 0 Byte" for a record of no bytes, "input file is too long" above 64 KiB.
     */
    std::vector<uint8_t> readCheckedFile(const std::string& source,
                                         const checksum::CheckSumData& checkSumData,
                                         progress::IDownloadStatusTracker& status);

    orv::common::logging::Logger m_Logger;
    PowerControllerEventReceiver m_Receiver;
    // The version is read at start-up and emptied by an update, while the device information
    // may ask for the installed version from another thread.
    std::mutex m_VersionMutex; // guards m_Version
    std::vector<uint8_t> m_Version;
    std::atomic<uint8_t> m_State;
};

} // namespace orv::velmora::system::swdownload::device

#endif
