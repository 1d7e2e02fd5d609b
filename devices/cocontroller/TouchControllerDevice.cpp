/*
 * Supplies what the shared controller base needs for the touch controller: its constants, its
 * update data and machine, and the translation of answers into events. An update deciphers the
 * source, blocksOf cuts the hex text into request blocks, and m_Data is initialised with the
 * number of frames. The machine works on the same m_Data, and eventOf both reports the finished
 * step and, for some answers, adds to m_Data the status to be awaited next. The blocks must
 * therefore be stored before the initialisation, and the initialisation done before answers are
 * translated.
 */
#include "devices/cocontroller/TouchControllerDevice.h"

#include "control/api/DeviceCodes.h"
#include "devices/cocontroller/api/TouchControllerCommands.h"
#include "devices/cocontroller/touchcontroller/Data.h"
#include "devices/cocontroller/touchcontroller/TouchControllerUpdateStm.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device
{

using orv::common::stm::EventId;
using stm::touchcontroller::Data;
using stm::touchcontroller::TouchControllerUpdateStm;
using E = TouchControllerUpdateStm::EventEnum;
using Commands = TouchControllerCommands;

const char* const TouchControllerDevice::KEY_FILE = "/orv/etc/swdownload/keys/touchcontroller.key";

namespace
{
const CoControllerDevice::Family& family()
{
    // Values are matched to the fields of Family by position; unlike the proximity controller,
    // this one passes a plaintext limit as the last value.
    static const CoControllerDevice::Family FAMILY{"TouchControllerDevice",
                                                   "orv.system.zuru.device.touch",
                                                   "touchfirmware",
                                                   DownloadType::system_app,
                                                   Commands::ANSWER,
                                                   Commands::SOFTWARE_VERSION,
                                                   Commands::SOFTWARE_VERSION_REPLY,
                                                   E::EVT_START,
                                                   E::EVT_TIMEOUT,
                                                   Commands::MAX_PLAINTEXT};
    return FAMILY;
}
} // namespace

TouchControllerDevice::TouchControllerDevice(const std::string& name, const std::string& keyFile,
                                             orv::communication::ICommunicationClient* pClient,
                                             orv::communication::OrvEventSerializer* pSerializer)
    : CoControllerDevice(name, keyFile, family()),
      m_Data(adopt(std::make_unique<Data>(&m_Logger, pClient, pSerializer)))
{
    // The machine keeps working on m_Data through this pointer, so it can be created only after
    // the initialiser list has bound the reference.
    start(std::make_unique<TouchControllerUpdateStm>(&m_Data),
          std::make_unique<stm::touchcontroller::Parameter>());
}

int TouchControllerDevice::defaultDownloadRetryCode(int)
{
    // The retry count plays no part: skip_all is the default from the first failure on, and the
    // mask below allows no other code.
    return DownloadRetryCode::skip_all;
}

int TouchControllerDevice::allowedDownloadRetryCodeMask()
{
    return DownloadRetryCode::skip_all;
}

void TouchControllerDevice::prepareUpdate(const std::string& source,
                                          const checksum::CheckSumData& checkSumData,
                                          progress::IDownloadStatusTracker& status)
{
    uint16_t frameCount = 0;
    readInputData(source, checkSumData, frameCount, status);
    // Not reached when reading throws, so a refused file never sets up a run.
    m_Data.init(frameCount);
}

void TouchControllerDevice::prepareVersionQuery()
{
    // A version query sends no firmware, hence a frame count of 0.
    m_Data.init(0);
}

void TouchControllerDevice::readInputData(const std::string& source,
                                          const checksum::CheckSumData& checkSumData, uint16_t& frameCount,
                                          progress::IDownloadStatusTracker& status)
{
    m_Logger << 1 << "readInputData - entry parm: " << source << ")";
    frameCount = 0;
    // Cleared before deciphering, so a failure there or in blocksOf leaves no blocks of an earlier
    // update behind.
    m_Data.m_Blocks->clear();
    const std::vector<uint8_t> text = decryptInputData(source, checkSumData, status);
    *m_Data.m_Blocks = blocksOf(text, frameCount);
    m_Logger.exit("readInputData");
}

// Walks the text frame by frame, p being the character where the current frame begins. The
// caller's frameCount stays 0 unless the whole text is accepted; an empty text gives no blocks and
// a count of 0.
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
        // A text that ends exactly after a frame leaves the loop, so this catches 1 to 3 leftover
        // characters, a trailing line break included.
        if (left < 4)
        {
            throw std::out_of_range("touch firmware: " + std::to_string(left) +
                                    " characters after the last frame");
        }
        // The length in the text leaves out its own two bytes, and the 2 adds them: "0100" is 256
        // + 2 = 258 bytes, or 516 characters. The length bytes are thus sent as the start of the
        // frame's data.
        const auto length = static_cast<uint16_t>(utils::asciiHexToBin(pText + p, 2) * 256 +
                                                  utils::asciiHexToBin(pText + p + 2, 2) + 2);
        if (length > Commands::MAX_FRAME_SIZE)
        {
            logger << 5 << "Frame " << fourDigits(frames) << " to large (size " << fourDigits(length) << ").";
            throw std::runtime_error("wrong frame size");
        }
        // A header of "FFFE" gives 65534 + 2, which wraps to 0 in 16 bits. Without this check p
        // would not advance and the loop would never end.
        if (length == 0)
        {
            logger << 5 << "Frame " << fourDigits(frames) << " is empty.";
            throw std::runtime_error("empty frame");
        }
        // Compared in characters, two per byte; the reads below rely on it to stay within the
        // text.
        if (2u * length > left)
        {
            logger << 5 << "Frame " << fourDigits(frames) << " size " << fourDigits(length)
                   << " larger than remaining data " << fourDigits(static_cast<uint32_t>(left)) << ".";
            throw std::runtime_error("wrong frame size");
        }
        // With 32 bytes to a block, a frame of 258 bytes gives eight full blocks and a ninth at
        // offset 256 with count 2, whose header ends in 01 00 02. The end block makes it ten.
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
        // Closes each frame, even one that fits in a single block; its offset and count are zero.
        blocks.push_back({Commands::REQUEST, Commands::END_OF_FRAME, 0x00, 0x00, 0x00});
        p += 2u * length;
        ++frames;
    }
    // Counted once the whole text is cut, so a bad frame further on is told by its own error.
    if (frames > Commands::MAX_FRAMES)
    {
        logger << 5 << "Frame count " << fourDigits(frames) << " above the " << Commands::MAX_FRAMES
               << " taken.";
        throw std::runtime_error("unknown error");
    }
    // The limit just checked keeps the count within 16 bits, so the cast loses nothing.
    frameCount = static_cast<uint16_t>(frames);
    return blocks;
}

// Chooses the event by byte 1 and, for status answers, byte 2. Both are read up front, so the
// answer must hold at least three bytes whatever its type.
EventId TouchControllerDevice::eventOf(const std::vector<uint8_t>& answer)
{
    // Appends to the pattern already in m_ExpectedAnswer without clearing it. Type and status are
    // bytes 1 and 2 of an answer, so the pattern lines up when one byte stands before them; at
    // three bytes it is one that isExpectedFrame compares with a frame's beginning only.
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
    // Stays in force for an unknown type and for a known one with another detail, such as
    // BLD_STATE without STATUS_80.
    EventId event = E::EVT_TIMEOUT;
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
        // Begins a chain after each frame: the end block awaits STATUS_02, that one STATUS_04, and
        // that one STATUS_80, which adds no further expectation.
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
        // The same event as for BLD_STATE with this status, so the machine cannot tell a reported
        // state from a queried one.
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
    return event;
}

void TouchControllerDevice::logTimeout()
{
    m_Logger << 2 << "STM flashing (timeout) [ ReadyRetry " << fourDigits(m_Data.m_ReadyRetryCounter)
             << " FlashResetRetry " << fourDigits(m_Data.m_FlashResetRetryCounter) << " FramePartRetry "
             << fourDigits(m_Data.m_FramePartRetryCounter) << " FrameRetry "
             << fourDigits(m_Data.m_FrameRetryCounter) << " BldStateRetry "
             << fourDigits(m_Data.m_BldStateRetryCounter) << " InitRetry "
             << fourDigits(m_Data.m_InitRetryCounter) << " ]";
}

} // namespace orv::velmora::system::swdownload::device
