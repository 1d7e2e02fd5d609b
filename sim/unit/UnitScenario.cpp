#include "sim/unit/UnitScenario.h"

#include "sim/unit/SimulatedUnit.h"
#include "sim/unit/UnitDriver.h"

#include <optional>

namespace orv::sim::unit
{

const char* const UnitScenario::SERVICE_READY = "until DSI service registration";
const char* const UnitScenario::IDLE_START = "no Update pending - DownloadManager start in idle state";
const char* const UnitScenario::CONTINUE_UPDATE = "Continue update: ";
const char* const UnitScenario::UPDATE_RUN_START = "Start execution of update tasks";
const char* const UnitScenario::UPDATE_RUN_END = "Finish execution of update tasks";

namespace
{
// What a start logs of the download state it found, before its services take requests.
const char* const DOWNLOAD_STATE_AT_START = "Start default Downloadmanager with DownloadState: ";
const int TRIGGER_READING_METAINFO = 3;
const int TRIGGER_SUMMARY = 2;
// The service answers the TriggerPanel request at once when it answers at all.
const int TRIGGER_WAIT_MS = 20000;
} // namespace

UnitScenario::UnitScenario(SimulatedUnit& unit, UnitDriver& driver, int stepLimitMs,
                           std::function<void(const std::string&)> onStep)
    : m_Unit(unit), m_Driver(driver), m_StepLimitMs(stepLimitMs), m_OnStep(std::move(onStep))
{
    // A start that is over answers no more: the step goes on with the start after it, or fails
    // when none will come.
    m_Driver.endWaitsWhen(
        [this] { return m_Start > 0 && (hasLaterStart(m_Start) || !m_Unit.getServiceDown().empty()); });
}

UnitScenario::~UnitScenario()
{
    m_Driver.endWaitsWhen(nullptr);
}

bool UnitScenario::fail(const std::string& error)
{
    // A service the unit boots no more is why every step from then on fails.
    const std::string down = m_Unit.getServiceDown();
    m_Error = down.empty() ? error : down;
    return false;
}

void UnitScenario::step(const std::string& text)
{
    if (m_OnStep)
    {
        m_OnStep(text);
    }
}

bool UnitScenario::waitForStart(int boot)
{
    if (!m_Unit.waitForBoot(boot, m_StepLimitMs))
    {
        return fail("the service was not started a " + std::to_string(boot) + ". time");
    }
    return m_Unit.waitForServiceLine(boot, SERVICE_READY, m_StepLimitMs) ||
           fail("start " + std::to_string(boot) + " of the service did not register its services");
}

bool UnitScenario::waitForDevices(int boot, const std::vector<std::string>& devices)
{
    for (const std::string& device : devices)
    {
        if (!m_Unit.waitForServiceLine(boot, "Registering new download device " + device + "\n",
                                       m_StepLimitMs))
        {
            return fail("start " + std::to_string(boot) + " of the service did not register the device " +
                        device);
        }
    }
    return true;
}

bool UnitScenario::runServiceUpdate(const std::string& releaseName, const std::vector<std::string>& devices)
{
    return runUpdate(releaseName, devices, User::HMI);
}

bool UnitScenario::runTesterUpdate(const std::string& releaseName, const std::vector<std::string>& devices)
{
    return runUpdate(releaseName, devices, User::TESTER);
}

bool UnitScenario::runCustomerUpdate(const std::string& releaseName, const std::vector<std::string>& devices)
{
    return runUpdate(releaseName, devices, User::CUSTOMER);
}

bool UnitScenario::runUpdate(const std::string& releaseName, const std::vector<std::string>& devices,
                             User user)
{
    const bool customer = user == User::CUSTOMER;
    // The power-downs counted when the download was started; empty while it is not.
    std::optional<int> startedAt;
    // A start has restored the update: a start without one from then on is its end.
    bool restored = false;
    m_SummaryShown = false;
    for (int boot = 1;; ++boot)
    {
        boot = waitForNewestStart(boot);
        if (boot == 0)
        {
            return false;
        }
        drive(boot);
        const std::optional<Held> held = whatStartHolds(boot);
        // Once the customer's summary was shown, a start cut in the close after it (the download
        // state already back to 0) holds nothing either: choosing the release again would run it twice.
        if (held == Held::CLOSED || (held == Held::NOTHING && (restored || m_SummaryShown)))
        {
            step("start " + std::to_string(boot) + ": the idle start");
            return true;
        }
        bool done = false;
        if (held == Held::NOTHING)
        {
            // Only the service's own restart keeps the download: a start that was cut before it
            // leaves the unit idle, and the release is chosen again.
            if (startedAt && *startedAt != m_Unit.getPowerDownCount())
            {
                return fail("start " + std::to_string(boot) +
                            " is idle: the download started before was not kept");
            }
            const int powerDowns = m_Unit.getPowerDownCount();
            done = chooseAndStart(boot, releaseName, devices, user);
            if (done)
            {
                startedAt = powerDowns;
            }
        }
        else if (held == Held::PENDING)
        {
            restored = true;
            done = waitForDevices(boot, devices) && resume(boot) && (!customer || waitForSummary(boot));
        }
        else if (held == Held::FINISHED)
        {
            restored = true;
            done = close(boot, user == User::TESTER);
        }
        // A customer's update ends in the start that runs it to its summary.
        if (done && customer)
        {
            return true;
        }
        if (!done && !hasLaterStart(boot))
        {
            return false;
        }
    }
}

std::optional<UnitScenario::Held> UnitScenario::whatStartHolds(int boot)
{
    // Whether the start restored an update follows from the download state it found.
    const bool idle = m_Unit.waitForServiceLine(boot, DOWNLOAD_STATE_AT_START, 0)
                          ? m_Unit.waitForServiceLine(boot, std::string(DOWNLOAD_STATE_AT_START) + "0\n", 0)
                          : m_Unit.waitForServiceLine(boot, IDLE_START, 0);
    if (idle)
    {
        return Held::NOTHING;
    }
    if (m_Unit.waitForServiceLine(boot, CONTINUE_UPDATE, 0))
    {
        return Held::PENDING;
    }
    // Whether a restored update waits for its summary to be closed, or the restore closed it (a
    // customer's) or dropped it (its selection file gone by a close that was cut) and left the
    // service idle, the log tells only in passing: the service's own state tells.
    const std::optional<bool> serviceIdle = m_Driver.isServiceIdle();
    if (!serviceIdle)
    {
        fail("start " + std::to_string(boot) + " did not tell the tester whether an update is under way");
        return std::nullopt;
    }
    return *serviceIdle ? Held::CLOSED : Held::FINISHED;
}

int UnitScenario::waitForNewestStart(int boot)
{
    if (!m_Unit.waitForBoot(boot, m_StepLimitMs))
    {
        fail("the service was not started a " + std::to_string(boot) + ". time");
        return 0;
    }
    for (;;)
    {
        const int newest = m_Unit.getBootCount();
        if (m_Unit.waitForServiceLine(newest, SERVICE_READY, m_StepLimitMs))
        {
            return newest;
        }
        if (!hasLaterStart(newest))
        {
            fail("start " + std::to_string(newest) + " of the service did not register its services");
            return 0;
        }
    }
}

bool UnitScenario::hasLaterStart(int boot) const
{
    return m_Unit.getBootCount() > boot;
}

bool UnitScenario::chooseAndStart(int boot, const std::string& releaseName,
                                  const std::vector<std::string>& devices, User user)
{
    const std::string start = "start " + std::to_string(boot);
    if (user == User::TESTER)
    {
        step(start + ": the tester chooses the medium and starts the release");
        return waitForDevices(boot, devices) &&
               (m_Driver.startFromTester(releaseName) || fail(m_Driver.getError()));
    }
    const bool customer = user == User::CUSTOMER;
    step(start +
         (customer ? ": the customer's update chosen on the HMI" : ": the release chosen on the HMI"));
    if (!waitForDevices(boot, devices) ||
        !(((!customer || m_Driver.setUserZuru(true)) && m_Driver.chooseRelease(releaseName)) ||
          fail(m_Driver.getError())))
    {
        return false;
    }
    step(start + (customer ? ": the customer's update runs" : ": the download started, the unit restarts"));
    return (m_Driver.startDownload() || fail(m_Driver.getError())) && (!customer || waitForSummary(boot));
}

bool UnitScenario::waitForSummary(int boot)
{
    if (!m_Driver.waitForTriggerPanel(TRIGGER_SUMMARY, m_StepLimitMs))
    {
        return fail("start " + std::to_string(boot) + ": the customer's update showed no summary");
    }
    m_SummaryShown = true;
    // The summary comes before the close: the unit is done once the download state is back to 0
    // and the partitions are read-only again, which the end of the run follows.
    return m_Unit.waitForServiceLine(boot, UPDATE_RUN_END, m_StepLimitMs) ||
           fail("start " + std::to_string(boot) + ": the customer's update did not end after its summary");
}

bool UnitScenario::resumeAfterRestart(int boot, const std::vector<std::string>& devices)
{
    drive(boot);
    // The restored plan goes on with the devices registered when the update resumes.
    return waitForStart(boot) && waitForDevices(boot, devices) && resume(boot);
}

bool UnitScenario::resume(int boot)
{
    step("start " + std::to_string(boot) + ": the pending update resumed");
    const std::optional<int> resumed = m_Driver.askTriggerPanel(TRIGGER_WAIT_MS);
    if (resumed != TRIGGER_READING_METAINFO)
    {
        return fail("start " + std::to_string(boot) + ": the TriggerPanel request gave " +
                    (resumed ? std::to_string(*resumed) : std::string("no answer")) +
                    ", not the pending update");
    }
    return true;
}

bool UnitScenario::closeAfterRestart(int boot, bool fromTester)
{
    drive(boot);
    return waitForStart(boot) && close(boot, fromTester);
}

bool UnitScenario::close(int boot, bool fromTester)
{
    step("start " + std::to_string(boot) +
         ": the summary, the back documentation and the tester's confirmation");
    const std::optional<int> summary = m_Driver.askTriggerPanel(TRIGGER_WAIT_MS);
    if (summary != TRIGGER_SUMMARY)
    {
        return fail("start " + std::to_string(boot) + ": the TriggerPanel request gave " +
                    (summary ? std::to_string(*summary) : std::string("no answer")) + ", not the summary");
    }
    const bool closed = fromTester ? m_Driver.documentByTester() : m_Driver.documentAndConfirm();
    return closed || fail(m_Driver.getError());
}

bool UnitScenario::idleAfterRestart(int boot)
{
    drive(boot);
    if (!waitForStart(boot))
    {
        return false;
    }
    step("start " + std::to_string(boot) + ": the idle start");
    return m_Unit.waitForServiceLine(boot, IDLE_START, m_StepLimitMs) ||
           fail("start " + std::to_string(boot) + " was not idle");
}

} // namespace orv::sim::unit
