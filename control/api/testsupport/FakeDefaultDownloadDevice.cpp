/*
 * Implements download devices that act out scripted results for tests. The task methods turn their
 * arguments into a call text and meet in runTask, which logs the call, takes the next outcome for
 * the source, and then blocks, throws or goes through the blocks and updates the installed
 * version. Tests set scripts and answers from one thread while tasks may run on another, so the
 * shared fields are guarded by one mutex and latched tasks wait on its condition variable.
 * Installed versions are read and written as a whole set, in a file or in memory. The external
 * variant adds a bus kind and reports the same versions.
 */
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"

#include "control/api/ZuruPopupError.h"
#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "foundation/FailPoints.h"
#include "foundation/FileFactory.h"
#include "platform/common/time/Clock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace orv::velmora::system::swdownload::device::test
{

using orv::common::time::Clock;

// With a time of 0 the unsigned clock value is never below it, so a new object answers the set
// state at once.
FakeReadiness::FakeReadiness() : m_State(0), m_NotReadyUntil(0), m_Queries(0) {}

void FakeReadiness::setDeviceState(int state)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_State = state;
}

// The value is a point on the monotonic clock, not a duration; callers add the current time
// themselves.
void FakeReadiness::setNotReadyUntil(uint64_t monotonicMillis)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_NotReadyUntil = monotonicMillis;
}

void FakeReadiness::setStateError(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_StateError = text;
}

int FakeReadiness::query()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Counted before the possible throw, so a failing question counts too.
    ++m_Queries;
    if (!m_StateError.empty())
    {
        throw std::runtime_error(m_StateError);
    }
    // The comparison is strict: with a limit of 5000 the answer is 1 at 4999 and the set state at
    // 5000.
    return Clock::getMonotonicMillis() < m_NotReadyUntil ? 1 : m_State;
}

std::size_t FakeReadiness::getQueries() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Queries;
}

// -1 in both retry fields selects the base bodies; see defaultDownloadRetryCode and
// allowedDownloadRetryCodeMask.
FakeDefaultDownloadDevice::FakeDefaultDownloadDevice(const std::string& name, const std::string& versionsFile)
    : IDefaultDownloadDevice(name), m_VersionsFile(versionsFile), m_HwVersion(1), m_ClaimsExternal(false),
      m_DefaultRetryCode(-1), m_AllowedMask(-1), m_Latched(0), m_LatchGeneration(0)
{
}

void FakeDefaultDownloadDevice::script(const std::string& source, const std::vector<Outcome>& outcomes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces whatever is left of an earlier script for this source; an empty list makes its
    // tasks succeed again.
    m_Script[source].assign(outcomes.begin(), outcomes.end());
}

void FakeDefaultDownloadDevice::setDownloadType(const std::string& module, int type)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DownloadTypes[module] = type;
}

void FakeDefaultDownloadDevice::setHwVersion(uint32_t version)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_HwVersion = version;
}

void FakeDefaultDownloadDevice::setClaimsExternal(bool external)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ClaimsExternal = external;
}

// Any negative code brings the base body back, while 0 is a fixed answer.
void FakeDefaultDownloadDevice::setDefaultRetryCode(int code)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DefaultRetryCode = code;
}

void FakeDefaultDownloadDevice::setAllowedRetryCodeMask(int mask)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_AllowedMask = mask;
}

void FakeDefaultDownloadDevice::setInstalledVersion(const std::string& module, uint32_t moduleType,
                                                    uint32_t version)
{
    // Held over reading, changing and writing, since the whole set is rewritten and a change made
    // in between would be lost.
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::map<std::string, Installed> installed = readInstalled();
    installed[module] = Installed{moduleType, 0, version};
    writeInstalled(installed);
}

// Only noted here; runTask applies it when a task for the module succeeds. The entry stays, so
// later successes set the same version again.
void FakeDefaultDownloadDevice::setVersionAfterUpdate(const std::string& module, uint32_t version)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_VersionsAfterUpdate[module] = version;
}

// Returns false when the real time runs out first. Tasks leave the count once they wake, so ask
// before calling releaseLatch.
bool FakeDefaultDownloadDevice::waitForLatched(std::size_t count, uint32_t realTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_LatchChanged.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                   [this, count] { return m_Latched >= count; });
}

// Frees the tasks blocked now and no later ones: a task that latched at generation 0 goes on when
// it becomes 1, but one that latches afterwards starts from 1 and needs another release.
void FakeDefaultDownloadDevice::releaseLatch()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_LatchGeneration;
    m_LatchChanged.notify_all();
}

std::vector<std::string> FakeDefaultDownloadDevice::getCalls() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Calls;
}

// Takes m_Mutex itself, which is not recursive, so it must not be called with the lock held.
void FakeDefaultDownloadDevice::record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.push_back(call);
}

int FakeDefaultDownloadDevice::getDeviceState()
{
    // FakeReadiness has its own mutex, so m_Mutex is not needed here.
    return m_Readiness.query();
}

uint32_t FakeDefaultDownloadDevice::getDeviceHwVersion()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_HwVersion;
}

std::vector<module::ModuleIdentifier> FakeDefaultDownloadDevice::getCurrentSwVersions()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<module::ModuleIdentifier> modules;
    // The map yields the modules sorted by name, whatever order they were set in.
    for (const auto& [name, installed] : readInstalled())
    {
        modules.emplace_back(name, getDeviceIdentifier(), installed.m_HardwareIndex, installed.m_Version,
                             installed.m_Type);
    }
    return modules;
}

bool FakeDefaultDownloadDevice::isExternalDevice()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ClaimsExternal;
}

// The checksum data is not looked at, here or in the other tasks; a checksum failure has to be
// scripted as an outcome.
void FakeDefaultDownloadDevice::flash(const std::string& source, const std::string& destination,
                                      const checksum::CheckSumData&, progress::IDownloadStatusTracker& status)
{
    runTask("flash " + source + " " + destination, source, status);
}

void FakeDefaultDownloadDevice::runScript(const std::string& source, const std::string& destination,
                                          const checksum::CheckSumData&, int timeout,
                                          progress::IDownloadStatusTracker& status)
{
    // The timeout only shows up in the call text; it does not limit how long the task may block.
    runTask("runScript " + source + " " + destination + " " + std::to_string(timeout), source, status);
}

void FakeDefaultDownloadDevice::fileCopy(const std::string& source, const std::string& destination,
                                         const checksum::CheckSumData&,
                                         progress::IDownloadStatusTracker& status)
{
    runTask("fileCopy " + source + " " + destination, source, status);
}

void FakeDefaultDownloadDevice::dirCopy(const std::string& source, const std::string& destination,
                                        const checksum::CheckSumData&,
                                        progress::IDownloadStatusTracker& status)
{
    runTask("dirCopy " + source + " " + destination, source, status);
}

void FakeDefaultDownloadDevice::fileDelete(const std::string& source, const std::string& destination,
                                           progress::IDownloadStatusTracker& status)
{
    runTask("fileDelete " + source + " " + destination, source, status);
}

void FakeDefaultDownloadDevice::dirDelete(const std::string& source, const std::string& destination,
                                          progress::IDownloadStatusTracker& status)
{
    runTask("dirDelete " + source + " " + destination, source, status);
}

int FakeDefaultDownloadDevice::getDownloadType(const module::ModuleIdentifier& module,
                                               const std::string& destination)
{
    {
        // The inner scope gives the lock back before the base body runs, so a base body calling a
        // locking override could not deadlock. The two retry methods do the same.
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = m_DownloadTypes.find(module.getModuleName());
        if (found != m_DownloadTypes.end())
        {
            return found->second;
        }
    }
    return IDefaultDownloadDevice::getDownloadType(module, destination);
}

int FakeDefaultDownloadDevice::defaultDownloadRetryCode(int retryCount)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_DefaultRetryCode >= 0)
        {
            return m_DefaultRetryCode;
        }
    }
    return IDefaultDownloadDevice::defaultDownloadRetryCode(retryCount);
}

int FakeDefaultDownloadDevice::allowedDownloadRetryCodeMask()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_AllowedMask >= 0)
        {
            return m_AllowedMask;
        }
    }
    return IDefaultDownloadDevice::allowedDownloadRetryCodeMask();
}

void FakeDefaultDownloadDevice::setDeviceOption(bool option)
{
    // Logged before the base class takes the option, and without holding the lock across both
    // steps.
    record(std::string("setDeviceOption ") + (option ? "1" : "0"));
    IDefaultDownloadDevice::setDeviceOption(option);
}

// Plays one task. The call is logged before anything can fail, so getCalls also shows tasks that
// threw or are still latched. A throwing outcome leaves before the blocks, the progress report and
// the version change.
void FakeDefaultDownloadDevice::runTask(const std::string& call, const std::string& source,
                                        progress::IDownloadStatusTracker& status)
{
    Outcome outcome = Outcome::succeed();
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call);
        // An unknown source gets an empty queue here, which leaves the outcome at success.
        std::deque<Outcome>& queue = m_Script[source];
        if (!queue.empty())
        {
            outcome = queue.front();
            queue.pop_front();
        }
        if (outcome.m_Kind == LATCH)
        {
            // Read under the lock, so a release cannot slip in between this and the wait. The wait
            // gives m_Mutex up while blocked, and other calls can go on; comparing generations
            // also ignores the wake-ups meant for waitForLatched.
            const uint64_t generation = m_LatchGeneration;
            ++m_Latched;
            // waitForLatched sleeps on the same condition variable and has to see the new count.
            m_LatchChanged.notify_all();
            m_LatchChanged.wait(lock, [this, generation] { return m_LatchGeneration != generation; });
            --m_Latched;
        }
    }
    // Called after the lock is given up, because countFlash takes it itself. It comes before the
    // throws, so failing tasks are counted too, and a latched one only after its release.
    countFlash(status.getModuleName());
    switch (outcome.m_Kind)
    {
    case RUNTIME_ERROR:
        throw std::runtime_error(outcome.m_Text);
    case POPUP_ERROR:
        throw progress::popup::ZuruPopupError(outcome.m_Text, outcome.m_PopupType, outcome.m_Code);
    case ABORT:
        throw progress::ZuruAbortedException();
    case FOREIGN:
        // An int passes by handlers for std::exception, so only a catch-all or a handler for int
        // stops it.
        throw 42;
    case SUCCEED:
    case LATCH:
        break;
    }
    // The device takes the data in blocks; a reset may come between any two.
    for (int block = 0; block < BLOCKS; ++block)
    {
        KARVEX_FAILPOINT("device.block");
    }
    // Progress jumps straight to 100; no value is reported between the blocks.
    status.updateProgress(100.0);

    // The scope is named "<device>::<module>", a boot loader with " (Bootloader)" after it.
    std::string module = status.getModuleName();
    // For example "cpuplus::ifs (Bootloader)" loses the 9 characters up to and including "::" and
    // then its suffix, leaving "ifs". A scope without "::" keeps its start.
    const std::string::size_type separator = module.find("::");
    if (separator != std::string::npos)
    {
        module.erase(0, separator + 2);
    }
    const std::string::size_type suffix = module.find(" (Bootloader)");
    if (suffix != std::string::npos)
    {
        module.erase(suffix);
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto version = m_VersionsAfterUpdate.find(module);
    if (version != m_VersionsAfterUpdate.end())
    {
        std::map<std::string, Installed> installed = readInstalled();
        // A module not installed before gets a new entry with type and hardware index 0; a known
        // one keeps both.
        installed[module].m_Version = version->second;
        writeInstalled(installed);
    }
}

// The caller must hold m_Mutex, as this does not lock. A file that does not exist yet gives an
// empty map, and reading stops at the first entry that does not parse.
std::map<std::string, FakeDefaultDownloadDevice::Installed> FakeDefaultDownloadDevice::readInstalled() const
{
    if (m_VersionsFile.empty())
    {
        return m_InstalledInMemory;
    }
    std::map<std::string, Installed> installed;
    std::ifstream file(m_VersionsFile);
    std::string name;
    uint32_t type = 0;
    // Read as unsigned, because extraction into a uint8_t would take one character: "2" would
    // become 50.
    unsigned hardwareIndex = 0;
    uint32_t version = 0;
    // Fields are split at white space, so a module name must not contain any. If a name occurs
    // twice, the last entry counts.
    while (file >> name >> type >> hardwareIndex >> version)
    {
        installed[name] = Installed{type, static_cast<uint8_t>(hardwareIndex), version};
    }
    return installed;
}

// Replaces the whole set, so callers pass all modules and not just the changed one. The caller
// must hold m_Mutex.
void FakeDefaultDownloadDevice::writeInstalled(const std::map<std::string, Installed>& installed)
{
    if (m_VersionsFile.empty())
    {
        m_InstalledInMemory = installed;
        return;
    }
    std::filesystem::create_directories(std::filesystem::path(m_VersionsFile).parent_path());
    // As a device keeps its versions: a reset leaves the old or the new ones, never a part.
    orv::common::utils::FileFactory file(m_VersionsFile, std::ios::out | std::ios::trunc);
    for (const auto& [name, module] : installed)
    {
        // The cast prints the index as a number; a uint8_t would go out as a raw character and
        // could not be read back.
        file.getStream() << name << ' ' << module.m_Type << ' '
                         << static_cast<unsigned>(module.m_HardwareIndex) << ' ' << module.m_Version << '\n';
    }
    if (!file.close())
    {
        throw std::runtime_error("can't write " + m_VersionsFile);
    }
}

// An empty path turns the counting off.
void FakeDefaultDownloadDevice::setFlashCounterFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_FlashCounterFile = path;
}

// Writes the full scope as given by the tracker, for every kind of task, deletes included. Failing
// to write or sync the line throws out of runTask, so the task ends before its blocks.
void FakeDefaultDownloadDevice::countFlash(const std::string& module)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Copied under the lock so that the slow file work below runs without it.
        path = m_FlashCounterFile;
    }
    if (path.empty())
    {
        return;
    }
    // One line a started update, on the medium before the first block goes out.
    KARVEX_UNSYNCED_WRITE(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        throw std::runtime_error("can't open " + path);
    }
    const std::string line = module + "\n";
    // A short write counts as a failure. Both results are kept rather than thrown on at once, so
    // that the descriptor is closed first.
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced)
    {
        throw std::runtime_error("can't write " + path);
    }
    KARVEX_SYNCED_FILE(path);
    // Syncing the file does not secure its name in the folder, so a newly created file needs the
    // folder synced as well. Failure here is tolerated: nothing is thrown, only the folder is not
    // reported as synced.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0)
    {
        if (::fsync(folderFd) == 0)
        {
            KARVEX_SYNCED_FOLDER(folder);
        }
        ::close(folderFd);
    }
}

FakeExternalDefaultDownloadDevice::FakeExternalDefaultDownloadDevice(const std::string& name, int busKind,
                                                                     const std::string& versionsFile)
    : FakeDefaultDownloadDevice(name, versionsFile), m_BusKind(busKind)
{
    // The base constructor starts with false, so the claim is set once it has run.
    setClaimsExternal(true);
}

ExternalDeviceInfo FakeExternalDefaultDownloadDevice::getExternalDeviceInfo()
{
    // getCurrentSwVersions locks for itself, so no lock may be held here.
    return ExternalDeviceInfo(getDeviceIdentifier(), static_cast<uint32_t>(m_BusKind),
                              getCurrentSwVersions());
}

} // namespace orv::velmora::system::swdownload::device::test
