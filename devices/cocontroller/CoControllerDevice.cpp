/*
 * Updates a front panel controller's firmware by feeding its answers, one at a time, to a state
 * machine, and answers the queries put to a download target. A family's constructor must hand over
 * the data pool before it calls start, because the version query made there already uses the pool.
 * flash has the family fill the pool, starts the machine and turns each answer or time-out into an
 * event until the pool's result is no longer running. The pool is the state shared with the
 * machine: expected answer, frame position and result. Faults leave flash as std::runtime_error.
 */
#include "devices/cocontroller/CoControllerDevice.h"

#include "control/api/DeviceCodes.h"
#include "control/api/progress/IDownloadStatusTracker.h"
#include "devices/cocontroller/CoControllerData.h"
#include "files/LinkFreePath.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckedPayload.h"
#include "files/crypto/CryptoLib.h"
#include "foundation/SRecordImage.h"
#include "foundation/stm/AbstractStateMachine.h"
#include "foundation/stm/IEventParameter.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace orv::velmora::system::swdownload::device
{

using module::ModuleIdentifier;
using orv::common::stm::EventId;
using orv::common::stm::StateId;
using stm::CoControllerData;

namespace
{
// Serves as key length and as length of the initial vector: an AES-128 key and an AES block both
// have 16 bytes.
constexpr size_t KEY_SIZE = 16;
// Where the check of the firmware file ends on the module's scale.
constexpr double CHECKED_PROGRESS = 0.1;
// A fixed number, not asked from the controller. It has to fit a uint8_t, to which
// getCurrentSwVersions narrows it.
constexpr uint32_t HARDWARE_VERSION = 1;
} // namespace

// Family is copied, so the caller's struct may be a temporary, but the strings its pointers name
// must outlive the device. Nothing is sent here, as there is no data pool yet.
CoControllerDevice::CoControllerDevice(const std::string& name, const std::string& keyFile,
                                       const Family& family)
    : IDefaultDownloadDevice(name), m_DeviceIdentifier(name), m_KeyFile(keyFile), m_Family(family),
      m_Logger(family.m_Channel), m_SoftwareVersion(0)
{
    m_Logger << 1 << m_Family.m_ClassName << " - entry parm: " << name << ")";
}

// Separate from the constructor because the version query calls the pure virtual
// prepareVersionQuery, which can be reached only once the family's own constructor is running. A
// controller that does not answer leaves version 0 and does not stop the construction.
void CoControllerDevice::start(std::unique_ptr<orv::common::stm::AbstractStateMachine> pStm,
                               std::unique_ptr<orv::common::stm::IEventParameter> pParameter)
{
    m_SoftwareVersion = getSoftwareVersion();
    m_pParameter = std::move(pParameter);
    m_pStm = std::move(pStm);
    m_pStm->addObserver(this);
    m_Logger.exit(m_Family.m_ClassName);
}

CoControllerDevice::~CoControllerDevice()
{
    m_Logger.entry(std::string("~") + m_Family.m_ClassName);
    // Null when the family's constructor threw before start took the machine: this base part is
    // complete by then and is still destroyed. Otherwise the machine outlives this body, being
    // destroyed with the members, and must not keep a pointer to the device.
    if (m_pStm)
    {
        m_pStm->removeObserver(this);
    }
    m_Logger.exit(std::string("~") + m_Family.m_ClassName);
}

// Pads to at least four digits and cuts nothing: 7 gives 0007 and 12345 stays 12345. The longest
// uint32_t has ten digits, which the buffer holds.
std::string CoControllerDevice::fourDigits(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%04u", value);
    return text;
}

DeviceIdentifier CoControllerDevice::getDeviceIdentifier()
{
    return m_DeviceIdentifier;
}

// Answered without asking the controller, so it also says ready when the version query got no
// answer.
int CoControllerDevice::getDeviceState()
{
    m_Logger << 1 << "getDeviceState - exit with (0)";
    return DeviceState::ready;
}

uint32_t CoControllerDevice::getDeviceHwVersion()
{
    m_Logger << 1 << "getDeviceHwVersion - exit with (" << HARDWARE_VERSION << ")";
    return HARDWARE_VERSION;
}

// Reports the number stored by start, with no new query; it is 0 if the controller was silent
// then.
std::vector<ModuleIdentifier> CoControllerDevice::getCurrentSwVersions()
{
    m_Logger << 1 << "getCurrentSwVersions - exit with (" << m_SoftwareVersion << ")";
    return {ModuleIdentifier(m_Family.m_ModuleName, getDeviceIdentifier(),
                             static_cast<uint8_t>(HARDWARE_VERSION), m_SoftwareVersion, 2)};
}

bool CoControllerDevice::isExternalDevice()
{
    return false;
}

// This task and the four after it, down to dirDelete, ignore their arguments and leave the tracker
// alone; returning without an exception is what makes them succeed.
void CoControllerDevice::runScript(const std::string&, const std::string&, const checksum::CheckSumData&, int,
                                   progress::IDownloadStatusTracker&)
{
    m_Logger.entry("executeScript");
    m_Logger.exit("executeScript");
}

void CoControllerDevice::fileCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                                  progress::IDownloadStatusTracker&)
{
    m_Logger.entry("fileCopy");
    m_Logger.exit("fileCopy");
}

void CoControllerDevice::dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                                 progress::IDownloadStatusTracker&)
{
    m_Logger.entry("dirCopy");
    m_Logger.exit("dirCopy");
}

void CoControllerDevice::fileDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&)
{
    m_Logger.entry("fileDelete");
    m_Logger.exit("fileDelete");
}

void CoControllerDevice::dirDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&)
{
    m_Logger.entry("dirDelete");
    m_Logger.exit("dirDelete");
}

int CoControllerDevice::getDownloadType(const ModuleIdentifier&, const std::string&)
{
    m_Logger << 1 << "getDownloadType - exit with (" << m_Family.m_DownloadType << ")";
    return m_Family.m_DownloadType;
}

// Returning means success and every fault is an exception. Whatever update throws is turned into a
// std::runtime_error with the same text, or "unknown error" for something not derived from
// std::exception.
void CoControllerDevice::flash(const std::string& source, const std::string&,
                               const checksum::CheckSumData& checkSumData,
                               progress::IDownloadStatusTracker& status)
{
    m_Logger << 1 << "flash - entry parm: " << source << ")";
    status.updateProgress(0.0);
    try
    {
        update(source, checkSumData, status);
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error(error.what());
    }
    catch (...)
    {
        throw std::runtime_error("unknown error");
    }
    m_Logger << 1 << "flash - exit with (" << CoControllerData::RESULT_SUCCESS << ")";
}

void CoControllerDevice::update(const std::string& source, const checksum::CheckSumData& checkSumData,
                                progress::IDownloadStatusTracker& status)
{
    prepareUpdate(source, checkSumData, status);
    // Set before the machine gets its first event, so that a result it stores while handling that
    // event is not overwritten and the loop below is skipped.
    m_pData->m_Result = CoControllerData::RESULT_RUNNING;
    // A failed update may have left the machine anywhere: every update starts from scratch.
    m_pStm->reset();
    m_pStm->start(nullptr);
    m_pStm->fireEvent(m_Family.m_StartEvent, m_pParameter.get());
    // Only a change of m_Result ends the loop. A silent controller does not block it:
    // receiveMessage then returns an empty frame, which becomes the time-out event, and the
    // machine decides whether to go on.
    while (m_pData->m_Result == CoControllerData::RESULT_RUNNING)
    {
        const CoControllerFrame answer = m_pData->receiveMessage();
        m_pStm->fireEvent(stmEventReceived(*answer, status), m_pParameter.get());
    }
    if (m_pData->m_Result != CoControllerData::RESULT_SUCCESS)
    {
        throw std::runtime_error("update failed");
    }
    // Asks again for the log line only: the number is dropped, and getCurrentSwVersions keeps
    // reporting the one from construction.
    getSoftwareVersion();
    status.updateProgress(100.0);
}

std::vector<uint8_t> CoControllerDevice::decryptInputData(const std::string& source,
                                                          const checksum::CheckSumData& checkSumData,
                                                          progress::IDownloadStatusTracker& status)
{
    m_Logger << 1 << "decryptInputData - entry parm: " << source << ")";
    int medium = -1;
    try
    {
        medium = utils::LinkFreePath::openMediumFile(source);
    }
    catch (const std::exception& error)
    {
        // The detailed cause goes to the log, while the caller gets a fixed text. The other catch
        // blocks of this method do the same.
        m_Logger << 5 << "decryptInputData: " << error.what();
        throw std::runtime_error("can't open file");
    }
    // Exactly the record's bytes, read once from that descriptor and checked in memory: what
    // is deciphered is what was checked, never a byte appended after it or written later.
    std::vector<uint8_t> cipher;
    try
    {
        cipher = utils::readCheckedPayload(medium, checkSumData, MAX_FILE_SIZE, "input file is too long");
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "decryptInputData: " << error.what();
        throw std::runtime_error("invalid input file");
    }
    status.updateProgress(CHECKED_PROGRESS);
    // Called outside the try blocks, so that its error naming the key file reaches the caller and
    // is not replaced by "invalid input file".
    const std::vector<uint8_t> key = readKey();
    try
    {
        if (cipher.empty())
        {
            throw std::runtime_error("input file length is 0 Byte");
        }
        const cryptolib::ByteVectorPtr plain =
            cryptolib::aesCrypt(cipher, key, cryptolib::ByteVector(KEY_SIZE, 0), false);
        // Limits the deciphered text, where MAX_FILE_SIZE limited the ciphertext. The bound itself
        // is accepted: with 1000, a text of 1000 bytes passes and one of 1001 is refused. The
        // throw lands in the catch below, so the sizes appear only in the log.
        if (m_Family.m_MaxPlainText != 0 && plain->size() > m_Family.m_MaxPlainText)
        {
            m_Logger << 5 << "Wrong file size " << plain->size() << "/" << m_Family.m_MaxPlainText << ".";
            throw std::runtime_error("wrong file size");
        }
        m_Logger.exit("decryptInputData");
        return *plain;
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "decryptInputData: " << error.what();
        throw std::runtime_error("invalid input file");
    }
}

std::vector<uint8_t> CoControllerDevice::readKey() const
{
    // The key comes with the unit's image, not with the release: a unit without it cannot
    // take any firmware, which the error says by the file's name.
    struct stat info = {};
    if (::stat(m_KeyFile.c_str(), &info) != 0)
    {
        m_Logger << 5 << "decryptInputData: key file " << m_KeyFile << " is missing";
        throw std::runtime_error("key file " + m_KeyFile + " is missing");
    }
    try
    {
        std::vector<uint8_t> key = utils::SRecordImage::readFile(m_KeyFile, 4096, "key file is too long");
        // Has to come before the resize, which would fill a short key up with zero bytes instead
        // of failing.
        if (key.size() < KEY_SIZE)
        {
            throw std::runtime_error("key file is too short");
        }
        // Drops what follows the key, such as a line end: a file of 17 bytes gives its first 16.
        key.resize(KEY_SIZE);
        return key;
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "decryptInputData: key file " << m_KeyFile << ": " << error.what();
        throw std::runtime_error("key file " + m_KeyFile + " cannot be used: " + error.what());
    }
}

// Turns one answer into the machine's next event and reports the progress reached so far. A frame
// of fewer than 4 bytes counts as no answer, so eventOf may read the first four bytes unchecked.
EventId CoControllerDevice::stmEventReceived(const std::vector<uint8_t>& answer,
                                             progress::IDownloadStatusTracker& status)
{
    // Back to the general pattern before the event is fired; a narrower one set while the machine
    // handles the event therefore holds for the next wait.
    m_pData->m_ExpectedAnswer = {m_Family.m_Answer};
    EventId event = m_Family.m_TimeoutEvent;
    if (answer.size() < 4)
    {
        m_Logger << 1 << "STM stmEventReceived(none)";
    }
    else
    {
        m_Logger << 1 << "STM stmEventReceived(" << static_cast<unsigned>(answer[1]) << ")";
        event = eventOf(answer);
    }
    // Also reached with a full answer, when eventOf does not recognise it.
    if (event == m_Family.m_TimeoutEvent)
    {
        logTimeout();
    }
    // No frames: nothing to show yet.
    const double progress = m_pData->m_FrameCount == 0
                                ? 0.0
                                : static_cast<double>(m_pData->m_FrameIndex) / m_pData->m_FrameCount * 100.0;
    status.updateProgress(progress);
    m_Logger << 1 << "STM stmEventReceived() = " << event << " [ " << progress << "% ]";
    return event;
}

// Joins the second and third byte as decimal digits, two places each: 2 and 13 become "0213" and
// then 213. The first byte is the reply code and is not looked at.
uint32_t CoControllerDevice::softwareVersionOf(const std::vector<uint8_t>& answer)
{
    if (answer.size() < 3)
    {
        return 0;
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%02u%02u", answer[1], answer[2]);
    // The base has to be given as 10: with base 0 the leading zero would make the text octal, and
    // "0105" would give 69 instead of 105.
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

// Sends the request and waits for its answer on the calling thread. The expected answer is set
// after prepareVersionQuery, which may change the pool, and before the wait that filters by it. No
// answer in time gives an empty frame and so version 0, not an exception.
uint32_t CoControllerDevice::getSoftwareVersion()
{
    m_Logger.entry("getSoftwareVersion");
    prepareVersionQuery();
    m_pData->m_ExpectedAnswer = {m_Family.m_VersionReply};
    m_pData->sendMessage({m_Family.m_VersionRequest});
    const uint32_t version = softwareVersionOf(*m_pData->receiveMessage());
    m_Logger << 1 << "getSoftwareVersion - exit with (" << version << ")";
    return version;
}

void CoControllerDevice::onVersionInformationOfConcreteStm(const uint8_t*, uint16_t)
{
    m_Logger << 1 << "STM onVersionInformationOfConcreteStm";
}

// Like the other observer callbacks here, it only writes a log line and has no influence on the
// update.
void CoControllerDevice::onFireEvent(EventId event)
{
    m_Logger << 1 << "STM onFireEvent eventId " << event;
}

void CoControllerDevice::onCallActionOfState(int actionType, StateId)
{
    m_Logger << 1 << "STM onCallActionOfState type " << actionType;
}

void CoControllerDevice::onStateChange(StateId from, bool, StateId to)
{
    m_Logger << 1 << "STM onStateChange oldStateId " << from << " newStateId " << to;
}

void CoControllerDevice::onCallActionOfTransition(StateId, EventId event, StateId target,
                                                  orv::common::stm::TransitionNumber transition, bool)
{
    m_Logger << 1 << "STM onCallActionOfTransition eventId " << event << " targetStateId " << target
             << " transitionId " << transition;
}

void CoControllerDevice::onCallActionOfInitializingTransition(StateId state)
{
    m_Logger << 1 << "STM onCallActionOfInitializingTransition sourceStateId " << state;
}

// An event the machine cannot use does not end the update from here: m_Result stays as it is, and
// update goes on with the next answer or time-out.
void CoControllerDevice::onError_UnsupportedEvent(EventId event)
{
    m_Logger << 1 << "STM onError_UnsupportedEvent eventId " << event;
}

void CoControllerDevice::onError_Unspecified()
{
    m_Logger << 1 << "STM onError_Unspecified";
}

} // namespace orv::velmora::system::swdownload::device
