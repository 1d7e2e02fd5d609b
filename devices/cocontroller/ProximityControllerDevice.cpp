#include "devices/cocontroller/ProximityControllerDevice.h"

#include "control/api/DeviceCodes.h"
#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ProgressRange.h"
#include "devices/cocontroller/IntelHexFrames.h"
#include "devices/cocontroller/api/ProximityControllerCommands.h"
#include "devices/cocontroller/proxcontroller/ProximityControllerUpdateStm.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/crypto/CryptoLib.h"
#include "foundation/SRecordImage.h"
#include "platform/common/system/Thread.h"

#include <cstdio>
#include <fcntl.h>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace orv::velmora::system::swdownload::device
{

using module::ModuleIdentifier;
using orv::common::stm::EventId;
using orv::common::stm::StateId;
using stm::proxcontroller::Data;
using stm::proxcontroller::ProximityControllerUpdateStm;
using E = ProximityControllerUpdateStm::EventEnum;
using Commands = ProximityControllerCommands;

const char* const ProximityControllerDevice::KEY_FILE = "/orv/etc/swdownload/keys/proxcontroller.key";

namespace
{
constexpr size_t KEY_SIZE = 16;
constexpr uint32_t HARDWARE_VERSION = 1;

std::string fourDigits(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%04u", value);
    return text;
}
} // namespace

ProximityControllerDevice::ProximityControllerDevice(const std::string& name, const std::string& keyFile,
                                                     orv::communication::ICommunicationClient* pClient,
                                                     orv::communication::OrvEventSerializer* pSerializer)
    : IDefaultDownloadDevice(name), m_DeviceIdentifier(name), m_KeyFile(keyFile),
      m_Logger("orv.system.zuru.device.prox"), m_Data(&m_Logger, pClient, pSerializer), m_Parameter(),
      m_Stm(), m_SoftwareVersion(0)
{
    m_Logger << 1 << "ProximityControllerDevice - entry parm: " << name << ")";
    m_SoftwareVersion = getSoftwareVersion();
    m_Stm = std::make_unique<ProximityControllerUpdateStm>(&m_Data);
    m_Stm->addObserver(this);
    m_Logger.exit("ProximityControllerDevice");
}

ProximityControllerDevice::~ProximityControllerDevice()
{
    m_Logger.entry("~ProximityControllerDevice");
    m_Stm->removeObserver(this);
    m_Logger.exit("~ProximityControllerDevice");
}

DeviceIdentifier ProximityControllerDevice::getDeviceIdentifier()
{
    return m_DeviceIdentifier;
}

int ProximityControllerDevice::getDeviceState()
{
    m_Logger << 1 << "getDeviceState - exit with (0)";
    return DeviceState::ready;
}

uint32_t ProximityControllerDevice::getDeviceHwVersion()
{
    m_Logger << 1 << "getDeviceHwVersion - exit with (" << HARDWARE_VERSION << ")";
    return HARDWARE_VERSION;
}

std::vector<ModuleIdentifier> ProximityControllerDevice::getCurrentSwVersions()
{
    m_Logger << 1 << "getCurrentSwVersions - exit with (" << m_SoftwareVersion << ")";
    return {ModuleIdentifier("proxfirmware", getDeviceIdentifier(), static_cast<uint8_t>(HARDWARE_VERSION),
                             m_SoftwareVersion, 2)};
}

bool ProximityControllerDevice::isExternalDevice()
{
    return false;
}

void ProximityControllerDevice::runScript(const std::string&, const std::string&,
                                          const checksum::CheckSumData&, int,
                                          progress::IDownloadStatusTracker&)
{
    m_Logger.entry("executeScript");
    m_Logger.exit("executeScript");
}

void ProximityControllerDevice::fileCopy(const std::string&, const std::string&,
                                         const checksum::CheckSumData&, progress::IDownloadStatusTracker&)
{
    m_Logger.entry("fileCopy");
    m_Logger.exit("fileCopy");
}

void ProximityControllerDevice::dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                                        progress::IDownloadStatusTracker&)
{
    m_Logger.entry("dirCopy");
    m_Logger.exit("dirCopy");
}

void ProximityControllerDevice::fileDelete(const std::string&, const std::string&,
                                           progress::IDownloadStatusTracker&)
{
    m_Logger.entry("fileDelete");
    m_Logger.exit("fileDelete");
}

void ProximityControllerDevice::dirDelete(const std::string&, const std::string&,
                                          progress::IDownloadStatusTracker&)
{
    m_Logger.entry("dirDelete");
    m_Logger.exit("dirDelete");
}

int ProximityControllerDevice::getDownloadType(const ModuleIdentifier&, const std::string&)
{
    m_Logger << 1 << "getDownloadType - exit with (" << DownloadType::application << ")";
    return DownloadType::application;
}

int ProximityControllerDevice::defaultDownloadRetryCode(int retryCount)
{
    return IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
}

int ProximityControllerDevice::allowedDownloadRetryCodeMask()
{
    return IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
}

void ProximityControllerDevice::flash(const std::string& source, const std::string&,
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
    m_Logger << 1 << "flash - exit with (" << Data::RESULT_SUCCESS << ")";
}

void ProximityControllerDevice::update(const std::string& source, const checksum::CheckSumData& checkSumData,
                                       progress::IDownloadStatusTracker& status)
{
    readInputData(source, checkSumData, status);
    m_Data.init();
    m_Data.m_Result = Data::RESULT_RUNNING;
    // A failed update may have left the machine anywhere: every update starts from scratch.
    m_Stm->reset();
    m_Stm->start(nullptr);
    m_Stm->fireEvent(E::EVT_START, &m_Parameter);
    while (m_Data.m_Result == Data::RESULT_RUNNING)
    {
        const CoControllerFrame answer = m_Data.receiveMessage();
        m_Stm->fireEvent(stmEventReceived(*answer, status), &m_Parameter);
    }
    if (m_Data.m_Result != Data::RESULT_SUCCESS)
    {
        throw std::runtime_error("update failed");
    }
    getSoftwareVersion();
    status.updateProgress(100.0);
}

std::vector<uint8_t> ProximityControllerDevice::decryptInputData(const std::string& source,
                                                                 const checksum::CheckSumData& checkSumData,
                                                                 progress::IDownloadStatusTracker& status)
{
    m_Logger << 1 << "decryptInputData - entry parm: " << source << ")";
    {
        const int probe = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0)
        {
            throw std::runtime_error("can't open file");
        }
        ::close(probe);
    }
    try
    {
        checksum::CheckedFileReader check(std::make_unique<checksum::CheckSumFileStream>(source),
                                          checkSumData, status, progress::ProgressRange(0.0, 0.001), false);
        const std::vector<uint8_t> cipher =
            utils::SRecordImage::readFile(source, MAX_FILE_SIZE, "input file is too long");
        std::vector<uint8_t> key = utils::SRecordImage::readFile(m_KeyFile, 4096, "key file is too long");
        if (key.size() < KEY_SIZE)
        {
            throw std::runtime_error("key file is too short");
        }
        key.resize(KEY_SIZE);
        const cryptolib::ByteVectorPtr plain =
            cryptolib::aesCrypt(cipher, key, cryptolib::ByteVector(KEY_SIZE, 0), false);
        m_Logger.exit("decryptInputData");
        return *plain;
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "decryptInputData: " << error.what();
        throw std::runtime_error("invalid input file");
    }
}

void ProximityControllerDevice::readInputData(const std::string& source,
                                              const checksum::CheckSumData& checkSumData,
                                              progress::IDownloadStatusTracker& status)
{
    const std::vector<uint8_t> text = decryptInputData(source, checkSumData, status);
    m_Data.m_Frames->clear();
    for (const CoControllerFrame& frame : IntelHexFrames::framesOf(text))
    {
        m_Data.m_Frames->push_back(*frame);
    }
    m_Logger.exit("readInputData");
}

EventId ProximityControllerDevice::stmEventReceived(const std::vector<uint8_t>& answer,
                                                    progress::IDownloadStatusTracker& status)
{
    m_Data.m_ExpectedAnswer = {Commands::ANSWER};
    EventId event = E::EVT_TIMEOUT;
    if (answer.size() < 4)
    {
        m_Logger << 1 << "STM stmEventReceived(none)";
    }
    else
    {
        m_Logger << 1 << "STM stmEventReceived(" << static_cast<unsigned>(answer[1]) << ")";
        switch (answer[1])
        {
        case Commands::FLASH_RESET_STEP1:
            event = E::EVT_FLASH_RESET_STEP1_DONE;
            break;
        case Commands::REINIT_STEP1:
            event = E::EVT_REINIT_STEP1_DONE;
            break;
        case Commands::FLASH_RESET_STEP2:
            event = E::EVT_FLASH_RESET_STEP2_DONE;
            break;
        case Commands::WRITE_FRAME:
            event = E::EVT_FRAME_WRITTEN;
            break;
        case Commands::READ_FRAME:
            event = E::EVT_FRAME_PROGRAMMED;
            m_Logger << 1 << "STM flashing (programmed) [ frame " << fourDigits(m_Data.m_FrameIndex + 1u)
                     << "/" << fourDigits(m_Data.m_FrameCount) << " ]";
            break;
        case Commands::FLASH_RESET_STEP3:
            // The controller needs the time before it takes step 4.
            orv::common::system::Thread::sleep(STEP3_PAUSE_MS);
            event = E::EVT_FLASH_RESET_STEP3_DONE;
            break;
        case Commands::FLASH_RESET_STEP4:
            event = E::EVT_FLASH_RESET_STEP4_DONE;
            break;
        case Commands::REINIT_STEP2:
            event = E::EVT_REINIT_STEP2_DONE;
            break;
        case Commands::READY:
            event = E::EVT_READY;
            break;
        default:
            break;
        }
    }
    if (event == E::EVT_TIMEOUT)
    {
        m_Logger << 2 << "STM flashing (timeout) [ ReadyRetry " << fourDigits(m_Data.m_ReadyRetryCounter)
                 << " m_FlashResetRetryCounterZero " << fourDigits(m_Data.m_FlashResetRetryCounter)
                 << " m_ReinitRetryCounterZero " << fourDigits(m_Data.m_ReinitRetryCounter)
                 << " m_WriteReadRetryCounterIsZero " << fourDigits(m_Data.m_WriteReadRetryCounter) << " ]";
    }
    // No frames: nothing to show yet.
    const double progress = m_Data.m_FrameCount == 0
                                ? 0.0
                                : static_cast<double>(m_Data.m_FrameIndex) / m_Data.m_FrameCount * 100.0;
    status.updateProgress(progress);
    m_Logger << 1 << "STM stmEventReceived() = " << event << " [ " << progress << "% ]";
    return event;
}

uint32_t ProximityControllerDevice::softwareVersionOf(const std::vector<uint8_t>& answer)
{
    if (answer.size() < 3)
    {
        return 0;
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%02u%02u", answer[1], answer[2]);
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

uint32_t ProximityControllerDevice::getSoftwareVersion()
{
    m_Logger.entry("getSoftwareVersion");
    m_Data.init();
    m_Data.m_ExpectedAnswer = {Commands::SOFTWARE_VERSION_REPLY};
    m_Data.sendMessage({Commands::SOFTWARE_VERSION});
    const uint32_t version = softwareVersionOf(*m_Data.receiveMessage());
    m_Logger << 1 << "getSoftwareVersion - exit with (" << version << ")";
    return version;
}

void ProximityControllerDevice::onVersionInformationOfConcreteStm(const uint8_t*, uint16_t)
{
    m_Logger << 1 << "STM onVersionInformationOfConcreteStm";
}

void ProximityControllerDevice::onFireEvent(EventId event)
{
    m_Logger << 1 << "STM onFireEvent eventId " << event;
}

void ProximityControllerDevice::onCallActionOfState(int actionType, StateId)
{
    m_Logger << 1 << "STM onCallActionOfState type " << actionType;
}

void ProximityControllerDevice::onStateChange(StateId from, bool, StateId to)
{
    m_Logger << 1 << "STM onStateChange oldStateId " << from << " newStateId " << to;
}

void ProximityControllerDevice::onCallActionOfTransition(StateId, EventId event, StateId target,
                                                         orv::common::stm::TransitionNumber transition, bool)
{
    m_Logger << 1 << "STM onCallActionOfTransition eventId " << event << " targetStateId " << target
             << " transitionId " << transition;
}

void ProximityControllerDevice::onCallActionOfInitializingTransition(StateId state)
{
    m_Logger << 1 << "STM onCallActionOfInitializingTransition sourceStateId " << state;
}

void ProximityControllerDevice::onError_UnsupportedEvent(EventId event)
{
    m_Logger << 1 << "STM onError_UnsupportedEvent eventId " << event;
}

void ProximityControllerDevice::onError_Unspecified()
{
    m_Logger << 1 << "STM onError_Unspecified";
}

} // namespace orv::velmora::system::swdownload::device
