/*
 * Offers the power controller as a download target and drives its firmware update through
 * PowerControllerEventReceiver. The constructor fetches the version text, which
 * getCurrentSwVersions() later turns into a module number. flash() decodes the checked file into a
 * memory image before it touches the controller, then erases, writes, reads back and marks valid,
 * in that order; each step relies on the one before, and an exception ends the sequence. m_State
 * records the step reached and stays there after a failure. m_Version can be used from several
 * threads and is guarded by m_VersionMutex.
 */
#include "devices/local/PowerDevice.h"

#include "control/api/DeviceCodes.h"
#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ProgressRange.h"
#include "files/LinkFreePath.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckedPayload.h"
#include "foundation/SRecordImage.h"
#include "foundation/TextUtils.h"
#include "foundation/ThreadControl.h"
#include "platform/common/system/Thread.h"

#include <algorithm>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device
{

using module::ModuleIdentifier;
using Frames = PowerControllerFrames;

namespace
{
const char* const LOGGER_NAME = "orv.system.zuru.device.powerc";
const char* const MODULE_NAME = "powerc";
const char* const NO_REPLY = "no reply from power controller";
const char* const TOO_LONG = "input file is too long";

PowerControllerFrame frameOf(std::initializer_list<uint8_t> head)
{
    return PowerControllerFrame(new std::vector<unsigned char>(head));
}

// Offsets in the update area stay below 0x3F00 and so fit two bytes: 0x3EF8 goes out as 3E F8.
uint8_t high(uint32_t offset)
{
    return static_cast<uint8_t>(offset >> 8);
}

uint8_t low(uint32_t offset)
{
    return static_cast<uint8_t>(offset);
}

// The decimal number at the front of text after blanks, as a stream reads it; 0 without one.
// A sign reads as no number: a version is never negative.
uint32_t leadingNumber(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    {
        ++i;
    }
    // One plus sign is skipped; a minus stops the digit loop at once and gives 0.
    if (i < text.size() && text[i] == '+')
    {
        ++i;
    }
    uint64_t number = 0;
    // The loop stops as soon as the value leaves 32 bits, so the 64-bit number cannot overflow;
    // the result is then 0, as for 4294967296.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && number <= 0xFFFFFFFFu; ++i)
    {
        number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return number > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(number);
}

// Bytes of the controller for a log line, without its control characters.
std::string printable(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t byte : bytes)
    {
        text += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '?';
    }
    return text;
}
} // namespace

PowerDevice::PowerDevice(const std::string& name, orv::communication::ICommunicationClient* pClient,
                         orv::communication::OrvEventSerializer* pSerializer)
    : IDefaultDownloadDevice(name), m_Logger(LOGGER_NAME), m_Receiver(pClient, pSerializer), m_Version(),
      m_State(STATE_VERSION_NOT_READ)
{
    // The loop ends by success or by the throw of the fifth attempt. The pauses grow by 50 ms
    // each, 50 + 100 + 150 + 200 = 500 ms in all, on top of up to 3 s of waiting for the reply in
    // each attempt.
    for (int attempt = 1;; ++attempt)
    {
        try
        {
            getVersion();
            return;
        }
        catch (const std::exception& error)
        {
            if (attempt == VERSION_ATTEMPTS)
            {
                m_Logger << 5 << "cannot read version from power device: " << error.what() << ". ("
                         << VERSION_ATTEMPTS - 1 << "th and last retry)";
                // m_Receiver is complete by now, so its destructor still runs and takes back the
                // registration and the subscription.
                throw std::runtime_error("can not instantiate power device");
            }
            m_Logger << 4 << "cannot read version from power device: " << error.what() << " (will retry)";
        }
        orv::common::system::Thread::sleep(VERSION_RETRY_STEP_MS * static_cast<uint32_t>(attempt));
    }
}

PowerDevice::~PowerDevice() = default;

int PowerDevice::getDeviceState()
{
    m_Logger.entry("getDeviceState");
    const int state = DeviceState::ready;
    m_Logger << 1 << "getDeviceState - exit with (" << state << ")";
    return state;
}

uint32_t PowerDevice::getDeviceHwVersion()
{
    m_Logger.entry("getDeviceHwVersion");
    const uint32_t version = IDefaultDownloadDevice::getDeviceHwVersion();
    m_Logger << 1 << "getDeviceHwVersion - exit with (" << version << ")";
    return version;
}

std::vector<ModuleIdentifier> PowerDevice::getCurrentSwVersions()
{
    m_Logger.entry("getCurrentSwVersions");
    std::vector<ModuleIdentifier> versions;
    uint32_t number = 0;
    std::unique_lock<std::mutex> lock(m_VersionMutex);
    // flash() empties m_Version and getVersion() does not read it again afterwards, so once an
    // update has begun this object lists no module.
    if (m_Version.size() >= 4)
    {
        // The controller writes its minor version as a letter: a..j stand for 0..9.
        uint8_t& last = m_Version.back();
        // The letter is converted in place. 'C' becomes 'c' (0x63), then 0x63 - 0x31 = 0x32, the
        // digit '2', so a text ending in 104C gives 1042. Anything above 'j' counts as 9. A second
        // call finds a digit and leaves it alone.
        if (last >= 'A' && last <= 'Z')
        {
            last = static_cast<uint8_t>(last + ('a' - 'A'));
        }
        if (last > 0x60)
        {
            last = last <= 'j' ? static_cast<uint8_t>(last - 0x31) : static_cast<uint8_t>('9');
        }
        m_Logger << 2 << "powerc version: " << printable(m_Version);
        number = leadingNumber(std::string(m_Version.end() - 4, m_Version.end()));
        m_Logger << 2 << "converted powerc version: " << number;
    }
    lock.unlock();
    // Zero stands for no usable number, be it a text that is too short or one whose last four
    // characters do not begin with a number. The value was copied out under the lock, so the calls
    // below run without it.
    if (number != 0)
    {
        m_Logger << 1 << "add module powerc";
        versions.emplace_back(MODULE_NAME, getDeviceIdentifier(), static_cast<uint8_t>(getDeviceHwVersion()),
                              number, 2u);
    }
    m_Logger << 1 << "getCurrentSwVersions - exit with (" << number << ")";
    return versions;
}

bool PowerDevice::isExternalDevice()
{
    return false;
}

void PowerDevice::flash(const std::string& source, const std::string&,
                        const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status)
{
    // An exception from reading or decoding the file leaves here, before the first erase request,
    // so the installed firmware stays as it was.
    std::vector<uint8_t> image = imageFromRecords(readCheckedFile(source, checkSumData, status));
    m_State = STATE_ERASING;
    {
        std::lock_guard<std::mutex> lock(m_VersionMutex);
        // The old version must not be reported once its firmware is being erased.
        m_Version.clear();
    }
    // The validity mark lies in the first sector, so the first erase removes it and it stays away
    // until markUpdateAsValid() writes it again.
    eraseFlash(status, image);
    m_State = STATE_WRITING;
    writeFlash(status, image);
    m_State = STATE_READING_BACK;
    testFlash(status, image);
    m_State = STATE_MARKING_VALID;
    markUpdateAsValid();
    status.updateProgress(100.0);
    // The unit restarts after the update in the mode that boots the new controller firmware.
    utils::ThreadControl::setFlags(utils::ThreadControl::FLAG_RESTART_MODE);
}

std::vector<uint8_t> PowerDevice::readCheckedFile(const std::string& source,
                                                  const checksum::CheckSumData& checkSumData,
                                                  progress::IDownloadStatusTracker& status)
{
    // The records are taken from the very bytes that were checked, exactly the record's size
    // read once from one descriptor: nothing appended to the file, nor a file put in its place
    // later, reaches the controller.
    std::vector<uint8_t> data = utils::readCheckedPayload(source, checkSumData, Frames::IMAGE_SIZE, TOO_LONG);
    if (data.empty())
    {
        throw std::runtime_error("input file length is 0 Byte");
    }
    if (checkSumData.isCheckReadData())
    {
        // The end of the check, as a reader of the whole file reports it.
        status.updateProgress(progress::ProgressRange(0.0, 0.001).map(100.0));
    }
    return data;
}

void PowerDevice::getVersion()
{
    m_Logger.entry("getVersion");
    std::lock_guard<std::mutex> lock(m_VersionMutex);
    // The mutex is held through the wait, so getCurrentSwVersions() can block for up to
    // REPLY_TIMEOUT_MS. State and text change only after a reply; a failed attempt leaves
    // STATE_VERSION_NOT_READ, which lets the constructor try again. In any later state the call
    // just logs.
    if (m_State == STATE_VERSION_NOT_READ)
    {
        std::vector<uint8_t> version;
        if (!m_Receiver.sendAndWaitForReply(frameOf({Frames::COMMAND_VERSION, 0x00, 0x00}), version))
        {
            m_Logger << 1 << "getVersion - exit with (" << *utils::toHexString(m_Version, 64) << ")";
            throw std::runtime_error("Invalid version response from power management controller.");
        }
        m_Version = std::move(version);
        m_State = STATE_VERSION_READ;
    }
    m_Logger << 1 << "getVersion - exit with (" << *utils::toHexString(m_Version, 64) << ")";
}

std::vector<uint8_t> PowerDevice::readInputFile(const std::string& path)
{
    // No checksum is compared on this path; flash() takes its bytes from readCheckedFile()
    // instead.
    return imageFromRecords(utils::SRecordImage::readFile(utils::LinkFreePath::openForReading(path),
                                                          Frames::IMAGE_SIZE, TOO_LONG));
}

std::vector<uint8_t> PowerDevice::imageFromRecords(const std::vector<uint8_t>& data)
{
    return utils::SRecordImage::fromS1Records(data);
}

void PowerDevice::eraseFlash(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>&)
{
    m_Logger << 1 << "PowerDevice::eraseFlash";
    // 0x3F00 / 0x300 gives 21 sectors, at offsets 0 to 0x3C00. Since 0x300 is a multiple of 0x100,
    // the low byte of each offset is 0 and can be sent as a constant. Progress uses the start of
    // the sector just erased, so it runs from 0 to about 9.5.
    for (uint32_t offset = 0; offset < Frames::AREA_SIZE; offset += Frames::SECTOR_SIZE)
    {
        if (!m_Receiver.sendAndWaitForReply(frameOf({Frames::COMMAND_ERASE, high(offset), 0x00})))
        {
            m_Logger << 4 << "no reply from power controller, after erase sector at address " << offset;
            throw std::runtime_error(NO_REPLY);
        }
        status.updateProgress(offset * 10.0 / Frames::AREA_SIZE);
    }
    m_Logger << 1 << "finish PowerDevice::eraseFlash";
}

void PowerDevice::writeFlash(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& image)
{
    // The loop indexes the image with controller addresses up to 0xF9FF without further checks, so
    // a smaller image could be read past its end.
    if (image.size() != Frames::IMAGE_SIZE)
    {
        throw std::invalid_argument("writeFlash: the image is not 64 KiB");
    }
    m_Logger << 1 << "PowerDevice::writeFlash";
    const uint32_t end = Frames::AREA_START + Frames::AREA_SIZE;
    // Starts at 0xBB08: the first block is reserved for the validity mark, and whatever the file
    // holds there is not sent.
    for (uint32_t address = Frames::AREA_START + Frames::BLOCK_SIZE; address < end;
         address += Frames::BLOCK_SIZE)
    {
        const auto block = image.begin() + address;
        // An erased block already reads 0xFF everywhere.
        if (std::all_of(block, block + Frames::BLOCK_SIZE, [](uint8_t byte) { return byte == 0xFF; }))
        {
            // This relies on eraseFlash() having run before; otherwise old data would stay in the
            // skipped block.
            continue;
        }
        const uint32_t offset = address - Frames::AREA_START;
        PowerControllerFrame frame = frameOf({Frames::COMMAND_WRITE, high(offset), low(offset)});
        frame->insert(frame->end(), block, block + Frames::BLOCK_SIZE);
        if (!m_Receiver.sendAndWaitForReply(frame))
        {
            m_Logger << 4 << "no reply from power controller, after write to BinDataAddress " << address;
            throw std::runtime_error(NO_REPLY);
        }
        status.updateProgress(offset * 40.0 / Frames::AREA_SIZE + 10.0);
    }
    m_Logger << 1 << "finish PowerDevice::writeFlash";
}

void PowerDevice::testFlash(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& image)
{
    if (image.size() != Frames::IMAGE_SIZE)
    {
        throw std::invalid_argument("testFlash: the image is not 64 KiB");
    }
    m_Logger << 1 << "PowerDevice::testFlash";
    // Covers the 2015 blocks after the first, including those writeFlash() skipped, which must
    // read back as 0xFF. The first is left out because its mark is not written yet.
    for (uint32_t offset = Frames::BLOCK_SIZE; offset < Frames::AREA_SIZE; offset += Frames::BLOCK_SIZE)
    {
        const uint32_t address = Frames::AREA_START + offset;
        // False means a time-out; differing bytes leave sendAndTestReply() as an exception, past
        // the log line here. Offset 0x1F8, for example, is requested as 02 01 F8 and compared with
        // the image at 0xBCF8.
        if (!m_Receiver.sendAndTestReply(frameOf({Frames::COMMAND_READ, high(offset), low(offset)}), image,
                                         address, Frames::BLOCK_SIZE))
        {
            m_Logger << 4 << "test for data at address " << address << " fails!";
            throw std::runtime_error("error on read test");
        }
        status.updateProgress(offset * 50.0 / Frames::AREA_SIZE + 50.0);
    }
    m_Logger << 1 << "finish PowerDevice::testFlash";
}

void PowerDevice::markUpdateAsValid()
{
    m_Logger << 1 << "PowerDevice::markUpdateAsValid";
    // Offset 0 is the block that writeFlash() left erased. Success means that the reply came; the
    // mark itself is not read back.
    PowerControllerFrame frame = frameOf({Frames::COMMAND_WRITE, 0x00, 0x00});
    frame->insert(frame->end(), Frames::VALID_MARK.begin(), Frames::VALID_MARK.end());
    if (!m_Receiver.sendAndWaitForReply(frame))
    {
        m_Logger << 4 << "no reply from power controller, after try to mark update valid";
        throw std::runtime_error(NO_REPLY);
    }
    m_Logger << 1 << "finish PowerDevice::markUpdateAsValid";
}

// This and the four empty methods after it return normally and report no progress.
void PowerDevice::runScript(const std::string&, const std::string&, const checksum::CheckSumData&, int,
                            progress::IDownloadStatusTracker&)
{
}

void PowerDevice::fileCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                           progress::IDownloadStatusTracker&)
{
}

void PowerDevice::dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                          progress::IDownloadStatusTracker&)
{
}

void PowerDevice::fileDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&) {}

void PowerDevice::dirDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&) {}

int PowerDevice::getDownloadType(const ModuleIdentifier&, const std::string&)
{
    m_Logger.entry("getDownloadType");
    const int type = DownloadType::application;
    m_Logger << 1 << "getDownloadType - exit with (" << type << ")";
    return type;
}

// The retry code and the mask below come unchanged from the base class.
int PowerDevice::defaultDownloadRetryCode(int retryCount)
{
    return IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
}

int PowerDevice::allowedDownloadRetryCodeMask()
{
    return IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
}

} // namespace orv::velmora::system::swdownload::device
