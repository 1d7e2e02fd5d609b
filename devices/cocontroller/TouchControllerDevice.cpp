#include "devices/cocontroller/TouchControllerDevice.h"

#include "control/api/DeviceCodes.h"
#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ProgressRange.h"
#include "devices/cocontroller/api/TouchControllerCommands.h"
#include "devices/cocontroller/touchcontroller/TouchControllerUpdateStm.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/crypto/CryptoLib.h"
#include "foundation/SRecordImage.h"
#include "foundation/TextUtils.h"

#include <algorithm>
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
using stm::touchcontroller::Data;
using stm::touchcontroller::TouchControllerUpdateStm;
using E = TouchControllerUpdateStm::EventEnum;
using Commands = TouchControllerCommands;

const char* const TouchControllerDevice::KEY_FILE = "/orv/etc/swdownload/keys/touchcontroller.key";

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

TouchControllerDevice::TouchControllerDevice(const std::string& name, const std::string& keyFile,
                                             orv::communication::ICommunicationClient* pClient,
                                             orv::communication::OrvEventSerializer* pSerializer)
    : IDefaultDownloadDevice(name), m_DeviceIdentifier(name), m_KeyFile(keyFile),
      m_Logger("orv.system.zuru.device.touch"), m_Data(&m_Logger, pClient, pSerializer), m_Parameter(),
      m_Stm(), m_SoftwareVersion(0)
{
    m_Logger << 1 << "TouchControllerDevice - entry parm: " << name << ")";
    m_SoftwareVersion = getSoftwareVersion();
    m_Stm = std::make_unique<TouchControllerUpdateStm>(&m_Data);
    m_Stm->addObserver(this);
    m_Logger.exit("TouchControllerDevice");
}

TouchControllerDevice::~TouchControllerDevice()
{
    m_Logger.entry("~TouchControllerDevice");
    m_Stm->removeObserver(this);
    m_Logger.exit("~TouchControllerDevice");
}

DeviceIdentifier TouchControllerDevice::getDeviceIdentifier()
{
    return m_DeviceIdentifier;
}

int TouchControllerDevice::getDeviceState()
{
    m_Logger << 1 << "getDeviceState - exit with (0)";
    return DeviceState::ready;
}

uint32_t TouchControllerDevice::getDeviceHwVersion()
{
    m_Logger << 1 << "getDeviceHwVersion - exit with (" << HARDWARE_VERSION << ")";
    return HARDWARE_VERSION;
}

std::vector<ModuleIdentifier> TouchControllerDevice::getCurrentSwVersions()
{
    m_Logger << 1 << "getCurrentSwVersions - exit with (" << m_SoftwareVersion << ")";
    return {ModuleIdentifier("touchfirmware", getDeviceIdentifier(), static_cast<uint8_t>(HARDWARE_VERSION),
                             m_SoftwareVersion, 2)};
}

bool TouchControllerDevice::isExternalDevice()
{
    return false;
}

void TouchControllerDevice::runScript(const std::string&, const std::string&, const checksum::CheckSumData&,
                                      int, progress::IDownloadStatusTracker&)
{
    m_Logger.entry("executeScript");
    m_Logger.exit("executeScript");
}

void TouchControllerDevice::fileCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                                     progress::IDownloadStatusTracker&)
{
    m_Logger.entry("fileCopy");
    m_Logger.exit("fileCopy");
}

void TouchControllerDevice::dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                                    progress::IDownloadStatusTracker&)
{
    m_Logger.entry("dirCopy");
    m_Logger.exit("dirCopy");
}

void TouchControllerDevice::fileDelete(const std::string&, const std::string&,
                                       progress::IDownloadStatusTracker&)
{
    m_Logger.entry("fileDelete");
    m_Logger.exit("fileDelete");
}

void TouchControllerDevice::dirDelete(const std::string&, const std::string&,
                                      progress::IDownloadStatusTracker&)
{
    m_Logger.entry("dirDelete");
    m_Logger.exit("dirDelete");
}

int TouchControllerDevice::getDownloadType(const ModuleIdentifier&, const std::string&)
{
    m_Logger << 1 << "getDownloadType - exit with (" << DownloadType::system_app << ")";
    return DownloadType::system_app;
}

int TouchControllerDevice::defaultDownloadRetryCode(int)
{
    return DownloadRetryCode::skip_all;
}

int TouchControllerDevice::allowedDownloadRetryCodeMask()
{
    return DownloadRetryCode::skip_all;
}

void TouchControllerDevice::flash(const std::string& source, const std::string&,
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

void TouchControllerDevice::update(const std::string& source, const checksum::CheckSumData& checkSumData,
                                   progress::IDownloadStatusTracker& status)
{
    uint16_t frameCount = 0;
    readInputData(source, checkSumData, frameCount, status);
    m_Data.init(frameCount);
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

std::vector<uint8_t> TouchControllerDevice::decryptInputData(const std::string& source,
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
        if (plain->size() > Commands::MAX_PLAINTEXT)
        {
            m_Logger << 5 << "Wrong file size " << plain->size() << "/" << Commands::MAX_PLAINTEXT << ".";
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

void TouchControllerDevice::readInputData(const std::string& source,
                                          const checksum::CheckSumData& checkSumData, uint16_t& frameCount,
                                          progress::IDownloadStatusTracker& status)
{
    m_Logger << 1 << "readInputData - entry parm: " << source << ")";
    frameCount = 0;
    m_Data.m_Blocks->clear();
    const std::vector<uint8_t> text = decryptInputData(source, checkSumData, status);
    *m_Data.m_Blocks = blocksOf(text, frameCount);
    m_Logger.exit("readInputData");
}

std::vector<std::vector<uint8_t>> TouchControllerDevice::blocksOf(const std::vector<uint8_t>& text,
                                                                  uint16_t& frameCount)
{
    const char* const pText = reinterpret_cast<const char*>(text.data());
    const orv::common::logging::Logger logger("orv.system.zuru.device.touch");
    std::vector<std::vector<uint8_t>> blocks;
    frameCount = 0;
    uint32_t frames = 0;
    size_t p = 0;
    while (p < text.size())
    {
        const size_t left = text.size() - p;
        if (left < 4)
        {
            throw std::out_of_range("touch firmware: " + std::to_string(left) +
                                    " characters after the last frame");
        }
        const auto length = static_cast<uint16_t>(utils::asciiHexToBin(pText + p, 2) * 256 +
                                                  utils::asciiHexToBin(pText + p + 2, 2) + 2);
        if (length > Commands::MAX_FRAME_SIZE)
        {
            logger << 5 << "Frame " << fourDigits(frames) << " to large (size " << fourDigits(length) << ").";
            throw std::runtime_error("wrong frame size");
        }
        if (length == 0)
        {
            logger << 5 << "Frame " << fourDigits(frames) << " is empty.";
            throw std::runtime_error("empty frame");
        }
        if (2u * length > left)
        {
            logger << 5 << "Frame " << fourDigits(frames) << " size " << fourDigits(length)
                   << " larger than remaining data " << fourDigits(static_cast<uint32_t>(left)) << ".";
            throw std::runtime_error("wrong frame size");
        }
        for (uint32_t offset = 0; offset < length; offset += Commands::BLOCK_DATA_BYTES)
        {
            const uint32_t count = std::min<uint32_t>(Commands::BLOCK_DATA_BYTES, length - offset);
            std::vector<uint8_t> block{Commands::REQUEST, Commands::DATA_BLOCK,
                                       static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                                       static_cast<uint8_t>(count)};
            for (uint32_t k = offset; k < offset + count; ++k)
            {
                block.push_back(static_cast<uint8_t>(utils::asciiHexToBin(pText + p + 2 * k, 2)));
            }
            blocks.push_back(std::move(block));
        }
        blocks.push_back({Commands::REQUEST, Commands::END_OF_FRAME, 0x00, 0x00, 0x00});
        p += 2u * length;
        if (++frames > Commands::MAX_FRAMES)
        {
            throw std::runtime_error("unknown error");
        }
    }
    frameCount = static_cast<uint16_t>(frames);
    return blocks;
}

EventId TouchControllerDevice::stmEventReceived(const std::vector<uint8_t>& answer,
                                                progress::IDownloadStatusTracker& status)
{
    m_Data.m_ExpectedAnswer = {Commands::ANSWER};
    const auto expectStatus = [this](uint8_t reported)
    {
        m_Data.m_ExpectedAnswer.push_back(Commands::STATUS);
        m_Data.m_ExpectedAnswer.push_back(reported);
    };
    const auto progressLine = [this](const char* pWhat)
    {
        m_Logger << 1 << "STM flashing (" << pWhat << ") [ block " << fourDigits(m_Data.m_BlockIndex + 1u)
                 << "/" << fourDigits(m_Data.m_BlockCount + 1u) << " frame "
                 << fourDigits(m_Data.m_FrameIndex + 1u) << "/" << fourDigits(m_Data.m_FrameCount) << " # "
                 << fourDigits(m_Data.m_PartIndex + 1u) << " ]";
    };
    EventId event = E::EVT_TIMEOUT;
    if (answer.size() < 4)
    {
        m_Logger << 1 << "STM stmEventReceived(none)";
    }
    else
    {
        m_Logger << 1 << "STM stmEventReceived(" << static_cast<unsigned>(answer[1]) << ")";
        const uint8_t type = answer[1];
        const uint8_t detail = answer[2];
        if (type == Commands::FLASH_RESET)
        {
            event = E::EVT_FLASH_RESET_DONE;
            expectStatus(Commands::STATUS_C0);
        }
        else if (type == Commands::INIT)
        {
            event = E::EVT_INIT_DONE;
        }
        else if (type == Commands::BLD_STATE && detail == Commands::STATUS_80)
        {
            event = E::EVT_STATUS_80;
        }
        else if (type == Commands::DATA_BLOCK)
        {
            event = E::EVT_BLOCK_COLLECTED;
            progressLine("collected");
        }
        else if (type == Commands::END_OF_FRAME)
        {
            event = E::EVT_FRAME_PROGRAMMED;
            progressLine("programmed");
            expectStatus(Commands::STATUS_02);
        }
        else if (type == Commands::STATUS && detail == Commands::STATUS_02)
        {
            event = E::EVT_STATUS_02;
            expectStatus(Commands::STATUS_04);
        }
        else if (type == Commands::STATUS && detail == Commands::STATUS_04)
        {
            event = E::EVT_STATUS_04;
            expectStatus(Commands::STATUS_80);
        }
        else if (type == Commands::STATUS && detail == Commands::STATUS_80)
        {
            event = E::EVT_STATUS_80;
        }
        else if (type == Commands::STATUS && detail == Commands::STATUS_C0)
        {
            event = E::EVT_STATUS_C0;
        }
        else if (type == Commands::COMMAND08)
        {
            event = E::EVT_COMMAND08_DONE;
            expectStatus(Commands::STATUS_80);
        }
        else if (type == Commands::READY)
        {
            event = E::EVT_READY;
        }
    }
    if (event == E::EVT_TIMEOUT)
    {
        m_Logger << 2 << "STM flashing (timeout) [ ReadyRetry " << fourDigits(m_Data.m_ReadyRetryCounter)
                 << " FlashResetRetry " << fourDigits(m_Data.m_FlashResetRetryCounter) << " FramePartRetry "
                 << fourDigits(m_Data.m_FramePartRetryCounter) << " FrameRetry "
                 << fourDigits(m_Data.m_FrameRetryCounter) << " BldStateRetry "
                 << fourDigits(m_Data.m_BldStateRetryCounter) << " InitRetry "
                 << fourDigits(m_Data.m_InitRetryCounter) << " ]";
    }
    // No frames: nothing to show yet.
    const double progress = m_Data.m_FrameCount == 0
                                ? 0.0
                                : static_cast<double>(m_Data.m_FrameIndex) / m_Data.m_FrameCount * 100.0;
    status.updateProgress(progress);
    m_Logger << 1 << "STM stmEventReceived() = " << event << " [ " << progress << "% ]";
    return event;
}

uint32_t TouchControllerDevice::softwareVersionOf(const std::vector<uint8_t>& answer)
{
    if (answer.size() < 3)
    {
        return 0;
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%02u%02u", answer[1], answer[2]);
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

uint32_t TouchControllerDevice::getSoftwareVersion()
{
    m_Logger.entry("getSoftwareVersion");
    m_Data.init(0);
    m_Data.m_ExpectedAnswer = {Commands::SOFTWARE_VERSION_REPLY};
    m_Data.sendMessage({Commands::SOFTWARE_VERSION});
    const uint32_t version = softwareVersionOf(*m_Data.receiveMessage());
    m_Logger << 1 << "getSoftwareVersion - exit with (" << version << ")";
    return version;
}

void TouchControllerDevice::onVersionInformationOfConcreteStm(const uint8_t*, uint16_t)
{
    m_Logger << 1 << "STM onVersionInformationOfConcreteStm";
}

void TouchControllerDevice::onFireEvent(EventId event)
{
    m_Logger << 1 << "STM onFireEvent eventId " << event;
}

void TouchControllerDevice::onCallActionOfState(int actionType, StateId)
{
    m_Logger << 1 << "STM onCallActionOfState type " << actionType;
}

void TouchControllerDevice::onStateChange(StateId from, bool, StateId to)
{
    m_Logger << 1 << "STM onStateChange oldStateId " << from << " newStateId " << to;
}

void TouchControllerDevice::onCallActionOfTransition(StateId, EventId event, StateId target,
                                                     orv::common::stm::TransitionNumber transition, bool)
{
    m_Logger << 1 << "STM onCallActionOfTransition eventId " << event << " targetStateId " << target
             << " transitionId " << transition;
}

void TouchControllerDevice::onCallActionOfInitializingTransition(StateId state)
{
    m_Logger << 1 << "STM onCallActionOfInitializingTransition sourceStateId " << state;
}

void TouchControllerDevice::onError_UnsupportedEvent(EventId event)
{
    m_Logger << 1 << "STM onError_UnsupportedEvent eventId " << event;
}

void TouchControllerDevice::onError_Unspecified()
{
    m_Logger << 1 << "STM onError_Unspecified";
}

} // namespace orv::velmora::system::swdownload::device
