/*
 * Runs a service and the processes around it as one unit, and decides after each end of the
 * service whether to start it again. startStandIns comes first: it learns the bus address the
 * others connect to and starts the supervisor thread; startService then makes the first boot. The
 * supervisor loop, woken by m_Changed or a 20 ms tick, handles restart requests, an ended service
 * and the start of the MOST devices. bootService is the single way to a new start. Boots are
 * numbered from 1, and log offsets, memory peaks and ended processes are looked up by that number.
 * end stops the processes, and the destructor frees them once the supervisor is joined.
 */
#include "sim/unit/SimulatedUnit.h"

#include "foundation/TextUtils.h"
#include "metainfo/testsupport/TestFiles.h"
#include "platform/qnx/ChannelDirectory.h"
#include "sim/unit/PowerManagementStandIn.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace orv::sim::unit
{

using orv::velmora::system::swdownload::metainfo::test::TestFiles;

const char* const SimulatedUnit::UNIT_LOG = "/orv/sim/log/unit.log";

namespace
{
const int READY_TIMEOUT_MS = 30000;
const char* const GPIO_MAIN = "orv.velmora.main.gpio";
const char* const GPIO_CPU = "orv.velmora.cpu.gpio";
// The flash's write-protect input (active low) starts protected.
const char* const WRITE_PROTECT_PIN = "4=0";
const char* const MEDIUM = "3=/media/usb0";
// The lifecycle client's identity, as the unit's launcher gives it to the service.
const char* const SERVICE_ID = "ORV_MCP_CLIENT_SERVICE_ID=17";
const char* const SERVICE_ROOT = "ORV_MCP_CLIENT_SERVICE_ROOT=256";
const char* const SERVICE_LOG = "/orv/sim/log/service.log";
// Start-up registers the unit's own device right after the MOST manager subscribed: the MOST
// devices may describe themselves from then on, in time for the restore of an update, which
// waits for the devices of its plan.
const char* const MOST_MANAGER_UP = "Registering new download device cpuplus\n";

// Returns the bytes from "from" up to but not including "to", or fewer when the file ends sooner,
// so UINT64_MAX reads to the end. A range of 100 to 70000 takes two reads, 65536 and 4364 bytes. A
// file that cannot be opened gives an empty string, the same as an empty range.
std::string readRange(const std::string& path, uint64_t from, uint64_t to)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        return std::string();
    }
    file.seekg(static_cast<std::streamoff>(from));
    std::string text;
    char buffer[65536];
    while (from < to)
    {
        file.read(buffer, static_cast<std::streamsize>(std::min<uint64_t>(sizeof buffer, to - from)));
        // The last chunk is usually short and sets the stream's fail state, but its bytes still
        // count. The read after it gets 0 bytes, which ends the loop.
        const std::streamsize got = file.gcount();
        if (got <= 0)
        {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
        from += static_cast<uint64_t>(got);
    }
    return text;
}

// The unit's tmp: it lies in memory, so a reset empties it.
const char* const UNIT_TMP = "/tmp";

// Every mount point this process sees; empty when they cannot be read.
std::vector<std::string> mountPoints()
{
    std::vector<std::string> points;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string device;
        std::string root;
        std::string point;
        // The mount point is the fifth field of a mountinfo line. The kernel writes blanks in it
        // as octal escapes, a space as \040, so splitting at blanks is sound and the escapes are
        // undone afterwards.
        if (fields >> id >> parent >> device >> root >> point)
        {
            points.push_back(orv::velmora::system::swdownload::utils::unescapeOctal(point));
        }
    }
    return points;
}

// Empties the unit's tmp as a reset does, but for what outlives the service's boots here: the
// channel directory the stand-ins serve in (they stand for processes of their own), and any
// folder the unit's runner mounted there (a host's build tree), which is never descended into.
void emptyUnitTmp()
{
    std::vector<std::string> kept = mountPoints();
    if (kept.empty())
    {
        // Without the mount points nothing below is known to be the unit's own.
        return;
    }
    kept.push_back(orv::qnx::ChannelDirectory::getPath());
    // Collected first and removed after the loop, because deleting entries while a directory is
    // being iterated leaves it open what the iterator still returns.
    std::vector<std::filesystem::path> doomed;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(UNIT_TMP, error), end; !error && entry != end;
         entry.increment(error))
    {
        const std::string path = entry->path().string();
        // An entry stays if it is a kept path or a parent of one. With "/tmp/build/out" kept,
        // "/tmp/build" stays because the kept path begins with "/tmp/build/". The added slash
        // keeps "/tmp/bu" from matching, so that entry is removed.
        const bool holdsKept = std::any_of(kept.begin(), kept.end(),
                                           [&path](const std::string& keep)
                                           { return keep == path || keep.rfind(path + "/", 0) == 0; });
        if (!holdsKept)
        {
            doomed.push_back(entry->path());
        }
    }
    for (const std::filesystem::path& path : doomed)
    {
        std::filesystem::remove_all(path, error);
    }
}

// A service that keeps crashing as it starts is not booted for ever.
const int MAX_CRASH_BOOTS = 20;

// A signal a program gets from its own fault, not from someone ending it.
bool isCrashSignal(int signal)
{
    // The answer only changes the wording in the unit log: serviceEnded boots the service again
    // after any signal, within the same limits.
    return signal == SIGSEGV || signal == SIGABRT || signal == SIGBUS || signal == SIGFPE ||
           signal == SIGILL || signal == SIGSYS || signal == SIGTRAP;
}

// Pauses of a poll for something only a file tells: growing from 1 to 50 ms.
class Poll
{
public:
    explicit Poll(int realTimeoutMs)
        : m_Until(std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs))
    {
    }
    // Sleeps and returns true while time is left, so the caller gets one more look after each
    // pause. The deadline is tested before the sleep, so a wait can overrun by up to one pause,
    // and a timeout of 0 gives exactly one look.
    bool again()
    {
        if (std::chrono::steady_clock::now() >= m_Until)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_PauseMs));
        // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms.
        m_PauseMs = std::min(50, m_PauseMs * 2);
        return true;
    }

private:
    std::chrono::steady_clock::time_point m_Until;
    int m_PauseMs = 1;
};
} // namespace

// Only a reference to the setup is kept, so it must outlive the unit. The root check comes before
// anything is written, and the log folder must exist before the first line is logged.
SimulatedUnit::SimulatedUnit(const UnitSetup& setup, Options options)
    : m_Setup(setup), m_Options(std::move(options))
{
    UnitSetup::requireUnitRoot();
    TestFiles::makeFolders(UnitSetup::LOG_FOLDER);
}

SimulatedUnit::~SimulatedUnit()
{
    end();
    // The supervisor works on the process objects, so it has to be gone before they are freed. It
    // is joinable only if startStandIns got as far as starting it.
    if (m_Supervisor.joinable())
    {
        m_Supervisor.join();
    }
    m_pMostDevices.reset();
    m_pService.reset();
    // Freed one by one from the back, because clearing a vector does not promise an order and the
    // bus manager, started first, has to go last.
    while (!m_StandIns.empty())
    {
        m_StandIns.pop_back();
    }
}

void SimulatedUnit::end()
{
    std::vector<UnitProcess*> processes;
    std::vector<UnitProcess*> standIns;
    std::unique_ptr<PowerManagementStandIn> powerManagement;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Set under the same lock that takes the list of processes below: bootService either ran
        // before and its process is in the list, or it sees the flag and starts nothing.
        m_Stopping = true;
        m_Changed.notify_all();
        if (m_pService)
        {
            processes.push_back(m_pService.get());
        }
        if (m_pMostDevices)
        {
            processes.push_back(m_pMostDevices.get());
        }
        for (auto standIn = m_StandIns.rbegin(); standIn != m_StandIns.rend(); ++standIn)
        {
            standIns.push_back(standIn->get());
        }
    }
    // Only the destructor frees them, and it ends the unit first.
    for (UnitProcess* pProcess : processes)
    {
        pProcess->stop();
    }
    // The power management's bus client goes before the bus manager does.
    {
        std::lock_guard<std::mutex> lock(m_PowerManagementMutex);
        // Moved out under its own lock and destroyed after it, so no lock is held while the object
        // goes and a second call of end finds null.
        powerManagement = std::move(m_pPowerManagement);
    }
    powerManagement.reset();
    for (UnitProcess* pProcess : standIns)
    {
        pProcess->stop();
    }
}

void SimulatedUnit::setBootEnvironment(int boot, const std::string& variable)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Read by bootService when the numbered boot starts, so an entry for a boot already begun has
    // no effect. Several entries for one boot are all passed on.
    m_Options.m_BootEnvironment.emplace_back(boot, variable);
}

std::string SimulatedUnit::program(const std::string& relativePath) const
{
    return m_Options.m_BuildDir + "/" + relativePath;
}

std::vector<std::string> SimulatedUnit::extraArguments(const std::string& name) const
{
    std::vector<std::string> arguments;
    // A name may appear more than once; its argument lists are joined in the order given.
    for (const auto& entry : m_Options.m_ExtraArguments)
    {
        if (entry.first == name)
        {
            arguments.insert(arguments.end(), entry.second.begin(), entry.second.end());
        }
    }
    return arguments;
}

void SimulatedUnit::start(const std::string& name, const std::string& programPath,
                          std::vector<std::string> arguments, const std::string& readyText,
                          const std::vector<std::string>& environment)
{
    for (const std::string& without : m_Options.m_Without)
    {
        if (without == name)
        {
            log(name + " left out");
            return;
        }
    }
    // Extra arguments go after the fixed ones.
    const std::vector<std::string> extra = extraArguments(name);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto started = std::make_unique<UnitProcess>(
        name, programPath, arguments, std::string(UnitSetup::LOG_FOLDER) + "/" + name + ".log", environment);
    // Stays valid when the pointer moves into m_StandIns, since only the pointer moves and not the
    // process object.
    UnitProcess& process = *started;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Stored before m_Stopping is looked at, so a process started while the unit ends is owned
        // by the list either way: end finds it there and stops it, or the throw leaves it for the
        // destructor.
        m_StandIns.push_back(std::move(started));
        if (m_Stopping)
        {
            throw std::runtime_error("the unit is ending");
        }
    }
    if (!process.waitForLine(readyText, READY_TIMEOUT_MS))
    {
        throw std::runtime_error("the stand-in " + name + " did not come up (see " + UnitSetup::LOG_FOLDER +
                                 "/" + name + ".log)");
    }
    log(name + " up, pid " + std::to_string(process.getPid()));
}

void SimulatedUnit::startStandIns()
{
    // Started first because most of the others take its address as an argument. Port 0 lets the
    // system choose a free port, so units can run side by side without sharing a fixed one.
    start("busmgr", program("sim/busmgr/karvex-busmgr"), {"--port", "0"}, "karvex-busmgr ready:");
    UnitProcess& manager = *getStandIn("busmgr");
    const std::string ready = manager.getLine(*manager.waitForLine("karvex-busmgr ready:", 0));
    m_BusUrl = "tcp://127.0.0.1:" + ready.substr(ready.rfind(':') + 1);

    start("persmaster", program("sim/persmaster/karvex-persmaster"),
          {"--root", "/", "--initial", UnitSetup::PERSISTENCE_INITIAL}, "karvex-persmaster ready:");
    const uint32_t variant = m_Setup.getOptions().m_BoardVariant;
    // The third value is the lowest bit of the board variant: variant 5 gives "1=5" and "2=1",
    // variant 4 gives "1=4" and "2=0".
    start("gpio-main", program("sim/gpio/karvex-gpiosrv"),
          {"--name", GPIO_MAIN, "0=" + std::to_string(m_Setup.getOptions().m_BoardVersion),
           "1=" + std::to_string(variant), "2=" + std::to_string(variant & 1)},
          "karvex-gpiosrv ready:");
    start("gpio-cpu", program("sim/gpio/karvex-gpiosrv"), {"--name", GPIO_CPU, WRITE_PROTECT_PIN},
          "karvex-gpiosrv ready:");
    std::vector<std::string> logArguments{m_BusUrl, "--log", SERVICE_LOG};
    for (const std::string& description : m_Options.m_LogConfiguration)
    {
        logArguments.insert(logArguments.end(), {"--config", description});
    }
    start("logsrv", program("sim/logsrv/karvex-logsrv"), logArguments, "karvex-logsrv ready");
    start("trustedsvc", program("sim/trustedsvc/karvex-trustedsvc"),
          {m_BusUrl, "--key", UnitSetup::SECCOM_KEY, "--fprk", UnitSetup::FPRK_PEM, "--bprk",
           UnitSetup::BPRK_PEM},
          "karvex-trustedsvc ready");
    start("agent", program("sim/agent/karvex-agent"),
          {"--bus", m_BusUrl, "--root", "/", "--module",
           std::string(UnitSetup::AGENT_DEVICE) + ":application:1:2", UnitSetup::AGENT_DEVICE},
          "karvex-agent ready:");
    start("mediasvc", program("sim/mediasvc/karvex-mediasvc"), {m_BusUrl, MEDIUM}, "karvex-mediasvc ready:");
    start("powerc", program("sim/powerc/karvex-powerc"), {m_BusUrl}, "karvex-powerc ready");
    // Exactly one of the two is started, chosen by the front feature.
    if (m_Setup.hasFeature(UnitSetup::FEATURE_FRONT))
    {
        start("cocontroller", program("sim/cocontroller/karvex-cocontroller"), {m_BusUrl},
              "karvex-cocontroller ready");
    }
    else
    {
        start("display", program("sim/display/karvex-display"), {m_BusUrl}, "karvex-display ready");
    }
    if (m_Setup.hasFeature(UnitSetup::FEATURE_SDARS))
    {
        start("radio", program("sim/radio/karvex-radio"), {m_BusUrl}, "karvex-radio ready");
    }
    if (m_Setup.hasFeature(UnitSetup::FEATURE_BLUETOOTH))
    {
        start("wireless", program("sim/wireless/karvex-wireless"), {}, "karvex-wireless ready:");
    }

    {
        // Built before the lock is taken, since its callbacks may already run and need m_Mutex. A
        // restart request arriving before the supervisor exists just waits in m_PendingRestarts.
        auto powerManagement = std::make_unique<PowerManagementStandIn>(
            m_BusUrl, [this](const std::string& request) { log("power management: " + request); },
            [this](uint32_t eventId) { powerDown(eventId); });
        std::lock_guard<std::mutex> lock(m_PowerManagementMutex);
        m_pPowerManagement = std::move(powerManagement);
    }
    log("power management up");
    m_Supervisor = std::thread(&SimulatedUnit::supervise, this);
}

UnitProcess* SimulatedUnit::getStandIn(const std::string& name)
{
    for (const auto& process : m_StandIns)
    {
        if (process->getName() == name)
        {
            return process.get();
        }
    }
    return nullptr;
}

void SimulatedUnit::startService()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    bootService();
}

// Called with m_Mutex held.
void SimulatedUnit::bootService()
{
    // The one guard against a boot after end: startService, powerLoss and the supervisor all come
    // through here.
    if (m_Stopping)
    {
        return;
    }
    // Every boot is a reset of the unit's processor: what a service before left mounted
    // writable or in tmp is gone.
    UnitSetup::mountPartitions();
    emptyUnitTmp();
    // A boot by hand (a power loss) after the service was down brings it back.
    m_ServiceDown.clear();
    ++m_Boots;
    // Taken before the process starts, so its first record already belongs to this boot. One
    // offset is pushed per boot, which keeps entry boot - 1 the start of that boot's records.
    m_BootLogOffsets.push_back(serviceLogSize());
    if (m_Setup.hasFeature(UnitSetup::FEATURE_MOST))
    {
        m_MostPendingBoot = m_Boots;
    }
    const std::string logPath =
        std::string(UnitSetup::LOG_FOLDER) + "/karvex-" + std::to_string(m_Boots) + ".log";
    std::vector<std::string> environment{SERVICE_ID, SERVICE_ROOT};
    for (const auto& entry : m_Options.m_BootEnvironment)
    {
        if (entry.first == m_Boots)
        {
            environment.push_back(entry.second);
        }
    }
    // powerLoss, supervise and serviceEnded move the previous process into m_EndedServices before
    // they call this. Assigning over it would destroy it and shift the boots that
    // waitForServiceLine finds by index.
    m_pService = std::make_unique<UnitProcess>("karvex", UnitSetup::KARVEX_PATH, std::vector<std::string>{},
                                               logPath, environment);
    const std::string line =
        "boot " + std::to_string(m_Boots) + ": karvex started, pid " + std::to_string(m_pService->getPid());
    // Written directly instead of through log, which would take m_Mutex a second time.
    std::ofstream(UNIT_LOG, std::ios::app) << line << std::endl;
    if (m_Options.m_OnUnitLine)
    {
        // The callback runs with m_Mutex held, here and wherever else it is called, so it must not
        // call a method of this object that takes the lock.
        m_Options.m_OnUnitLine(line);
    }
    m_Changed.notify_all();
}

void SimulatedUnit::stopService()
{
    std::unique_ptr<UnitProcess> service;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Taken out of m_pService before it is stopped, so the supervisor does not see its end and
        // boot it again as if it had been killed from outside.
        service = std::move(m_pService);
    }
    if (service)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Has to come before the stop, because the memory figures in /proc are gone once the
            // process has ended.
            notePeakRss(*service);
        }
        const int code = service->stop();
        log(describeStop(code));
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Recorded here too, so waitForServiceEnd also returns after a stop.
        m_LastExitCode = code;
        m_EndedServices.push_back(std::move(service));
        m_Changed.notify_all();
    }
}

void SimulatedUnit::powerLoss()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_pService)
    {
        m_pService->signal(SIGKILL);
        // The old process must be gone before bootService remounts the partitions and empties tmp
        // under it.
        m_pService->wait(60000);
        std::ofstream(UNIT_LOG, std::ios::app)
            << "power loss in boot " << m_Boots << ": karvex killed with SIGKILL" << std::endl;
        m_EndedServices.push_back(std::move(m_pService));
    }
    bootService();
}

void SimulatedUnit::powerDown(uint32_t eventId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Only queued: the kill, the wait and the new boot are the supervisor's work, so the power
    // management's callback returns at once.
    m_PendingRestarts.push_back(eventId);
    m_Changed.notify_all();
}

void SimulatedUnit::supervise()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stopping)
    {
        // Looked at before the service's own end, so a service that asked for a restart and then
        // ended still counts as powered down, not as crashed.
        if (!m_PendingRestarts.empty())
        {
            const uint32_t request = m_PendingRestarts.front();
            // All waiting requests are answered by one power-down, and the first one names it in
            // the log. Left in the queue, the others would kill the next boot too. With no service
            // running they are dropped.
            m_PendingRestarts.clear();
            if (m_pService)
            {
                notePeakRss(*m_pService);
                // The power goes: the service gets no chance to do anything more.
                m_pService->signal(SIGKILL);
                m_pService->wait(60000);
                ++m_PowerDowns;
                std::ofstream(UNIT_LOG, std::ios::app)
                    << "power-down " << m_PowerDowns << " at the "
                    << PowerManagementStandIn::describe(request) << " request of boot " << m_Boots
                    << ": karvex killed with SIGKILL" << std::endl;
                if (m_Options.m_OnUnitLine)
                {
                    m_Options.m_OnUnitLine("power-down " + std::to_string(m_PowerDowns));
                }
                m_EndedServices.push_back(std::move(m_pService));
                // With m_LastBoot at 2, a request in boot 1 leads to boot 2, while one in boot 2
                // still kills the service but leaves it down with exit code 137 (128 + 9).
                if (m_Options.m_LastBoot == 0 || m_Boots < m_Options.m_LastBoot)
                {
                    bootService();
                }
                else
                {
                    m_ServiceDown = "start " + std::to_string(m_Boots) +
                                    " of the service was powered down and not booted again, exit code " +
                                    std::to_string(128 + SIGKILL);
                }
                m_Changed.notify_all();
            }
            continue;
        }
        if (m_pService && m_pService->hasEnded())
        {
            serviceEnded();
            continue;
        }
        // Only the part of the log since the current boot began is searched, so the line of an
        // earlier boot does not start the devices too soon. Clearing the pending boot makes this
        // happen once per boot.
        if (m_MostPendingBoot != 0 && m_MostPendingBoot == m_Boots && m_pService &&
            readRange(SERVICE_LOG, m_BootLogOffsets.back(), UINT64_MAX).find(MOST_MANAGER_UP) !=
                std::string::npos)
        {
            m_MostPendingBoot = 0;
            startMostDevices();
            continue;
        }
        // Nothing tells of a child's end but its wait status: look again shortly.
        m_Changed.wait_for(lock, std::chrono::milliseconds(20));
    }
}

// Called by the supervisor with m_Mutex held, once the service has ended without a power-down.
void SimulatedUnit::serviceEnded()
{
    // The result may be used without a check because the supervisor calls this only after hasEnded
    // returned true.
    const int code = *m_pService->wait(0);
    // Codes above 128 stand for a signal: 139 is signal 11, SIGSEGV, while 1 is an ordinary exit
    // and gives 0 here.
    const int signal = code > 128 ? code - 128 : 0;
    std::string line = "boot " + std::to_string(m_Boots) + ": ";
    if (signal == 0)
    {
        // The service chose to end: booting it again would only repeat that.
        line += "karvex ended by itself, exit code " + std::to_string(code);
    }
    else
    {
        line += std::string(isCrashSignal(signal) ? "karvex crashed: signal "
                                                  : "karvex killed from outside: signal ") +
                std::to_string(signal);
    }
    // m_CrashBoots is never reset, so the limit holds for the unit's whole life and not for
    // crashes in a row: 20 such boots are made, and the next crash leaves the service down.
    const bool again = signal != 0 && (m_Options.m_LastBoot == 0 || m_Boots < m_Options.m_LastBoot) &&
                       m_CrashBoots < MAX_CRASH_BOOTS;
    if (again)
    {
        line += "; booted again as after a power loss";
    }
    else if (signal != 0)
    {
        line += "; not booted again";
    }
    std::ofstream(UNIT_LOG, std::ios::app) << line << std::endl;
    if (m_Options.m_OnUnitLine)
    {
        m_Options.m_OnUnitLine(line);
    }
    m_LastExitCode = code;
    m_EndedServices.push_back(std::move(m_pService));
    if (again)
    {
        ++m_CrashBoots;
        bootService();
    }
    else
    {
        // Wakes waitForBoot and waitForServiceLine, which give up once this text is set. A start 3
        // that exits with 1 reads "start 3 of the service ended by itself, exit code 1".
        m_ServiceDown =
            "start " + std::to_string(m_Boots) + " of the service " +
            (signal == 0 ? "ended by itself"
                         : "ended by signal " + std::to_string(signal) + " and was not booted again") +
            ", exit code " + std::to_string(code);
    }
    m_Changed.notify_all();
}

UnitProcess* SimulatedUnit::getService()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pService.get();
}

int SimulatedUnit::getBootCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Boots;
}

int SimulatedUnit::getPowerDownCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_PowerDowns;
}

bool SimulatedUnit::waitForBoot(int count, int realTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                       [&] { return m_Boots >= count || !m_ServiceDown.empty(); });
    // Tested again because the wait also ends when the service is down for good or the time is up;
    // a count already reached gives true even then.
    return m_Boots >= count;
}

std::string SimulatedUnit::getServiceDown() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ServiceDown;
}

bool SimulatedUnit::waitForServiceLine(int boot, const std::string& text, int realTimeoutMs)
{
    Poll poll(realTimeoutMs);
    for (;;)
    {
        // Settled before the process output and the log are searched. Read after them, it could
        // turn true just behind a search that missed the last records, and the line would be
        // reported as absent.
        bool over = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Once a later boot has begun, or none will, this boot's records are all in: one more look.
            over = boot < m_Boots || !m_ServiceDown.empty();
            // The processes of ended boots are kept, in boot order.
            UnitProcess* pProcess = nullptr;
            // The running boot is still in m_pService; a finished one is at index boot - 1 of
            // m_EndedServices. A boot still to come has neither, and the loop keeps polling for
            // it.
            if (boot == m_Boots && m_pService)
            {
                pProcess = m_pService.get();
            }
            else if (boot >= 1 && static_cast<size_t>(boot) <= m_EndedServices.size())
            {
                pProcess = m_EndedServices[static_cast<size_t>(boot - 1)].get();
            }
            if (pProcess != nullptr && pProcess->waitForLine(text, 0))
            {
                return true;
            }
        }
        if (getServiceLog(boot).find(text) != std::string::npos)
        {
            return true;
        }
        if (over || !poll.again())
        {
            return false;
        }
    }
}

std::string SimulatedUnit::getServiceLog(int boot) const
{
    uint64_t from = 0;
    uint64_t to = UINT64_MAX;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (boot < 1 || static_cast<size_t>(boot) > m_BootLogOffsets.size())
        {
            return std::string();
        }
        // With offsets 0, 500 and 900, boot 2 reads 500 to 900 and boot 3 reads from 900 to the
        // end of the file. The lock covers only this lookup, not the reading.
        from = m_BootLogOffsets[static_cast<size_t>(boot - 1)];
        if (static_cast<size_t>(boot) < m_BootLogOffsets.size())
        {
            to = m_BootLogOffsets[static_cast<size_t>(boot)];
        }
    }
    return readRange(SERVICE_LOG, from, to);
}

// Called with m_Mutex held, while the service still runs.
void SimulatedUnit::notePeakRss(const UnitProcess& service)
{
    std::ifstream status("/proc/" + std::to_string(service.getPid()) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("VmHWM:", 0) == 0)
        {
            // Grows the list up to the current boot and fills skipped boots with 0, which
            // getPeakRssKiB reports as unknown. It cannot shrink, as m_Boots only goes up.
            m_PeakRssKiB.resize(static_cast<size_t>(m_Boots), 0);
            // The offset 6 skips "VmHWM:"; strtoull then passes over the blanks and stops at the
            // unit, so "VmHWM:   5120 kB" gives 5120.
            m_PeakRssKiB[static_cast<size_t>(m_Boots - 1)] = std::strtoull(line.c_str() + 6, nullptr, 10);
        }
    }
}

uint64_t SimulatedUnit::getPeakRssKiB(int boot) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return boot >= 1 && static_cast<size_t>(boot) <= m_PeakRssKiB.size()
               ? m_PeakRssKiB[static_cast<size_t>(boot - 1)]
               : 0;
}

uint64_t SimulatedUnit::serviceLogSize()
{
    struct stat status;
    // No file yet counts as size 0, so the records of a first boot begin at the start of the file.
    return ::stat(SERVICE_LOG, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// Called by the supervisor with m_Mutex held.
void SimulatedUnit::startMostDevices()
{
    if (m_pMostDevices)
    {
        // Stopped explicitly because the new process is created before the assignment below
        // destroys the old one; otherwise both would be on the bus for a moment.
        m_pMostDevices->stop();
    }
    std::vector<std::string> arguments{m_BusUrl};
    for (const std::string& device : m_Setup.getMostDevices())
    {
        arguments.push_back(device);
    }
    const std::vector<std::string> extra = extraArguments("mostsim");
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    m_pMostDevices = std::make_unique<UnitProcess>("mostsim", program("sim/most/karvex-mostsim"), arguments,
                                                   std::string(UnitSetup::LOG_FOLDER) + "/mostsim.log");
    std::ofstream(UNIT_LOG, std::ios::app) << "boot " << m_Boots << ": MOST devices on the ring" << std::endl;
}

std::optional<int> SimulatedUnit::waitForServiceEnd(int realTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The code is kept across boots: after a crash in boot 1 this returns at once, even while boot
    // 2 is running.
    m_Changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                       [&] { return m_LastExitCode.has_value(); });
    return m_LastExitCode;
}

std::string SimulatedUnit::describeStop(int exitCode)
{
    const std::string code = "exit code " + std::to_string(exitCode);
    const std::string stopped = "the unit stopped karvex at the end";
    // The exact codes are tested before the general ranges: 143 (SIGTERM) and 137 (SIGKILL) are
    // also above 128 and would otherwise be reported as some other signal. A 139 falls through to
    // "signal 11 instead of SIGTERM".
    if (exitCode == 128 + SIGTERM)
    {
        return stopped + ", as planned (SIGTERM, " + code + ")";
    }
    if (exitCode == 0)
    {
        return stopped + ", as planned (it ended itself on SIGTERM, " + code + ")";
    }
    if (exitCode == 128 + SIGKILL)
    {
        return stopped + ": it did not end on SIGTERM and was killed with SIGKILL (" + code + ")";
    }
    if (exitCode > 128)
    {
        return stopped + ": it ended by signal " + std::to_string(exitCode - 128) + " instead of SIGTERM (" +
               code + ")";
    }
    if (exitCode < 0)
    {
        return stopped + ": its end was not seen (" + code + ")";
    }
    return stopped + ": it ended with a failure (" + code + ")";
}

void SimulatedUnit::log(const std::string& line)
{
    // Must not be called with m_Mutex held, as the mutex is not recursive. The lock also keeps
    // lines from different threads whole and in order, and opening the file for each line puts it
    // there at once.
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::ofstream(UNIT_LOG, std::ios::app) << line << std::endl;
    if (m_Options.m_OnUnitLine)
    {
        m_Options.m_OnUnitLine(line);
    }
}

} // namespace orv::sim::unit
