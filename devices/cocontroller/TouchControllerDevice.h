#ifndef KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLERDEVICE_H
#define KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLERDEVICE_H

#include "control/api/IDefaultDownloadDevice.h"
#include "devices/cocontroller/touchcontroller/Data.h"
#include "foundation/stm/IStmObserveWorker.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

namespace stm::touchcontroller
{
class TouchControllerUpdateStm;
}

/**
 * The touch controller of the front panel as a download target ("touch"). Its firmware file
 * is AES-128-CBC ciphertext (key: the first 16 characters of the text in the unit's key file)
 * of hexadecimal text: frames, each its 16-bit length and its bytes, cut into blocks of at
 * most 32 bytes and an end block, sent by the update machine answer by answer. The software
 * version is read once, at construction.
 */
class TouchControllerDevice : public IDefaultDownloadDevice, public orv::common::stm::IStmObserveWorker
{
public:
    /// The unit's key file of the controller's firmware.
    static const char* const KEY_FILE;
    /// The largest firmware file taken.
    static constexpr size_t MAX_FILE_SIZE = 0x400000;

    /// Reads the software version (one time-out when the controller is silent). Client and
    /// serializer default to the process's.
    explicit TouchControllerDevice(const std::string& name, const std::string& keyFile = KEY_FILE,
                                   orv::communication::ICommunicationClient* pClient = nullptr,
                                   orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~TouchControllerDevice() override;

    DeviceIdentifier getDeviceIdentifier() override;
    int getDeviceState() override;
    uint32_t getDeviceHwVersion() override;
    /// "touchfirmware" (type 2) with the version read at construction.
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    bool isExternalDevice() override;

    void flash(const std::string& source, const std::string& destination,
               const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status) override;
    /// Nothing to do for the controller: these succeed.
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

    /// The number of a version answer: 0B 01 05 gives 105; 0 for a short answer.
    static uint32_t softwareVersionOf(const std::vector<uint8_t>& answer);
    /**
     * The blocks of the frames in the deciphered text, and their number in frameCount.
     * Refused: a frame longer than 276 bytes or than the text left ("wrong frame size"), a
     * length of 0 in 16 bits ("empty frame"), fewer than 4 characters for a header
     * (std::out_of_range), a character that is no hex digit, more than 4096 frames.
     */
    static std::vector<std::vector<uint8_t>> blocksOf(const std::vector<uint8_t>& text, uint16_t& frameCount);

    void onVersionInformationOfConcreteStm(const uint8_t* pData, uint16_t length) override;
    void onFireEvent(orv::common::stm::EventId event) override;
    void onCallActionOfState(int actionType, orv::common::stm::StateId state) override;
    void onStateChange(orv::common::stm::StateId from, bool stable, orv::common::stm::StateId to) override;
    void onCallActionOfTransition(orv::common::stm::StateId source, orv::common::stm::EventId event,
                                  orv::common::stm::StateId target,
                                  orv::common::stm::TransitionNumber transition, bool internal) override;
    void onCallActionOfInitializingTransition(orv::common::stm::StateId state) override;
    void onError_UnsupportedEvent(orv::common::stm::EventId event) override;
    void onError_Unspecified() override;

private:
    void update(const std::string& source, const checksum::CheckSumData& checkSumData,
                progress::IDownloadStatusTracker& status);
    std::vector<uint8_t> decryptInputData(const std::string& source,
                                          const checksum::CheckSumData& checkSumData,
                                          progress::IDownloadStatusTracker& status);
    void readInputData(const std::string& source, const checksum::CheckSumData& checkSumData,
                       uint16_t& frameCount, progress::IDownloadStatusTracker& status);
    orv::common::stm::EventId stmEventReceived(const std::vector<uint8_t>& answer,
                                               progress::IDownloadStatusTracker& status);
    uint32_t getSoftwareVersion();

    const DeviceIdentifier m_DeviceIdentifier;
    const std::string m_KeyFile;
    orv::common::logging::Logger m_Logger;
    stm::touchcontroller::Data m_Data;
    stm::touchcontroller::Parameter m_Parameter;
    std::unique_ptr<stm::touchcontroller::TouchControllerUpdateStm> m_Stm;
    // Written by the constructor only.
    uint32_t m_SoftwareVersion;
};

} // namespace orv::velmora::system::swdownload::device

#endif
