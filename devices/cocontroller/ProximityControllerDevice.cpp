/*
 * Supplies what the shared controller base needs for the proximity controller: its constants, its
 * update data and machine, and the translation of answers into events. An update deciphers the
 * source, has IntelHexFrames cut it into frames and stores their bytes in m_Data, which the update
 * machine works on too. Each answer then passes through eventOf, whose event tells the machine
 * which step is done. The frames must be in place before m_Data is initialised for the run.
 */
#include "devices/cocontroller/ProximityControllerDevice.h"

#include "control/api/DeviceCodes.h"
#include "devices/cocontroller/IntelHexFrames.h"
#include "devices/cocontroller/api/ProximityControllerCommands.h"
#include "devices/cocontroller/proxcontroller/Data.h"
#include "devices/cocontroller/proxcontroller/ProximityControllerUpdateStm.h"
#include "platform/common/system/Thread.h"

namespace orv::velmora::system::swdownload::device
{

using orv::common::stm::EventId;
using stm::proxcontroller::Data;
using stm::proxcontroller::ProximityControllerUpdateStm;
using E = ProximityControllerUpdateStm::EventEnum;
using Commands = ProximityControllerCommands;

// A constant pointer to a literal needs no code at start-up, so it can serve as a default argument
// even while other static objects are being constructed.
const char* const ProximityControllerDevice::KEY_FILE = "/orv/etc/swdownload/keys/proxcontroller.key";

namespace
{
const CoControllerDevice::Family& family()
{
    // Values are matched to the fields of Family by position, so their order must follow its
    // declaration. The local static is built on the first call, which comes before the base class
    // of the first device is constructed.
    static const CoControllerDevice::Family FAMILY{"ProximityControllerDevice",
                                                   "orv.system.zuru.device.prox",
                                                   "proxfirmware",
                                                   DownloadType::application,
                                                   Commands::ANSWER,
                                                   Commands::SOFTWARE_VERSION,
                                                   Commands::SOFTWARE_VERSION_REPLY,
                                                   E::EVT_START,
                                                   E::EVT_TIMEOUT,
                                                   0};
    return FAMILY;
}
} // namespace

ProximityControllerDevice::ProximityControllerDevice(const std::string& name, const std::string& keyFile,
                                                     orv::communication::ICommunicationClient* pClient,
                                                     orv::communication::OrvEventSerializer* pSerializer)
    : CoControllerDevice(name, keyFile, family()),
      m_Data(adopt(std::make_unique<Data>(&m_Logger, pClient, pSerializer)))
{
    // Started in the body because the machine takes the address of m_Data, which is bound only by
    // the initialiser above; virtual calls made from here also reach this class's overrides, which
    // they would not from the base constructor.
    start(std::make_unique<ProximityControllerUpdateStm>(&m_Data),
          std::make_unique<stm::proxcontroller::Parameter>());
}

int ProximityControllerDevice::defaultDownloadRetryCode(int retryCount)
{
    // The qualified name calls this version directly, without virtual dispatch.
    return IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
}

int ProximityControllerDevice::allowedDownloadRetryCodeMask()
{
    return IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
}

void ProximityControllerDevice::prepareUpdate(const std::string& source,
                                              const checksum::CheckSumData& checkSumData,
                                              progress::IDownloadStatusTracker& status)
{
    const std::vector<uint8_t> text = decryptInputData(source, checkSumData, status);
    // Cleared only after deciphering succeeded, but before the text is parsed: a text that
    // framesOf refuses leaves the list empty, not filled with earlier frames.
    m_Data.m_Frames->clear();
    for (const CoControllerFrame& frame : IntelHexFrames::framesOf(text))
    {
        m_Data.m_Frames->push_back(*frame);
    }
    m_Logger.exit("readInputData");
    m_Data.init();
}

void ProximityControllerDevice::prepareVersionQuery()
{
    m_Data.init();
}

// Chooses the event by the command in byte 1, so the answer must hold at least two bytes.
EventId ProximityControllerDevice::eventOf(const std::vector<uint8_t>& answer)
{
    switch (answer[1])
    {
    case Commands::FLASH_RESET_STEP1:
        return E::EVT_FLASH_RESET_STEP1_DONE;
    case Commands::REINIT_STEP1:
        return E::EVT_REINIT_STEP1_DONE;
    case Commands::FLASH_RESET_STEP2:
        return E::EVT_FLASH_RESET_STEP2_DONE;
    case Commands::WRITE_FRAME:
        return E::EVT_FRAME_WRITTEN;
    case Commands::READ_FRAME:
        m_Logger << 1 << "STM flashing (programmed) [ frame " << fourDigits(m_Data.m_FrameIndex + 1u) << "/"
                 << fourDigits(m_Data.m_FrameCount) << " ]";
        return E::EVT_FRAME_PROGRAMMED;
    // The sleep blocks the calling thread, so the machine gets this event only once the pause is
    // over.
    case Commands::FLASH_RESET_STEP3:
        // The controller needs the time before it takes step 4.
        orv::common::system::Thread::sleep(STEP3_PAUSE_MS);
        return E::EVT_FLASH_RESET_STEP3_DONE;
    case Commands::FLASH_RESET_STEP4:
        return E::EVT_FLASH_RESET_STEP4_DONE;
    case Commands::REINIT_STEP2:
        return E::EVT_REINIT_STEP2_DONE;
    case Commands::READY:
        return E::EVT_READY;
    // An answer with another command counts as a time-out, so the machine handles it like silence
    // from the controller.
    default:
        return E::EVT_TIMEOUT;
    }
}

void ProximityControllerDevice::logTimeout()
{
    m_Logger << 2 << "STM flashing (timeout) [ ReadyRetry " << fourDigits(m_Data.m_ReadyRetryCounter)
             << " m_FlashResetRetryCounterZero " << fourDigits(m_Data.m_FlashResetRetryCounter)
             << " m_ReinitRetryCounterZero " << fourDigits(m_Data.m_ReinitRetryCounter)
             << " m_WriteReadRetryCounterIsZero " << fourDigits(m_Data.m_WriteReadRetryCounter) << " ]";
}

} // namespace orv::velmora::system::swdownload::device
