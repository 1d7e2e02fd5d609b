/*
 * Flashes one display over CAN and builds the record that describes it. flash() runs three stages:
 * requestDownload() brings the display into its boot loader, reads the page layout and clears the
 * application signature, transferData() writes the pages, and transferExit() sets the signature
 * and returns to the application. All traffic goes through m_Receiver, which reports commands and
 * writes by result code but throws CanswdlException for failed reads, so both kinds of failure are
 * handled here. Retries are nested: single commands repeat inside a stage, and flash() repeats
 * whole stages.
 */
#include "devices/can/AbtCanDevice.h"

#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ProgressRange.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/api/CanswdlException.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckedPayload.h"

#include <algorithm>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device::abt
{

using orv::velmora::system::swdownload::definitions::CanswdlException;

namespace
{
constexpr const char* MODULE_NAME = "DUV";
constexpr uint32_t MODULE_TYPE_BOOTLOADER = 1;
constexpr uint32_t MODULE_TYPE_APPLICATION = 2;
constexpr uint8_t DISPLAY_ON = 1;
constexpr uint32_t DISPLAY_ON_TIMEOUT_MS = 5000;
constexpr int DISPLAY_ON_ATTEMPTS = 16;
constexpr uint32_t APP_MODE_TIMEOUT_MS = 5000;
constexpr int APP_MODE_ATTEMPTS = 16;
constexpr int STEP_ATTEMPTS = 3;
// The receiver's command methods return this code after a time-out, which tells a silent display
// from one that refused. The mode switches repeat on silence alone.
constexpr uint8_t NO_ANSWER = CanswdlException::TIMEOUT;
// The file check's share of the module's progress: up to 0.1 %.
const progress::ProgressRange CHECK_RANGE(0.0, 0.001);

// Digits give 0 to 9 and letters 1 to 26 in either case, so 'A' and '1' both give 1. Other
// characters count as 0 instead of failing.
uint8_t valueOf(char c)
{
    if (c >= '0' && c <= '9')
    {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'Z')
    {
        return static_cast<uint8_t>(c - 'A' + 1);
    }
    if (c >= 'a' && c <= 'z')
    {
        return static_cast<uint8_t>(c - 'a' + 1);
    }
    return 0;
}

// Runs step up to attempts times; every failure but the last is logged with line and
// started again.
template <typename F>
auto retried(orv::common::logging::Logger& logger, int attempts, const char* line, F step)
{
    // The loop has no end condition: it is left by the step's return or by the throw, so no value
    // has to be made up after it. With attempts at 3, the first two failures are logged and the
    // third reaches the caller.
    for (int attempt = 1;; ++attempt)
    {
        try
        {
            return step();
        }
        catch (const std::exception& e)
        {
            if (attempt >= attempts)
            {
                // The bare throw keeps the exception's own type and error code for the caller.
                throw;
            }
            logger << 4 << line << e.what();
        }
    }
}
} // namespace

AbtCanDevice::AbtCanDevice(const ExternalDeviceInfo& deviceInfo, const ReceiverPtr& receiver)
    : IDefaultDownloadDevice(deviceInfo.getIdentifier().toString()), m_Logger("orv.system.zuru.device.abt"),
      m_pReceiver(receiver), m_Receiver(receiver.get()), m_DeviceInfo(deviceInfo)
{
    // The methods call through m_Receiver without testing it, so an empty receiver has to stop the
    // construction.
    if (m_Receiver == nullptr)
    {
        throw std::runtime_error("no receiver pointer given");
    }
}

AbtCanDevice::~AbtCanDevice() = default;

uint8_t AbtCanDevice::hardwareVersionNumber(char c0, char c1)
{
    // "12" gives 12, "A3" gives 10 * 1 + 3 = 13. The cast keeps the low byte: "ZZ" would be 286
    // and comes out as 30.
    return static_cast<uint8_t>(10 * valueOf(c0) + valueOf(c1));
}

// Each attempt reads the variant and both versions anew, so a record is not put together from two
// passes. Just a CanswdlException earns the second attempt, and an error in that one goes to the
// caller.
ExternalDeviceInfo AbtCanDevice::getDeviceInfo(AbtCanEventReceiver& receiver)
{
    orv::common::logging::Logger logger("orv.system.zuru.device");
    logger << 1 << "AbtCanDevice::getDeviceInfo()";
    const auto attempt = [&]
    {
        const auto variant = receiver.readHwVariant();
        // The first four characters name the variant, the rest is the hardware version. An answer
        // of "1234" followed by "07" gives the name "DU1234" and the hardware number 7.
        const std::string hwVariant(variant.begin(), variant.begin() + 4);
        const std::string hwVersion(variant.begin() + 4, variant.end());
        logger << 2 << "ABT Can Hardwarevariant: " << hwVariant << "ABT Can Hardwareversion: " << hwVersion;
        const uint8_t hwNumber = hardwareVersionNumber(hwVersion[0], hwVersion[1]);
        const std::string name = "DU" + hwVariant;
        const AbtSoftwareVersion app = receiver.readAppVersion();
        const AbtSoftwareVersion bolo = receiver.readBoloVersion();
        logger << 2 << "ABT Can Hardwareversion number: " << static_cast<unsigned>(hwNumber)
               << " ABT Can Hardwarename: " << name << " ABT Can Softwareversion: " << app.number
               << " ABT Can Long Softwareversion: " << app.text;
        const DeviceIdentifier identifier(name);
        // Both modules share the identifier and hardware number and differ in version and type.
        // The application comes first, and getDeviceHwVersion() looks at the first module.
        return ExternalDeviceInfo(
            identifier, BUS_KIND_CAN_DISPLAY,
            {module::ModuleIdentifier(MODULE_NAME, identifier, hwNumber, app.number, MODULE_TYPE_APPLICATION),
             module::ModuleIdentifier(MODULE_NAME, identifier, hwNumber, bolo.number,
                                      MODULE_TYPE_BOOTLOADER)});
    };
    try
    {
        return attempt();
    }
    catch (const CanswdlException& e)
    {
        logger << 4 << "AbtCanDevice: get device info failed with " << e.getCode();
        logger << 4 << "AbtCanDevice::getDeviceInfo() second attempt!";
    }
    return attempt();
}

uint32_t AbtCanDevice::getDeviceHwVersion()
{
    const auto& modules = m_DeviceInfo.getModules();
    // Answered from the stored record without asking the display; a record without modules gives
    // 0.
    return modules.empty() ? 0 : modules.front().getHardwareIndex();
}

std::vector<module::ModuleIdentifier> AbtCanDevice::getCurrentSwVersions()
{
    return m_DeviceInfo.getModules();
}

// The unnamed second parameter, the destination, plays no part: the page information read from the
// display decides where the image goes.
void AbtCanDevice::flash(const std::string& source, const std::string&,
                         const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status)
{
    // The image is read once, exactly its record's size, and checked before the display is
    // touched, whatever the check type but skip: the pages, their read-back and a repeated
    // transfer all come from these bytes, never from the medium again.
    const std::vector<uint8_t> image =
        utils::readCheckedPayload(source, checkSumData, MAX_IMAGE_SIZE, "input file is too long");
    status.updateProgress(CHECK_RANGE.map(100.0));
    // A repeat starts again with the switch into the boot loader, not with the call that failed.
    // After the third failure the exception leaves flash() before a page is written.
    const AbtPageInformation pages =
        retried(m_Logger, STEP_ATTEMPTS,
                "AbtCanDevice::requestDownload failed with: ", [&] { return requestDownload(); });
    const bool readBack = checkSumData.isCheckWrittenData();
    // Both ways out of the transfer, after success and after an error, use this step, and each use
    // has its own three attempts.
    const auto exit = [&]
    {
        return retried(m_Logger, STEP_ATTEMPTS,
                       "AbtCanDevice::transferExit failed with: ", [&] { return transferExit(); });
    };
    try
    {
        // The second attempt writes from the first page again, with the same image and page
        // layout. requestDownload() is not repeated, so the display has to be in its boot loader
        // still.
        for (int attempt = 1;; ++attempt)
        {
            try
            {
                transferData(status, image, pages, readBack);
                break;
            }
            catch (const std::exception& e)
            {
                m_Logger << 4 << "AbtCanDevice::transferData failed with: " << e.what();
                if (attempt == 2)
                {
                    throw;
                }
            }
        }
    }
    catch (const std::runtime_error&)
    {
        // Back into the application as far as the display lets it; the transfer's error counts.
        try
        {
            exit();
        }
        catch (const std::exception&)
        {
        }
        throw;
    }
    const uint32_t version = exit();
    m_Logger << 3 << "ABT firmware " << version << " was flashed successfully.";
}

AbtPageInformation AbtCanDevice::requestDownload()
{
    m_Logger << 1 << "AbtCanDevice::requestDownload()";
    switchToBoloMode();
    m_Logger << 3 << "Abt Bolo version:" << readBoloVersion();
    // The layout is read before the signature is cleared: a display that cannot report its pages
    // fails this run with its signature untouched.
    const AbtPageInformation pages = readPageInformation();
    m_Logger << 2 << "ABT page count: " << pages.pageCount << " ABT page size: " << pages.pageSize
             << " ABT first page: " << pages.firstPage << " ABT last page: " << pages.lastPage;
    clearAplicationSignature();
    return pages;
}

void AbtCanDevice::switchToBoloMode()
{
    m_Logger << 1 << "AbtCanDevice::switchToBoloMode()";
    uint8_t result = m_Receiver->enterBoloMode();
    // Only silence is worth a second try; a refusal goes straight to the check below.
    if (result == NO_ANSWER)
    {
        result = m_Receiver->enterBoloMode();
    }
    // Codes 0 and 1 both pass, because the mode test at the end of this method decides whether the
    // switch took place.
    if (result > 1)
    {
        m_Logger << 4 << "AbtCanDevice: enter bolo mode failed with " << static_cast<unsigned>(result);
        throw CanswdlException(result);
    }
    result = m_Receiver->setDisplayState(DISPLAY_ON, DISPLAY_ON_TIMEOUT_MS);
    // The call above was attempt 1, so counting starts at 2. With 16 attempts of 5000 ms each, a
    // silent display can hold the caller for about 80 seconds; any other code ends the loop at
    // once.
    for (int attempt = 2; result == NO_ANSWER && attempt <= DISPLAY_ON_ATTEMPTS; ++attempt)
    {
        m_Logger << 1 << "AbtCanDevice: set display on " << attempt << "th attempt!";
        result = m_Receiver->setDisplayState(DISPLAY_ON, DISPLAY_ON_TIMEOUT_MS);
    }
    if (result != 0)
    {
        m_Logger << 4 << "AbtCanDevice: set display on failed with " << static_cast<unsigned>(result);
        throw CanswdlException(result);
    }
    bool bolo = false;
    try
    {
        // A time-out of 0 selects the receiver's default.
        bolo = m_Receiver->testForBoloMode(0);
    }
    catch (const CanswdlException& e)
    {
        if (e.getCode() != CanswdlException::TIMEOUT)
        {
            throw;
        }
        // Reached after a time-out alone. A second one is not caught here and ends the switch.
        bolo = m_Receiver->testForBoloMode(0);
    }
    if (!bolo)
    {
        m_Logger << 4 << "AbtCanDevice: no bolo mode after set!"
                 << "0";
        throw CanswdlException(CanswdlException::ERROR_RESPONSE);
    }
}

void AbtCanDevice::switchToAppMode()
{
    m_Logger << 1 << "AbtCanDevice::switchToAppMode()";
    uint8_t result = m_Receiver->exitBoloMode();
    if (result == NO_ANSWER)
    {
        result = m_Receiver->exitBoloMode();
    }
    // As on the way in, code 1 passes too and the mode test below decides.
    if (result > 1)
    {
        m_Logger << 4 << "AbtCanDevice: exit bolo mode failed with " << static_cast<unsigned>(result);
        throw CanswdlException(result);
    }
    // Time-outs are waited out for up to 16 tests of 5000 ms, about 80 seconds; the sixteenth
    // time-out and other errors are thrown.
    for (int attempt = 1;; ++attempt)
    {
        m_Logger << 2 << "AbtCanDevice: test Bolo mode " << attempt;
        bool bolo = false;
        try
        {
            bolo = m_Receiver->testForBoloMode(APP_MODE_TIMEOUT_MS);
        }
        catch (const CanswdlException& e)
        {
            if (e.getCode() == CanswdlException::TIMEOUT && attempt < APP_MODE_ATTEMPTS)
            {
                continue;
            }
            m_Logger << 4 << "AbtCanDevice: test for app mode failed with " << e.getCode();
            throw;
        }
        // An answer that still reports the boot loader is not waited out. It throws at once, and a
        // new try comes from the repeat of transferExit() in flash().
        if (!bolo)
        {
            return;
        }
        m_Logger << 4 << "AbtCanDevice: no app mode after set!" << static_cast<unsigned>(result);
        throw CanswdlException(CanswdlException::ERROR_RESPONSE);
    }
}

uint32_t AbtCanDevice::readBoloVersion()
{
    m_Logger << 1 << "AbtCanDevice::readBoloVersion()";
    return m_Receiver->readBoloVersion().number;
}

uint32_t AbtCanDevice::readApplicationVersion()
{
    m_Logger << 1 << "AbtCanDevice::readApplicationVersion()";
    return m_Receiver->readAppVersion().number;
}

AbtPageInformation AbtCanDevice::readPageInformation()
{
    m_Logger << 1 << "AbtCanDevice::readPageInformation()";
    // An answer that cannot be read earns a second try just as silence does, unlike in the mode
    // switches. The second failure goes to the caller.
    try
    {
        return m_Receiver->readPageInfo();
    }
    catch (const CanswdlException&)
    {
        return m_Receiver->readPageInfo();
    }
}

void AbtCanDevice::clearAplicationSignature()
{
    m_Logger << 1 << "AbtCanDevice::clearAplicationSignature()";
    uint8_t result = m_Receiver->clearApplicationSignature();
    // Silence and refusal are both repeated once; the code of the second try is the one thrown.
    if (result != 0)
    {
        result = m_Receiver->clearApplicationSignature();
    }
    if (result != 0)
    {
        m_Logger << 4 << "AbtCanDevice: clear application signature failed with "
                 << static_cast<unsigned>(result);
        throw CanswdlException(result);
    }
}

void AbtCanDevice::setAplicationSignature()
{
    m_Logger << 1 << "AbtCanDevice::setAplicationSignature()";
    uint8_t result = m_Receiver->setApplicationSignature();
    // The same rule as for clearing: one repeat for whatever failure code, then an exception with
    // the later code.
    if (result != 0)
    {
        result = m_Receiver->setApplicationSignature();
    }
    if (result != 0)
    {
        m_Logger << 4 << "AbtCanDevice: set application signature failed with "
                 << static_cast<unsigned>(result);
        throw CanswdlException(result);
    }
}

void AbtCanDevice::transferData(progress::IDownloadStatusTracker& status, const std::vector<uint8_t>& image,
                                const AbtPageInformation& pages, bool readBack)
{
    m_Logger << 1 << "AbtCanDevice::transferData()";
    // The smaller of display capacity and image size wins. With 16 pages of 256 bytes and an image
    // of 1000 bytes, min(4096, 1000) gives 1000, sent as chunks of 256, 256, 256 and 232. A page
    // size of 0 makes the amount 0, so the loop cannot stall on empty chunks.
    const uint64_t amount =
        std::min<uint64_t>(static_cast<uint64_t>(pages.pageSize) * pages.pageCount, image.size());
    // Sized to a whole page because writePage() is handed a full page each time, even when the
    // last chunk is shorter.
    std::vector<uint8_t> buffer(pages.pageSize, 0);
    uint16_t page = pages.firstPage;
    for (uint64_t offset = 0; offset < amount;)
    {
        if (status.isAborted())
        {
            return;
        }
        const auto chunk = static_cast<size_t>(std::min<uint64_t>(amount - offset, pages.pageSize));
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), chunk, buffer.begin());
        uint8_t result = m_Receiver->writePage(page, buffer);
        // A page is sent twice at most; the second failure ends this transfer, and flash() decides
        // whether to start over.
        if (result != 0)
        {
            result = m_Receiver->writePage(page, buffer);
        }
        if (result != 0)
        {
            m_Logger << 4 << "AbtCanDevice: write page failed with " << static_cast<unsigned>(result);
            throw CanswdlException(result);
        }
        // A read that fails is repeated once, but differing data is not: it throws, and the page
        // is rewritten only if flash() starts the transfer again from the first page.
        if (readBack)
        {
            std::vector<uint8_t> data;
            try
            {
                data = m_Receiver->readPage(0, page, static_cast<uint16_t>(chunk));
            }
            catch (const CanswdlException&)
            {
                data = m_Receiver->readPage(0, page, static_cast<uint16_t>(chunk));
            }
            // Only the chunk was asked for: a short last page compares its own bytes.
            if (data.size() != chunk || !std::equal(data.begin(), data.end(), buffer.begin()))
            {
                m_Logger << 4 << "AbtCanDevice: read back different data after write"
                         << "0";
                throw CanswdlException(CanswdlException::ERROR_RESPONSE);
            }
        }
        offset += chunk;
        page = static_cast<uint16_t>(page + 1);
        // Measured against the amount sent, not the image size, so the last page always gives 100.
        // In the example of 1000 bytes the steps are 25.6, 51.2, 76.8 and 100.
        status.updateProgress(static_cast<double>(offset) * 100.0 / static_cast<double>(amount));
    }
}

uint32_t AbtCanDevice::transferExit()
{
    m_Logger << 1 << "AbtCanDevice::transferExit()";
    // The signature is set before the boot loader is left, and the version is read only after the
    // mode test has confirmed the application. A repeat by flash() runs all three steps again.
    setAplicationSignature();
    switchToAppMode();
    const uint32_t version = readApplicationVersion();
    m_Logger << 2 << "Application version: " << version;
    return version;
}

} // namespace orv::velmora::system::swdownload::device::abt
