#ifndef KARVEX_SIM_UNIT_SIMULATEDUNIT_H
#define KARVEX_SIM_UNIT_SIMULATEDUNIT_H

#include "sim/unit/UnitProcess.h"
#include "sim/unit/UnitSetup.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::sim::unit
{

class PowerManagementStandIn;

/**
 * The simulated unit at run time, inside its unit root: the stand-in peers as processes in
 * the order the unit starts them (bus manager, persistence master, GPIO servers, log server,
 * trusted services, download agent, media service, power controller, the device stand-ins
 * the coding word enables), the power management in this process, and the service itself.
 * A restart request of the service is a power-down of the service: it is killed with SIGKILL
 * and started again, as the unit boots. A service that crashes or is killed from outside is
 * booted again as after a power loss; "/orv/sim/log/unit.log" tells each of these apart. Each
 * start of the service writes its output to "/orv/sim/log/karvex-N.log". Every process of the
 * unit ends with the program that runs it, however that ends.
 */
class SimulatedUnit
{
public:
    struct Options
    {
        /// The build tree holding the stand-in programs.
        std::string m_BuildDir;
        /// Extra arguments of a stand-in by its name ("powerc", "agent", ...).
        std::vector<std::pair<std::string, std::vector<std::string>>> m_ExtraArguments;
        /// Called with every line of the unit log.
        std::function<void(const std::string&)> m_OnUnitLine;
        /// Stand-ins left out ("agent", ...).
        std::vector<std::string> m_Without;
        /// The log configuration the log server hands the service (NAME=DESCRIPTION).
        std::vector<std::string> m_LogConfiguration{"*=3 logsrv:999", "orv.system.zuru=1 logsrv:999",
                                                    "orv.system.zuru.device=3 logsrv:999"};
        /// Boots of the service after which a restart request is only logged, not acted on
        /// (0: every restart request restarts).
        int m_LastBoot = 0;
        /// Extra environment ("NAME=VALUE") of the service in one boot only, by boot number.
        std::vector<std::pair<int, std::string>> m_BootEnvironment;
    };

    static const char* const UNIT_LOG;

    /// The setup is made only inside a unit root, so the unit never boots (and empties "/tmp")
    /// anywhere else.
    SimulatedUnit(const UnitSetup& setup, Options options);
    /// Stops the service, then the stand-ins in reverse order.
    ~SimulatedUnit();
    SimulatedUnit(const SimulatedUnit&) = delete;
    SimulatedUnit& operator=(const SimulatedUnit&) = delete;

    /// Starts every stand-in and waits for its ready line; throws std::runtime_error naming
    /// the one that did not come up.
    void startStandIns();
    /// Starts the service (the first boot).
    void startService();
    /// Ends the service with SIGTERM (a terminate from outside, not a power-down).
    void stopService();
    /// The power fails: the service is killed with SIGKILL wherever it is and started again.
    void powerLoss();
    /// Ends the unit from any thread: no further boot, the service ended with SIGTERM, then
    /// the stand-ins in reverse order. The objects stay until the destructor.
    void end();
    /// Adds to the service's environment in that boot only (a boot still to come).
    void setBootEnvironment(int boot, const std::string& variable);

    /// "tcp://127.0.0.1:PORT" of the bus manager.
    const std::string& getBusUrl() const { return m_BusUrl; }
    /// The stand-in of that name, null when it was not started.
    UnitProcess* getStandIn(const std::string& name);
    /// The current start of the service (null before the first or between a power-down and the
    /// boot after it): keep no pointer across a restart.
    UnitProcess* getService();

    /// How many times the service was started; how many power-downs happened.
    int getBootCount() const;
    int getPowerDownCount() const;
    /// Waits until the service has been started count times (real-time bound); false at once
    /// once the unit boots it no more (getServiceDown).
    bool waitForBoot(int count, int realTimeoutMs);
    /// Waits until the service has logged a line containing text in its boot-th start (through
    /// the log server, or on its standard error); false at once when that start is over (a later
    /// one has begun, or the unit boots the service no more) without it.
    bool waitForServiceLine(int boot, const std::string& text, int realTimeoutMs);
    /// Why the service is down for good, naming the start and the exit code: its last start
    /// ended by itself (a failed start-up), or the unit does not boot it again after a crash or
    /// a power-down; empty while it runs or will be booted again, or once the unit stopped it.
    std::string getServiceDown() const;
    /// What the service logged through the log server in its boot-th start.
    std::string getServiceLog(int boot) const;
    /// The exit code of the last start of the service that ended by itself, crashed or was killed
    /// from outside (not by a power-down), waited for up to realTimeoutMs; empty while none did.
    std::optional<int> waitForServiceEnd(int realTimeoutMs);

    /// The peak resident memory (VmHWM, KiB) of the boot-th start of the service, read when it
    /// went down or was stopped; 0 when unknown.
    uint64_t getPeakRssKiB(int boot) const;

    /// A line into the unit log.
    void log(const std::string& line);
    /// The unit log's line for the service that stopService ended with that exit code (128 +
    /// the signal when a signal ended it): SIGTERM is the planned end, so its 143 is no failure.
    static std::string describeStop(int exitCode);

private:
    void start(const std::string& name, const std::string& program, std::vector<std::string> arguments,
               const std::string& readyText, const std::vector<std::string>& environment = {});
    std::string program(const std::string& relativePath) const;
    std::vector<std::string> extraArguments(const std::string& name) const;
    void bootService();
    void supervise();
    void powerDown(uint32_t eventId);
    void serviceEnded();
    void startMostDevices();
    static uint64_t serviceLogSize();
    void notePeakRss(const UnitProcess& service);

    const UnitSetup& m_Setup;
    Options m_Options; // m_BootEnvironment guarded by m_Mutex, the rest set before any thread
    std::string m_BusUrl;
    std::vector<std::unique_ptr<UnitProcess>> m_StandIns; // grows under m_Mutex, on one thread
    // Its callbacks take m_Mutex: it is handed over under a lock of its own.
    std::mutex m_PowerManagementMutex; // guards m_pPowerManagement
    std::unique_ptr<PowerManagementStandIn> m_pPowerManagement;
    /// The MOST devices describe themselves once: started anew after each boot of the service
    /// (by the supervisor only).
    std::unique_ptr<UnitProcess> m_pMostDevices;

    mutable std::mutex m_Mutex; // guards every field below, and the unit log
    std::condition_variable m_Changed;
    std::unique_ptr<UnitProcess> m_pService;
    std::vector<std::unique_ptr<UnitProcess>> m_EndedServices;
    std::vector<uint32_t> m_PendingRestarts;
    std::optional<int> m_LastExitCode;
    /// Why no start of the service will come (getServiceDown).
    std::string m_ServiceDown;
    /// Peak resident memory per boot (index boot - 1).
    std::vector<uint64_t> m_PeakRssKiB;
    /// Where each boot's records begin in the log server's file.
    std::vector<uint64_t> m_BootLogOffsets;
    /// The boot whose MOST devices are still to be started, 0 for none.
    int m_MostPendingBoot = 0;
    int m_Boots = 0;
    int m_PowerDowns = 0;
    /// Boots after a crash or a kill from outside.
    int m_CrashBoots = 0;
    bool m_Stopping = false;
    std::thread m_Supervisor;
};

} // namespace orv::sim::unit

#endif
