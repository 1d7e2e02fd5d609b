/*
 * Puts a firmware image into the front-panel controller block by block over the request and reply
 * link, then orders the controller to copy it. One flash call reads and checks the file, picks the
 * area from the destination and the software version last read, cuts that area out of the image,
 * then erases, writes and reads back before it sends the copy command. Requests that need an
 * answer go through three senders that repeat them and throw once the tries are used up. The
 * versions and the boot loader flag are shared with queries from other threads.
 */
#include "devices/cocontroller/FrontDevice.h"

#include "control/api/DeviceCodes.h"
#include "control/api/progress/IDownloadStatusTracker.h"
#include "devices/cocontroller/api/FrontControllerCommands.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/checksum/CheckedPayload.h"
#include "foundation/SRecordImage.h"
#include "state/BoardInfo.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device
{

using module::ModuleIdentifier;
using Commands = FrontControllerCommands;

namespace
{
// Accepted as another name for the application, but only by selectUpdateArea's branch for split
// software; an older controller refuses it.
const char* const DEFAULT_DESTINATION = "Default";
const char* const BOOTLOADER_DESTINATION = "0";
const char* const TOO_LONG = "input file is to long";
// Command, offset high, offset low.
constexpr uint32_t WRITE_HEADER_SIZE = 3;
// Where the check of the firmware file ends on the module's scale.
constexpr double CHECKED_PROGRESS = 0.1;

// The upper of the two offset bytes in a frame: 0x1234 gives 0x12 here and 0x34 in low. Bits above
// the sixteenth are lost, so offsets, which count from the start of the area, must stay below
// 0x10000.
uint8_t high(uint32_t offset)
{
    return static_cast<uint8_t>(offset >> 8);
}

uint8_t low(uint32_t offset)
{
    return static_cast<uint8_t>(offset);
}

// The leading decimal digits of text; 0 when it starts with none.
uint64_t parseNumber(const std::string& text)
{
    uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// Shared by flash, which sets the retry policy from the name alone, and by selectUpdateArea, which
// also looks at the software version. Both must agree on what counts as a boot loader destination.
bool namesBootloader(const std::string& destination)
{
    return destination == IDefaultDownloadDevice::defaultBootloader || destination == BOOTLOADER_DESTINATION;
}
} // namespace

// The body talks to the controller, so the link, the logger and the board version source must be
// set up before it runs. With a silent controller construction blocks for all tries of the
// software version request; the other two versions are then not asked for. The default board
// version source builds a BoardInfo only when it is called.
FrontDevice::FrontDevice(const std::string& name, orv::communication::ICommunicationClient* pClient,
                         orv::communication::OrvEventSerializer* pSerializer, BoardVersion boardVersion)
    : IDefaultDownloadDevice(name), m_Logger("orv.system.zuru.device.front"), m_Link(pClient, pSerializer),
      m_DeviceIdentifier(name),
      m_BoardVersion(boardVersion
                         ? std::move(boardVersion)
                         : BoardVersion([] { return orv::velmora::common::BoardInfo().getVersion(); })),
      m_HardwareVersion(0), m_BootloaderVersion(0), m_SoftwareVersion(0), m_BootloaderTarget(false)
{
    getFrontDeviceInfo();
}

FrontDevice::~FrontDevice() = default;

DeviceIdentifier FrontDevice::getDeviceIdentifier()
{
    return m_DeviceIdentifier;
}

// Answers ready without asking the controller, so a silent controller does not show here.
int FrontDevice::getDeviceState()
{
    m_Logger << 1 << "getDeviceState - exit with (0)";
    return DeviceState::ready;
}

uint32_t FrontDevice::getDeviceHwVersion()
{
    const uint8_t version = m_HardwareVersion;
    m_Logger << 1 << "getDeviceHwVersion - exit with (" << static_cast<unsigned>(version) << ")";
    return version;
}

// Returns the versions from the last getFrontDeviceInfo without any exchange on the link. Each
// atomic is loaded once, so the log line and the returned identifiers show the same numbers. A
// version of 0 stands for one that could not be read or that the controller does not have.
std::vector<ModuleIdentifier> FrontDevice::getCurrentSwVersions()
{
    const uint8_t hardware = m_HardwareVersion;
    const uint16_t bootloader = m_BootloaderVersion;
    const uint32_t software = m_SoftwareVersion;
    m_Logger << 1 << "getCurrentSwVersions - exit with (BOLO " << bootloader << " SW " << software << ")";
    return {ModuleIdentifier("frontboot", m_DeviceIdentifier, hardware, bootloader, 1),
            ModuleIdentifier("frontfirmware", m_DeviceIdentifier, hardware, software, 2)};
}

bool FrontDevice::isExternalDevice()
{
    return false;
}

void FrontDevice::runScript(const std::string&, const std::string&, const checksum::CheckSumData&, int,
                            progress::IDownloadStatusTracker&)
{
    throw std::runtime_error("unsupported operation: front run script");
}

void FrontDevice::fileCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                           progress::IDownloadStatusTracker&)
{
    throw std::runtime_error("unsupported operation: front file copy");
}

void FrontDevice::dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                          progress::IDownloadStatusTracker&)
{
    throw std::runtime_error("unsupported operation: front dir copy");
}

void FrontDevice::fileDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&)
{
    throw std::runtime_error("unsupported operation: front file delete");
}

void FrontDevice::dirDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&)
{
    throw std::runtime_error("unsupported operation: front dir delete");
}

// Type 1 is what getCurrentSwVersions gives "frontboot"; any other type counts as an application.
// The destination plays no part.
int FrontDevice::getDownloadType(const ModuleIdentifier& module, const std::string&)
{
    const int type = module.getModuleType() == 1 ? DownloadType::bootloader : DownloadType::system_app;
    m_Logger << 1 << "getDownloadType - exit with (" << type << ")";
    return type;
}

// With a boot loader target, retryCount 19 still gives retry and 20 gives skip_device. Other
// targets keep the base class's policy. The flag comes from the last flash call that got past
// reading its file.
int FrontDevice::defaultDownloadRetryCode(int retryCount)
{
    if (m_BootloaderTarget)
    {
        // Unanswered popups retry on their own only so often; the user may retry for ever.
        return retryCount < MAX_AUTOMATIC_RETRIES ? DownloadRetryCode::retry : DownloadRetryCode::skip_device;
    }
    return IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
}

int FrontDevice::allowedDownloadRetryCodeMask()
{
    if (m_BootloaderTarget)
    {
        return DownloadRetryCode::retry;
    }
    return IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
}

void FrontDevice::flash(const std::string& source, const std::string& destination,
                        const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status)
{
    m_Logger << 1 << "flash - entry parm: " << source << ")";
    // Read once, exactly the record's bytes, and checked in memory before anything is erased:
    // what is parsed and flashed below is these bytes, whatever the file holds later. A file
    // too long to take is still read first, as any firmware file, so a missing, short or wrong
    // one ends with the reader's error before the target is set; it is refused where its text
    // is judged, once the target and the destination are, so the offered retries and the error
    // name the destination.
    const bool tooLong = checkSumData.getFileSize() > MAX_FILE_SIZE;
    std::vector<uint8_t> text;
    if (!tooLong)
    {
        text = utils::readCheckedPayload(source, checkSumData, MAX_FILE_SIZE, TOO_LONG);
        status.updateProgress(CHECKED_PROGRESS);
    }
    else
    {
        readWithoutKeeping(source, checkSumData, status);
    }
    // Set before selectUpdateArea can throw, so that the retry queries made after a refused or
    // failed update already know the target. If reading the file throws above, the value of the
    // previous flash call stays.
    m_BootloaderTarget = namesBootloader(destination);
    const Area area = selectUpdateArea(destination);

    m_Logger << 1 << "FrontDevice::flash read input data";
    if (tooLong)
    {
        throw std::runtime_error(TOO_LONG);
    }
    // Parsing comes before the first command that changes the controller, so a bad S-record file
    // or area leaves its flash untouched.
    const std::vector<uint8_t> data = readInputData(text, area.start, area.end);
    const uint32_t size = area.end - area.start;
    if (area.kind == KIND_LEGACY_APPLICATION)
    {
        // The legacy area has an explicit valid flag. It is cleared before the erase and set again
        // only after the read back, so an update that breaks off in between leaves the area marked
        // invalid.
        m_Logger << 1 << "FrontDevice::flash mark update area as invalid";
        markUpdateAsValid(0);
    }
    m_Logger << 1 << "FrontDevice::flash erase update area";
    eraseFlash(status, size);
    m_Logger << 1 << "FrontDevice::flash write update area";
    // For the split application the first block is left out of both the write and the read back.
    // It is written last and takes the place of the valid flag; the legacy and boot loader areas
    // are written whole.
    writeFlash(status, data, area.kind == KIND_APPLICATION);
    m_Logger << 1 << "FrontDevice::flash read update area back";
    testFlash(status, data, area.kind == KIND_APPLICATION);
    m_Logger << 1 << "FrontDevice::flash mark update area as valid";
    if (area.kind == KIND_LEGACY_APPLICATION)
    {
        markUpdateAsValid(1);
    }
    else if (area.kind == KIND_APPLICATION)
    {
        // Reached only when all other blocks have been read back, so an interrupted update never
        // has its first block in place.
        writeFirstBlock(status, data);
    }
    m_Logger << 1 << "FrontDevice::flash trigger front update and restart";
    if (area.kind == KIND_BOOTLOADER)
    {
        copyBoot();
    }
    else
    {
        copyFlash();
    }
    // The copy has been confirmed by now, so the versions are read anew for later queries and for
    // the next choice of area. A failed version request is logged there and does not fail the
    // update.
    getFrontDeviceInfo();
    setDisplayOn();
    status.updateProgress(100.0);
    m_Logger.exit("flash");
}

// CHECKED_PROGRESS is in percent while the range given to the reader is a fraction, hence the
// division: the check covers 0.0 to 0.001 of the whole. Errors reach the caller as exceptions,
// since nothing is returned.
void FrontDevice::readWithoutKeeping(const std::string& source, const checksum::CheckSumData& checkSumData,
                                     progress::IDownloadStatusTracker& status)
{
    // The reader loads its first window (under CheckReadData every window, each checked)
    // through the one link-free descriptor and is dropped with it: nothing of a file this long
    // is parsed. A file that cannot be opened fails its first read, "FileReadError no file",
    // and the stream logs why it was refused.
    const checksum::CheckedFileReader checked(std::make_unique<checksum::CheckSumFileStream>(source),
                                              checkSumData, status,
                                              progress::ProgressRange(0.0, CHECKED_PROGRESS / 100.0), false);
}

// Clears all three versions first, so that a failed request leaves 0 and not the value from before
// an update. Each request has its own catch, so that one failure does not stop the next. The
// software version must come first because it decides whether the other two can be asked for.
void FrontDevice::getFrontDeviceInfo()
{
    m_Logger.entry("getFrontDeviceInfo");
    m_SoftwareVersion = 0;
    m_HardwareVersion = 0;
    m_BootloaderVersion = 0;
    try
    {
        m_SoftwareVersion = getSoftwareVersion();
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "Can't read software version from front device with : " << error.what();
    }
    // A software version that could not be read is 0 and takes this branch too. A silent
    // controller is therefore treated as an old one: it gets the board's hardware version and
    // keeps 0 as its boot loader version.
    if (m_SoftwareVersion < Commands::FIRST_SPLIT_SOFTWARE)
    {
        // An old controller cannot tell its hardware: it is the board's.
        m_HardwareVersion = static_cast<uint8_t>(m_BoardVersion());
    }
    else
    {
        try
        {
            m_HardwareVersion = getHardwareVersion();
        }
        catch (const std::exception& error)
        {
            m_Logger << 5 << "Can't read hardware version from front device with : " << error.what();
        }
        try
        {
            m_BootloaderVersion = static_cast<uint16_t>(getBootloaderVersion());
        }
        catch (const std::exception& error)
        {
            m_Logger << 5 << "Can't read bootloader version from front device with : " << error.what();
        }
    }
    m_Logger << 1 << "getFrontDeviceInfo - exit with (HW " << static_cast<unsigned>(m_HardwareVersion.load())
             << " BOLO " << m_BootloaderVersion.load() << " SW " << m_SoftwareVersion.load() << ")";
}

// The two bytes are binary coded decimal, so they are printed in hex and read back as a decimal
// number: 0x02 0x15 becomes "0215" and then 215, meaning 2.15. A digit above 9 ends the number
// early, so 0x1A 0x05 gives 1. A reply that is too short or has another first byte throws, while a
// NO_VERSION byte gives 0.
uint32_t FrontDevice::softwareVersionOf(const std::vector<uint8_t>& reply)
{
    if (reply.size() < 3 || reply[0] != Commands::SOFTWARE_VERSION_REPLY)
    {
        throw std::runtime_error("Illegal software version response from front controller.");
    }
    if (reply[1] == Commands::NO_VERSION || reply[2] == Commands::NO_VERSION)
    {
        return 0;
    }
    char text[8];
    std::snprintf(text, sizeof(text), "%02x%02x", reply[1], reply[2]);
    return static_cast<uint16_t>(parseNumber(text));
}

// Unlike the software version, these bytes are plain binary and are printed in decimal: 1 and 5
// become "0105" and then 105. Two bytes give at most six digits, which fit the buffer with the
// closing zero.
uint32_t FrontDevice::bootloaderVersionOf(const std::vector<uint8_t>& reply)
{
    if (reply.size() < 3 || reply[0] != Commands::BOOTLOADER_VERSION_REPLY)
    {
        throw std::runtime_error("Illegal bootloader version response from front controller.");
    }
    if (reply[1] == Commands::NO_VERSION || reply[2] == Commands::NO_VERSION)
    {
        return 0;
    }
    char text[8];
    std::snprintf(text, sizeof(text), "%02u%02u", reply[1], reply[2]);
    return static_cast<uint16_t>(parseNumber(text));
}

// Moves the reported number into the upper half of the byte: 0x02 becomes 0x82. A value that
// already has the top bit set gives 0, the same as an unknown version.
uint8_t FrontDevice::hardwareVersionOf(const std::vector<uint8_t>& reply)
{
    if (reply.size() < 2 || reply[0] != Commands::HARDWARE_VERSION_REPLY)
    {
        throw std::runtime_error("Illegal hardware version response from front controller.");
    }
    return reply[1] < 0x80 ? static_cast<uint8_t>(reply[1] + 0x80) : 0;
}

uint32_t FrontDevice::getSoftwareVersion()
{
    const uint32_t version = softwareVersionOf(
        sendMessageAndWaitForSuccess({Commands::SOFTWARE_VERSION}, {Commands::SOFTWARE_VERSION_REPLY}));
    m_Logger << 1 << "getSoftwareVersion - exit with (" << version << ")";
    return version;
}

uint8_t FrontDevice::getHardwareVersion()
{
    const uint8_t version = hardwareVersionOf(
        sendMessageAndWaitForSuccess({Commands::HARDWARE_VERSION}, {Commands::HARDWARE_VERSION_REPLY}));
    m_Logger << 1 << "getHardwareVersion - exit with (" << static_cast<unsigned>(version) << ")";
    return version;
}

uint32_t FrontDevice::getBootloaderVersion()
{
    const uint32_t version = bootloaderVersionOf(
        sendMessageAndWaitForSuccess({Commands::BOOTLOADER_VERSION}, {Commands::BOOTLOADER_VERSION_REPLY}));
    m_Logger << 1 << "getBootloaderVersion - exit with (" << version << ")";
    return version;
}

// The software version is tested before the name, so the same destination can be valid on one
// controller and refused on another: "0" selects the boot loader at 215 but throws at 150. A
// version of 0, also left by a failed request, allows only the legacy application.
FrontDevice::Area FrontDevice::selectUpdateArea(const std::string& destination)
{
    if (m_SoftwareVersion < Commands::FIRST_SPLIT_SOFTWARE)
    {
        if (destination == IDefaultDownloadDevice::defaultApplication)
        {
            return {KIND_LEGACY_APPLICATION, Commands::LEGACY_APPLICATION_START,
                    Commands::LEGACY_APPLICATION_END};
        }
    }
    else if (destination == IDefaultDownloadDevice::defaultApplication || destination == DEFAULT_DESTINATION)
    {
        m_Logger << 1 << "FrontDevice::flash application (sw > 2.00)";
        return {KIND_APPLICATION, Commands::APPLICATION_START, Commands::APPLICATION_END};
    }
    else if (namesBootloader(destination))
    {
        m_Logger << 1 << "FrontDevice::flash bootloader (sw > 2.00)";
        return {KIND_BOOTLOADER, Commands::BOOTLOADER_START, Commands::BOOTLOADER_END};
    }
    throw std::runtime_error("unsupported operation: front flash for destination " + destination);
}

// Builds the whole memory image first and then copies the area out of it, so records outside the
// area are parsed but not flashed. The size is checked here as well because the method is public
// and can be called without flash.
std::vector<uint8_t> FrontDevice::readInputData(const std::vector<uint8_t>& text, uint32_t start,
                                                uint32_t end)
{
    if (text.size() > MAX_FILE_SIZE)
    {
        throw std::runtime_error(TOO_LONG);
    }
    if (text.empty())
    {
        throw std::runtime_error("input file length is 0 Byte");
    }
    const std::vector<uint8_t> image = utils::SRecordImage::fromS1Records(text);
    // Both tests are needed before the iterators are formed: the first keeps the range from
    // running backwards, the second keeps it inside the image. An area with start equal to end
    // gives an empty result.
    if (start > end || end > image.size())
    {
        throw std::invalid_argument("readInputData: area outside the controller's memory");
    }
    return std::vector<uint8_t>(image.begin() + start, image.begin() + end);
}

// Offsets count from 0 within the update area, not from the area's address in the image. The low
// byte is sent as 0, which requires PAGE_SIZE to be a multiple of 256. Each page must be
// acknowledged before the next one is sent.
void FrontDevice::eraseFlash(progress::IDownloadStatusTracker& status, uint32_t size)
{
    for (uint32_t offset = 0; offset < size; offset += Commands::PAGE_SIZE)
    {
        sendMessageToFront({Commands::ERASE_PAGE, high(offset), 0x00});
        status.updateProgress(offset * 10.0 / size);
    }
}

// Progress moves only for blocks that were really sent. Halfway through the data it stands at 30,
// from 0.5 * 40 + 10.
void FrontDevice::writeFlash(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& data,
                             bool skipFirst)
{
    const auto size = static_cast<uint32_t>(data.size());
    for (uint32_t offset = skipFirst ? Commands::BLOCK_SIZE : 0; offset < size;
         offset += Commands::BLOCK_SIZE)
    {
        if (writeBlock(data, offset))
        {
            status.updateProgress(offset * 40.0 / size + 10.0);
        }
    }
}

// Needs a full block from offset on, so the area size must be a multiple of BLOCK_SIZE. A block of
// nothing but 0xFF is not sent and gives false: this relies on the erase before it having left
// 0xFF there, which testFlash then checks.
bool FrontDevice::writeBlock(const std::vector<uint8_t>& data, uint32_t offset)
{
    const auto first = data.begin() + offset;
    const auto last = first + Commands::BLOCK_SIZE;
    if (std::all_of(first, last, [](uint8_t byte) { return byte == 0xFF; }))
    {
        return false;
    }
    // Sized once and filled in place: growing a three-byte frame by the block makes GCC's
    // release build warn about the copy it inlines.
    std::vector<uint8_t> frame(WRITE_HEADER_SIZE + Commands::BLOCK_SIZE);
    frame[0] = Commands::WRITE_BLOCK;
    frame[1] = high(offset);
    frame[2] = low(offset);
    std::copy(first, last, frame.begin() + WRITE_HEADER_SIZE);
    sendMessageToFront(frame);
    return true;
}

// Must skip the same first block as writeFlash, because the application's first block is still
// erased at this point and would not match. Blocks that writeFlash left out as all 0xFF are read
// back as well. Halfway through, progress stands at 75.
void FrontDevice::testFlash(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& data,
                            bool skipFirst)
{
    const auto size = static_cast<uint32_t>(data.size());
    for (uint32_t offset = skipFirst ? Commands::BLOCK_SIZE : 0; offset < size;
         offset += Commands::BLOCK_SIZE)
    {
        testBlock(data, offset);
        status.updateProgress(offset * 50.0 / size + 50.0);
    }
}

// Passes the whole block as the expected data, of which the link compares the first 8 bytes with
// the reply.
void FrontDevice::testBlock(const std::vector<uint8_t>& data, uint32_t offset)
{
    sendMessageAndTest(
        {Commands::READ_BLOCK, high(offset), low(offset)},
        std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + Commands::BLOCK_SIZE));
}

void FrontDevice::markUpdateAsValid(uint8_t flag)
{
    m_Logger << 1 << "markUpdateAsValid - entry parm: " << static_cast<unsigned>(flag) << ")";
    sendMessageToFront({Commands::MARK_AREA, flag});
    m_Logger << 1 << "markUpdateAsValid - exit with (" << static_cast<unsigned>(flag) << ")";
}

// Writes the block that was held back and tests it at once. On failure one page at offset 0 is
// erased, which also sets progress back to 0, and the first error is thrown on. If that erase
// fails too, its error is the one the caller sees.
void FrontDevice::writeFirstBlock(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& data)
{
    try
    {
        writeBlock(data, 0);
        testBlock(data, 0);
    }
    catch (const std::exception&)
    {
        // A half-written first block must not leave the application marked valid.
        eraseFlash(status, Commands::PAGE_SIZE);
        throw;
    }
}

// The reply itself is not used: returning without an exception means that the controller reported
// the copy as done.
void FrontDevice::copyFlash()
{
    sendMessageAndWaitForSuccess({Commands::COPY_FLASH}, {Commands::COPIED, Commands::COPIED_OK});
}

// Takes two requests where copyFlash takes one. The first is only acknowledged; the second brings
// the report that the copy is done, so their order must stay.
void FrontDevice::copyBoot()
{
    sendMessageAndWaitForSuccess({Commands::COPY_BOOT},
                                 {Commands::ACK, Commands::COPY_BOOT, Commands::ACK_OK});
    sendMessageAndWaitForSuccess({Commands::COPY_BOOT_FINISH}, {Commands::COPIED, Commands::COPIED_OK});
}

// Sent once, without waiting for a reply. The update is already complete here, so an error is
// logged and not passed on.
void FrontDevice::setDisplayOn()
{
    try
    {
        m_Link.send(CoControllerFrames::frameOf({Commands::DISPLAY, Commands::DISPLAY_ON}));
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "Switch Display on after Front software download failed with " << error.what();
    }
}

// An empty reply means that no matching frame came in time, and only that leads to another try. An
// exception from the link, such as a refused second request, leaves the loop at once. The caller's
// pattern must not be one that an empty reply would satisfy.
std::vector<uint8_t> FrontDevice::sendMessageAndWaitForSuccess(const std::vector<uint8_t>& frame,
                                                               const std::vector<uint8_t>& pattern)
{
    for (int attempt = 1; attempt <= MAX_TRIES; ++attempt)
    {
        std::vector<uint8_t> reply =
            m_Link.sendAndWaitForSuccess(CoControllerFrames::frameOf(frame), pattern);
        if (!reply.empty())
        {
            return reply;
        }
        m_Logger << 4 << attempt << ". try of FrontDevice::sendMessageAndWaitForSuccess fails!";
    }
    throw std::runtime_error("error in FrontDevice send and wait for success ");
}

// Waits for the acknowledgement that repeats the frame's first byte. When an acknowledgement is
// lost the same frame goes out again, so the controller may get a command sent this way more than
// once.
void FrontDevice::sendMessageToFront(const std::vector<uint8_t>& frame)
{
    for (int attempt = 1; attempt <= MAX_TRIES; ++attempt)
    {
        if (m_Link.sendAndWaitForReplay(CoControllerFrames::frameOf(frame)))
        {
            return;
        }
        m_Logger << 4 << attempt << ". try of FrontDevice::sendMessageToFront fails!";
    }
    throw std::runtime_error("no replay from front controller");
}

// A wrong block and a missing reply look the same here, since the link drops frames that do not
// match. Another try only repeats the read and never writes the block again, so a block that stays
// wrong ends in the exception.
void FrontDevice::sendMessageAndTest(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& data)
{
    for (int attempt = 1; attempt <= MAX_TRIES; ++attempt)
    {
        if (m_Link.sendAndTestReplay(CoControllerFrames::frameOf(frame), data))
        {
            return;
        }
        m_Logger << 4 << attempt << ". try of FrontDevice::sendMessageAndTest fails!";
    }
    throw std::runtime_error("error on read test");
}

} // namespace orv::velmora::system::swdownload::device
