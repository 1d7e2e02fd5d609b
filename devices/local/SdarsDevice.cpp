/*
 * Updates the SDARS tuner by unpacking an archive, choosing firmware files by version and asking
 * the radio service over the bus to flash each one. Requests leave through send(); answers come
 * back through pushUpdateMessage() into m_Queue, where either a version query or a running flash
 * takes them out. flash() holds the device mutex from start to end and drives the steps in order:
 * clear the folder, unpack, find, filter, flash file by file, clear again. The firmware version is
 * kept in m_FirmwareModule and is asked for again as long as it is missing or 0.
 */
#include "devices/local/SdarsDevice.h"

#include "bus/ICommunicationClient.h"
#include "control/api/DeviceCodes.h"
#include "control/api/progress/DefaultStatusTracker.h"
#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "devices/local/ConsoleProgressTracker.h"
#include "devices/local/LocalDevice.h"
#include "files/LinkFreePath.h"
#include "files/PathUtils.h"
#include "platform/common/errors/TimeoutException.h"
#include "platform/common/system/MutexGuard.h"
#include "platform/common/system/Thread.h"
#include "platform/common/time/Clock.h"
#include "platform/common/utils/FileUtils.h"
#include "state/ZuruAlive.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

namespace orv::velmora::system::swdownload::device
{

using orv::common::system::MutexGuard;
using orv::common::time::Clock;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
using orv::radio::core::common::sdars::update::UpdateResult;

const std::string SdarsDevice::FIRMWARE_BASE_DIR = "/orv/var/swdownload/sdars";
const std::string SdarsDevice::FIRMWARE_MODULE = "sdarsfirmware";

namespace
{
const char* const LOGGER_NAME = "orv.system.zuru.device.sdars";
const char* const LOCAL_DEVICE_NAME = "cpu_or_cpuplus";
// Reported as the tuner's hardware version and also written into the firmware module, so both
// agree.
const uint8_t HARDWARE_INDEX = 1;
// Pause between two version queries in waitForReady.
const uint32_t READY_POLL_MS = 100;

// Being noreturn, it lets versionOfFileName go on after its checks with positions known to be
// valid.
[[noreturn]] void malformed(const std::string& path)
{
    throw std::runtime_error("malformed firmware file name: " + path);
}
} // namespace

// No firmware module exists yet, so the first version question goes out to the radio service.
SdarsDevice::SdarsDevice(const std::string& name, orv::communication::ICommunicationClient* pClient)
    : IDefaultDownloadDevice(name), m_Queue(), m_Logger(LOGGER_NAME),
      m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_Mutex(), m_DeviceState(DeviceState::ready), m_FirmwareModule(), m_UpdateState(0)
{
}

SdarsDevice::~SdarsDevice() = default;

int SdarsDevice::getDeviceState()
{
    MutexGuard guard(m_Mutex);
    return m_DeviceState;
}

uint32_t SdarsDevice::getDeviceHwVersion()
{
    return HARDWARE_INDEX;
}

std::vector<module::ModuleIdentifier> SdarsDevice::getCurrentSwVersions()
{
    bool known = false;
    {
        // The lock covers just this look at the stored version and is released before the first
        // wait.
        MutexGuard guard(m_Mutex);
        known = m_FirmwareModule && m_FirmwareModule->getVersion() != 0;
    }
    // The waits run without the device mutex; within an update the update's thread holds it.
    for (int attempt = 0; !known && attempt < RETRIES; ++attempt)
    {
        // Each attempt sends a new request and takes one message. A message of another kind is
        // dropped and uses the attempt up, just as a timeout does.
        send(OrvEventPtr(new OrvEvent(SdarsUpdateEvents::ORVEVENT_SDARS_UPDATE_GET_VERSION)));
        try
        {
            const SdarsUpdateMessage message = m_Queue.pop(VERSION_WAIT_MS);
            if (message.m_Kind == KIND_VERSION)
            {
                MutexGuard guard(m_Mutex);
                m_Logger << 3 << "got sdarsfirmware version " << message.m_Value;
                // Takes the mutex a second time in the same thread, which works only because it is
                // re-entrant. An answer of 0 ends this query too, but the next call asks again,
                // since 0 counts as unknown.
                setFirmwareVersion(message.m_Value);
                known = true;
            }
        }
        catch (const orv::common::errors::TimeoutException& e)
        {
            m_Logger << 4 << "Could not retrieve version information for SDARS chip in time: " << e.what();
        }
    }
    MutexGuard guard(m_Mutex);
    std::vector<module::ModuleIdentifier> result;
    if (m_FirmwareModule)
    {
        result.push_back(*m_FirmwareModule);
    }
    return result;
}

bool SdarsDevice::isExternalDevice()
{
    return false;
}

bool SdarsDevice::waitForReady(unsigned int seconds)
{
    // Has the same condition as the start of getCurrentSwVersions, so a version of 0 keeps the
    // wait going.
    const auto known = [this]
    {
        MutexGuard guard(m_Mutex);
        return m_FirmwareModule && m_FirmwareModule->getVersion() != 0;
    };
    if (known())
    {
        return true;
    }
    const Clock::Deadline deadline =
        seconds == 0 ? Clock::NO_DEADLINE : Clock::deadlineAfter(static_cast<uint32_t>(seconds) * 1000u);
    for (;;)
    {
        // The version is checked before the clock, so an answer that arrives during the last query
        // still gives true after the deadline has passed.
        getCurrentSwVersions();
        if (known())
        {
            return true;
        }
        const uint64_t now = Clock::getMonotonicMillis();
        if (now >= deadline)
        {
            return false;
        }
        // Never sleeps past the deadline: with 40 ms left the pause is 40 ms, not 100.
        Clock::sleepMillis(static_cast<uint32_t>(std::min<uint64_t>(READY_POLL_MS, deadline - now)));
    }
}

// Takes no device mutex on purpose: flash() holds it for the whole update, so a push that waited
// for it would keep from the update the very messages it waits for.
void SdarsDevice::pushUpdateMessage(const SdarsUpdateMessage& message)
{
    m_Queue.push(message);
}

// The first version creates the module with its fixed name, hardware index and type; later ones
// change only the version in it.
void SdarsDevice::setFirmwareVersion(unsigned int version)
{
    MutexGuard guard(m_Mutex);
    if (m_FirmwareModule)
    {
        m_FirmwareModule->setVersion(version);
        return;
    }
    m_FirmwareModule.emplace(FIRMWARE_MODULE, getDeviceIdentifier(), HARDWARE_INDEX, version,
                             module::MODULE_TYPE_APPLICATION);
}

// Reverses the packing of versionOfFileName: 659460 gives 10, 16 and 4, so "10.16.4". The first
// part is not masked and may exceed 255.
std::string SdarsDevice::versionText(uint32_t version)
{
    return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
           std::to_string(version & 0xFF);
}

// Takes the text between the first "_v" and the last ".bin" and packs up to three numbers from it:
// "fw_v10.16.4.bin" gives 10, 16, 4 and so 659460. Missing numbers count as 0, so "fw_v10.16.bin"
// gives 10.16.0, which is 659456, and "fw_v.bin" gives 0. The search covers the whole path, so a
// "_v" in a folder name would be found first.
uint32_t SdarsDevice::versionOfFileName(const std::string& path)
{
    const size_t begin = path.find("_v");
    const size_t end = path.rfind(".bin");
    // begin + 2 equal to end is allowed and means an empty version text.
    if (begin == std::string::npos || end == std::string::npos || begin + 2 > end)
    {
        malformed(path);
    }
    const std::string text = path.substr(begin + 2, end - begin - 2);
    std::vector<uint32_t> numbers;
    size_t position = 0;
    for (;;)
    {
        // A number is one or more decimal digits that fit 32 bits; anything else ends the list.
        uint64_t value = 0;
        // The limit is tested before each further digit, so value stays below about 43 billion and
        // cannot overflow its 64 bits.
        size_t digits = 0;
        while (position + digits < text.size() && text[position + digits] >= '0' &&
               text[position + digits] <= '9' && value <= std::numeric_limits<uint32_t>::max())
        {
            value = value * 10 + static_cast<uint64_t>(text[position + digits] - '0');
            ++digits;
        }
        // Also the normal way out: after the last number position lies one past the text, so no
        // digit is found. Two separators in a row end the list as well, so "10..4" reads as
        // 10.0.0.
        if (digits == 0 || value > std::numeric_limits<uint32_t>::max())
        {
            break;
        }
        numbers.push_back(static_cast<uint32_t>(value));
        // Only a fourth readable number is an error; a trailing word is ignored, so "10.16.4_eu"
        // still gives 10.16.4.
        if (numbers.size() > 3)
        {
            malformed(path);
        }
        position += digits + 1; // the separator, whatever it is
    }
    numbers.resize(3, 0);
    uint32_t version = 0;
    for (uint32_t number : numbers)
    {
        version = (version << 8) | number; // numbers above 255 overlap the next field
    }
    return version;
}

// With the tuner at 10.16.4, files 10.17.0, 10.16.2 and 10.16.4 leave 10.17.0 alone. With the
// tuner at 10.18.0 none is newer, and again 10.17.0 stays, as the last of the sorted list.
void SdarsDevice::filterFirmwareFiles(std::vector<std::string>& paths)
{
    std::vector<std::pair<uint32_t, std::string>> files;
    files.reserve(paths.size());
    for (const std::string& path : paths)
    {
        // Every name is parsed before anything is chosen, so one malformed name fails the whole
        // choice and no file is flashed.
        files.emplace_back(versionOfFileName(path), path);
    }
    // Files of equal version keep the order in which they were passed.
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> chosen;
    for (size_t k = 0; k < files.size(); ++k)
    {
        // No version of the tuner: the choice fails with the vector's out-of-range error.
        const uint32_t current = getCurrentSwVersions().at(0).getVersion();
        if (files[k].first > current || k + 1 == files.size())
        {
            chosen.push_back(files[k].second);
        }
    }
    paths = std::move(chosen);
}

// All failures share one text; the code itself does not appear in it.
std::string SdarsDevice::getUpdateErrorText(UpdateResult::e result)
{
    return result == UpdateResult::SUCCESS ? std::string()
                                           : std::string("Unknown Error during SDARS Update!");
}

void SdarsDevice::deleteFirmwareDir()
{
    if (orv::common::utils::isDirectory(FIRMWARE_BASE_DIR))
    {
        m_Logger << 3 << "deleting dir " << FIRMWARE_BASE_DIR;
        orv::common::utils::recursiveRmDir(FIRMWARE_BASE_DIR);
    }
}

std::vector<std::string> SdarsDevice::findFirmwareFiles()
{
    // Candidates are checked one by one: an entry that fails is logged and left out, while the
    // others stay.
    std::vector<std::string> found;
    if (!orv::common::utils::findFiles(FIRMWARE_BASE_DIR, "*.bin", found, false, false))
    {
        throw std::runtime_error("no firmware updates found");
    }
    // The radio service reads what the start event names: only plain files of the archive,
    // never through a link the archive made, and only inside the folder.
    std::vector<std::string> files;
    const std::string prefix = FIRMWARE_BASE_DIR + "/";
    for (const std::string& path : found)
    {
        // A path that does not start with the folder gets an empty name and is skipped below.
        const std::string name =
            path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : "";
        struct stat status
        {
        };
        // lstat looks at the entry itself and not at a link's target, so a link fails the S_ISREG
        // test even when it points to a plain file.
        if (name.empty() || !utils::staysInFolder(name) || ::lstat(path.c_str(), &status) != 0 ||
            !S_ISREG(status.st_mode))
        {
            m_Logger << 4 << "skipping firmware entry " << path << ": not a plain file of "
                     << FIRMWARE_BASE_DIR;
            continue;
        }
        files.push_back(prefix + name);
    }
    return files;
}

void SdarsDevice::flash(const std::string& source, const std::string& /*destination*/,
                        const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status)
{
    MutexGuard guard(m_Mutex);
    // Firmware files left from an earlier update would otherwise be found and flashed together
    // with the new ones.
    deleteFirmwareDir();
    try
    {
        m_Logger << 3 << "path to tar.gz file with SDARS firmware(s) is " << source;
        progress::ConsoleProgressTracker console;
        // Unpacking reports to a console tracker of its own; the caller's status moves only while
        // files are flashed.
        progress::DefaultStatusTracker unpacking(console, FIRMWARE_MODULE);
        LocalDevice local(LOCAL_DEVICE_NAME);
        // A plain tar is accepted as well; the flag tells fileExtract which of the two it gets.
        const bool gzip = utils::isTarGzFile(source);
        if (!gzip && !utils::isTarFile(source))
        {
            throw std::runtime_error("SDARS firmware is no tar archive: " + source);
        }
        // The archive unpacks below the unit's root, and nothing of it outside the firmware folder.
        local.fileExtract(source, "", checkSumData, unpacking, gzip, FIRMWARE_BASE_DIR);
        std::vector<std::string> files = findFirmwareFiles();
        filterFirmwareFiles(files);
        // Carried across all files by reference, so each file goes on from the percentage the one
        // before it reached.
        int progress = 0;
        for (size_t i = 0; i < files.size(); ++i)
        {
            flashFile(i, files.size(), files[i], progress, status);
        }
    }
    catch (const progress::ZuruAbortedException&)
    {
        // Clears the unpacked files before the abort goes on to the caller, as the next handler
        // does for errors.
        deleteFirmwareDir();
        throw;
    }
    catch (const std::runtime_error&)
    {
        deleteFirmwareDir();
        throw;
    }
    deleteFirmwareDir();
}

// Gives each file an equal share of the 100 percent, sends the start event and then follows the
// radio service's messages until a result comes, the user aborts or the service stays silent too
// long. A failed result throws std::runtime_error, while an abort and silence both throw
// ZuruAbortedException.
void SdarsDevice::flashFile(size_t index, size_t count, const std::string& path, int& progress,
                            progress::IDownloadStatusTracker& status)
{
    const bool last = index + 1 == count;
    // Whole-number shares: three files start at 0, 33 and 66.
    const int base = static_cast<int>(index * (100 / count));
    // Set before the start event, because the loop below runs only while the state is 1.
    m_UpdateState = 1;
    m_Logger << 3 << "path to SDARS firmware file is " << path;
    // The radio service reads the file itself, by its network path: a file unpacked from the
    // archive's checked bytes into the service's own folder, a plain file reached without a link.
    utils::LinkFreePath::checkMediumFile(path);
    send(OrvEventPtr(new SdarsStartEvent(SdarsUpdateEvents::ORVEVENT_SDARS_UPDATE_START,
                                         std::string(SdarsUpdateEvents::NETWORK_PREFIX) + path)));
    uint8_t retries = RETRIES;
    // Only timeouts in a row count down. Three waits of 8 seconds, so about 24 seconds of silence,
    // end the update.
    while (m_UpdateState == 1 && retries != 0)
    {
        utils::ZuruAlive::setAlive();
        // Checked once per round, so an abort may take effect only after a full message wait.
        if (status.isAborted())
        {
            throw progress::ZuruAbortedException();
        }
        SdarsUpdateMessage message{};
        try
        {
            message = m_Queue.pop(MESSAGE_WAIT_MS);
        }
        catch (const orv::common::errors::TimeoutException&)
        {
            m_Logger << 4 << "Update of SDARS device failed - Retry " << static_cast<unsigned>(retries);
            --retries;
            continue;
        }
        switch (message.m_Kind)
        {
        // Such messages do not change the progress, but they show that the service is alive and so
        // reset the retries.
        case KIND_DEVICE_STATE:
        case KIND_VERSION:
            break;
        case KIND_PROGRESS:
        {
            // Only the low 16 bits of the value are taken as the percentage.
            m_Logger << 1 << "flash"
                     << " - progress message received!";
            // A percentage above 100 from the radio service counts as 100.
            const int value = static_cast<int>(std::min<uint32_t>(message.m_Value & 0xFFFF, 100));
            progress = base + value / static_cast<int>(count);
            if (last)
            {
                // Rounding would stop short of the end: with three files the last one reaches 66 +
                // 33 = 99, so its 100 is set directly.
                progress = value == 100 ? 100 : progress;
            }
            else
            {
                // Holds back 4 percent for the steps after the result: the first of three files
                // shows 29 at its 100, and four steps bring it to 33, where the second starts. The
                // lower bound keeps early values from falling below the file's own start.
                progress = std::max(progress - 4, base);
            }
            status.updateProgress(static_cast<double>(progress));
            break;
        }
        case KIND_RESULT:
            m_Logger << 1 << "flash"
                     << " - finished update message received!";
            if (message.m_Value != 0)
            {
                m_Logger << 1 << "flash"
                         << " - update failed!";
                throw std::runtime_error(
                    getUpdateErrorText(static_cast<UpdateResult::e>(message.m_Value & 0xFF)));
            }
            m_Logger << 1 << "flash"
                     << " - update successful!";
            // Ends the loop once the steps below are done.
            m_UpdateState = 2;
            if (!last)
            {
                for (int step = 0; step < 4; ++step)
                {
                    orv::common::system::Thread::sleep(STEP_PAUSE_MS);
                    ++progress;
                    status.updateProgress(static_cast<double>(progress));
                }
            }
            break;
        default:
            m_Logger << 4 << "flash"
                     << " - Received unknown event message!";
            break;
        }
        // Reached after every received message, also one of an unknown kind; the timeout path
        // skips it with continue.
        retries = RETRIES;
    }
    // A file that succeeded gets here with the retries just reset, so this is true only after the
    // last timeout.
    if (retries == 0)
    {
        m_Logger << 5 << "flash"
                 << " - Retry limit reached!";
        throw progress::ZuruAbortedException();
    }
}

void SdarsDevice::send(OrvEventPtr event)
{
    m_pClient->send(event);
}

// This and the four empty operations below return normally and leave the status untouched, so a
// caller sees no failure.
void SdarsDevice::runScript(const std::string&, const std::string&, const checksum::CheckSumData&, int,
                            progress::IDownloadStatusTracker&)
{
}

void SdarsDevice::fileCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                           progress::IDownloadStatusTracker&)
{
}

void SdarsDevice::dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                          progress::IDownloadStatusTracker&)
{
}

void SdarsDevice::fileDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&) {}

void SdarsDevice::dirDelete(const std::string&, const std::string&, progress::IDownloadStatusTracker&) {}

int SdarsDevice::getDownloadType(const module::ModuleIdentifier&, const std::string&)
{
    // The same for every module and destination, as neither argument is looked at.
    return DownloadType::application;
}

int SdarsDevice::defaultDownloadRetryCode(int retryCount)
{
    return IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
}

int SdarsDevice::allowedDownloadRetryCodeMask()
{
    return IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
}

} // namespace orv::velmora::system::swdownload::device
