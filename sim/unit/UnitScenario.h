#ifndef KARVEX_SIM_UNIT_UNITSCENARIO_H
#define KARVEX_SIM_UNIT_UNITSCENARIO_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::sim::unit
{

class SimulatedUnit;
class UnitDriver;

/**
 * The whole updates of the simulated unit, step by step as its users drive them; each step
 * waits for what the service does (bounded by the time given) and a failed step ends the run
 * with false and its reason in getError(). onStep (may be empty) is told each step as it begins.
 */
class UnitScenario
{
public:
    /// The service's last line of start-up: its HMI services take requests from here on.
    static const char* const SERVICE_READY;
    static const char* const IDLE_START;
    /// What a start logs before SERVICE_READY when the update it restored still has modules to run.
    static const char* const CONTINUE_UPDATE;
    /// What the service logs as an update's run begins, and once it has ended, closed included.
    static const char* const UPDATE_RUN_START;
    static const char* const UPDATE_RUN_END;

    /// The driver's waits for an answer end once the start they asked is over.
    UnitScenario(SimulatedUnit& unit, UnitDriver& driver, int stepLimitMs,
                 std::function<void(const std::string&)> onStep = nullptr);
    ~UnitScenario();
    UnitScenario(const UnitScenario&) = delete;
    UnitScenario& operator=(const UnitScenario&) = delete;

    /**
     * A service update from the HMI over four starts of the service, from the first: the release
     * chosen and started (the selection file written, restart), the pending update resumed
     * through the TriggerPanel request and run (restart), the summary, the back documentation
     * with the tester's confirmation (restart), and the idle start. A start that is cut (the
     * service killed or crashed, booted again by the unit) is followed by what the next one
     * holds: the pending update resumed again, the summary again, the release chosen again when
     * the download was not yet kept, or no update any more (an idle start, or one that closed or
     * dropped the update it restored), which ends the update.
     */
    bool runServiceUpdate(const std::string& releaseName, const std::vector<std::string>& devices);
    /// The same update started by the tester (medium choice, start with the release's name, and
    /// the back documentation shown and confirmed by the tester); the HMI asks for the
    /// TriggerPanel after each restart as it always does.
    bool runTesterUpdate(const std::string& releaseName, const std::vector<std::string>& devices);
    /// The parts of an update after each of its restarts: the pending update resumed once the
    /// devices are registered; the summary and the back documentation closed through the HMI and
    /// the tester, or the tester alone; the idle start.
    bool resumeAfterRestart(int boot, const std::vector<std::string>& devices);
    bool closeAfterRestart(int boot, bool fromTester);
    bool idleAfterRestart(int boot);
    /// A customer update from the HMI in the current start, which asks for no restart: it ends
    /// with the summary, once the service has closed the update after it. A start that is cut is followed as
    /// in runServiceUpdate: the next start resumes the update (the HMI asks for the TriggerPanel) and shows
    /// the summary, or has closed it, or, cut after the summary, holds nothing: the update's end.
    bool runCustomerUpdate(const std::string& releaseName, const std::vector<std::string>& devices);
    /// Waits until the boot-th start has registered the devices (which the release updates:
    /// the plan takes the devices registered when it is made).
    bool waitForDevices(int boot, const std::vector<std::string>& devices);

    /// Waits until the boot-th start of the service has registered its services.
    bool waitForStart(int boot);

    const std::string& getError() const { return m_Error; }

private:
    /// Who chooses and closes the update.
    enum class User
    {
        HMI,
        TESTER,
        CUSTOMER
    };
    /// What a start holds of an update once it takes requests.
    enum class Held
    {
        NOTHING,  ///< it started idle: no update was kept
        PENDING,  ///< it restored an update with modules to run, which goes on once asked
        FINISHED, ///< it restored a finished update: the summary waits for its close
        CLOSED    ///< it restored an update and closed or dropped it at once: it is idle
    };

    bool fail(const std::string& error);
    void step(const std::string& text);
    bool runUpdate(const std::string& releaseName, const std::vector<std::string>& devices, User user);
    /// Empty with the error when the service did not tell.
    std::optional<Held> whatStartHolds(int boot);
    /// The users' steps on the boot-th start from here on.
    void drive(int boot) { m_Start = boot; }
    /// The newest start from the boot-th on once it has registered its services (a start cut
    /// before that is passed over); 0 with the error when none did.
    int waitForNewestStart(int boot);
    /// True when the unit has booted the service again after its boot-th start.
    bool hasLaterStart(int boot) const;
    bool chooseAndStart(int boot, const std::string& releaseName, const std::vector<std::string>& devices,
                        User user);
    bool resume(int boot);
    bool close(int boot, bool fromTester);
    /// The customer's update ends in the start that runs it, with the summary.
    bool waitForSummary(int boot);

    SimulatedUnit& m_Unit;
    UnitDriver& m_Driver;
    const int m_StepLimitMs;
    const std::function<void(const std::string&)> m_OnStep;
    std::string m_Error;
    /// The start the users' steps go to, 0 before the first (on the driving thread only).
    int m_Start = 0;
    /// The customer's update of the current run has shown its summary (on the driving thread only).
    bool m_SummaryShown = false;
};

} // namespace orv::sim::unit

#endif
