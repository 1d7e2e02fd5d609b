#ifndef KARVEX_DEVICES_COCONTROLLER_COCONTROLLERDEVICE_H
#define KARVEX_DEVICES_COCONTROLLER_COCONTROLLERDEVICE_H

#include "control/api/IDefaultDownloadDevice.h"
#include "foundation/stm/IStmObserveWorker.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication
namespace orv::common::stm
{
class AbstractStateMachine;
class IEventParameter;
} // namespace orv::common::stm

namespace orv::velmora::system::swdownload::device
{

namespace stm
{
class CoControllerData;
}

/**
 * What the proximity and the touch controller of the front panel share as download targets.
 * The firmware file is AES-128-CBC ciphertext (key: the first 16 characters of the text in
 * the unit's key file); the family turns the deciphered text into its data pool, and its
 * update machine is driven answer by answer on the updating thread until it ends. The
 * software version is read at construction and after each update; every task but flash
 * succeeds without doing anything.
 *
 * A family's constructor hands over its data pool (adopt) and then its machine (start); the
 * family maps the answers to its machine's events and logs its retry budgets on a time-out.
 */
class CoControllerDevice : public IDefaultDownloadDevice, public orv::common::stm::IStmObserveWorker
{
public:
    /// The largest firmware file (record size) taken.
    static constexpr size_t MAX_FILE_SIZE = 0x400000;

    /// What tells one family from the other, in its log lines and on the wire.
    struct Family
    {
        const char* m_ClassName;  ///< in the constructor's and destructor's log lines
        const char* m_Channel;    ///< the logger's channel
        const char* m_ModuleName; ///< the firmware module
        int m_DownloadType;
        uint8_t m_Answer;         ///< first byte of every answer during the update
        uint8_t m_VersionRequest; ///< the software version request, alone
        uint8_t m_VersionReply;   ///< the first byte of its answer
        orv::common::stm::EventId m_StartEvent;
        orv::common::stm::EventId m_TimeoutEvent;
        /// The largest deciphered text taken; 0: any.
        size_t m_MaxPlainText;
    };

    ~CoControllerDevice() override;

    DeviceIdentifier getDeviceIdentifier() override;
    int getDeviceState() override;
    uint32_t getDeviceHwVersion() override;
    /// The family's firmware module (type 2) with the version read at construction.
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

    /// The number of a version answer: reply byte, major, minor (.. 01 05 gives 105); 0 for a
    /// short answer.
    static uint32_t softwareVersionOf(const std::vector<uint8_t>& answer);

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

protected:
    CoControllerDevice(const std::string& name, const std::string& keyFile, const Family& family);

    /// Takes the family's data pool; it lives as long as the device.
    template <class Data> Data& adopt(std::unique_ptr<Data> pData)
    {
        Data& data = *pData;
        m_pData = std::move(pData);
        return data;
    }
    /// Reads the software version and observes the machine (on the adopted data pool).
    void start(std::unique_ptr<orv::common::stm::AbstractStateMachine> pStm,
               std::unique_ptr<orv::common::stm::IEventParameter> pParameter);

    /// Deciphers exactly the record's bytes of the firmware file, read once and checked against
    /// its checksums (unless its check type is skip); throws "can't open file" when it cannot
    /// be opened, an error naming the key file when that is missing or cannot be used, and
    /// "invalid input file" for every other fault.
    std::vector<uint8_t> decryptInputData(const std::string& source,
                                          const checksum::CheckSumData& checkSumData,
                                          progress::IDownloadStatusTracker& status);
    /// The AES-128 key: the first 16 bytes of the key file.
    std::vector<uint8_t> readKey() const;
    /// Fills the data pool with the firmware of the file and readies it for an update.
    virtual void prepareUpdate(const std::string& source, const checksum::CheckSumData& checkSumData,
                               progress::IDownloadStatusTracker& status) = 0;
    /// Readies the data pool for the version query.
    virtual void prepareVersionQuery() = 0;
    /// The machine's event for an answer of at least 4 bytes; the time-out event for none of its.
    virtual orv::common::stm::EventId eventOf(const std::vector<uint8_t>& answer) = 0;
    /// Logs the retry budgets when an answer did not come.
    virtual void logTimeout() = 0;

    static std::string fourDigits(uint32_t value);

    const DeviceIdentifier m_DeviceIdentifier;
    const std::string m_KeyFile;
    const Family m_Family;
    orv::common::logging::Logger m_Logger;

private:
    void update(const std::string& source, const checksum::CheckSumData& checkSumData,
                progress::IDownloadStatusTracker& status);
    orv::common::stm::EventId stmEventReceived(const std::vector<uint8_t>& answer,
                                               progress::IDownloadStatusTracker& status);
    uint32_t getSoftwareVersion();

    // Declared before the machine, which points into it.
    std::unique_ptr<stm::CoControllerData> m_pData;
    std::unique_ptr<orv::common::stm::IEventParameter> m_pParameter;
    std::unique_ptr<orv::common::stm::AbstractStateMachine> m_pStm;
    // Written by the constructor only.
    uint32_t m_SoftwareVersion;
};

} // namespace orv::velmora::system::swdownload::device

#endif
