#include "sim/unit/UnitScenario.h"

#include "sim/unit/SimulatedUnit.h"
#include "sim/unit/UnitDriver.h"

#include <optional>

namespace orv::sim::unit
{

const char* const UnitScenario::SERVICE_READY = "until DSI service registration";
const char* const UnitScenario::IDLE_START = "no Update pending - DownloadManager start in idle state";
const char* const UnitScenario::CONTINUE_UPDATE = "Continue update: ";

namespace
{
const int TRIGGER_READING_METAINFO = 3;
const int TRIGGER_SUMMARY = 2;
// The service answers the TriggerPanel request at once when it answers at all.
const int TRIGGER_WAIT_MS = 20000;
} // namespace

UnitScenario::UnitScenario(SimulatedUnit& unit, UnitDriver& driver, int stepLimitMs,
                           std::function<void(const std::string&)> onStep)
    : m_Unit(unit), m_Driver(driver), m_StepLimitMs(stepLimitMs), m_OnStep(std::move(onStep))
{
}

bool UnitScenario::fail(const std::string& error)
{
    m_Error = error;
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
    return runUpdate(releaseName, devices, false);
}

bool UnitScenario::runTesterUpdate(const std::string& releaseName, const std::vector<std::string>& devices)
{
    return runUpdate(releaseName, devices, true);
}

bool UnitScenario::runUpdate(const std::string& releaseName, const std::vector<std::string>& devices,
                             bool fromTester)
{
    // The power-downs counted when the download was started; empty while it is not.
    std::optional<int> startedAt;
    // A start has restored the update: an idle start from then on is its end.
    bool restored = false;
    for (int boot = 1;; ++boot)
    {
        boot = waitForNewestStart(boot);
        if (boot == 0)
        {
            return false;
        }
        bool done = false;
        if (m_Unit.waitForServiceLine(boot, IDLE_START, 0))
        {
            if (restored)
            {
                step("start " + std::to_string(boot) + ": the idle start");
                return true;
            }
            // Only the service's own restart keeps the download: a start that was cut before it
            // leaves the unit idle, and the release is chosen again.
            if (startedAt && *startedAt != m_Unit.getPowerDownCount())
            {
                return fail("start " + std::to_string(boot) +
                            " is idle: the download started before was not kept");
            }
            const int powerDowns = m_Unit.getPowerDownCount();
            done = chooseAndStart(boot, releaseName, devices, fromTester);
            if (done)
            {
                startedAt = powerDowns;
            }
        }
        else
        {
            restored = true;
            done = m_Unit.waitForServiceLine(boot, CONTINUE_UPDATE, 0)
                       ? waitForDevices(boot, devices) && resume(boot)
                       : close(boot, fromTester);
        }
        if (!done && !hasLaterStart(boot))
        {
            return false;
        }
    }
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
                                  const std::vector<std::string>& devices, bool fromTester)
{
    const std::string start = "start " + std::to_string(boot);
    if (fromTester)
    {
        step(start + ": the tester chooses the medium and starts the release");
        return waitForDevices(boot, devices) &&
               (m_Driver.startFromTester(releaseName) || fail(m_Driver.getError()));
    }
    step(start + ": the release chosen on the HMI");
    if (!waitForDevices(boot, devices) || !(m_Driver.chooseRelease(releaseName) || fail(m_Driver.getError())))
    {
        return false;
    }
    step(start + ": the download started, the unit restarts");
    return m_Driver.startDownload() || fail(m_Driver.getError());
}

bool UnitScenario::resumeAfterRestart(int boot, const std::vector<std::string>& devices)
{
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
    if (!waitForStart(boot))
    {
        return false;
    }
    step("start " + std::to_string(boot) + ": the idle start");
    return m_Unit.waitForServiceLine(boot, IDLE_START, m_StepLimitMs) ||
           fail("start " + std::to_string(boot) + " was not idle");
}

bool UnitScenario::runCustomerUpdate(const std::string& releaseName, const std::vector<std::string>& devices)
{
    const int boot = m_Unit.getBootCount();
    step("the customer's update chosen on the HMI");
    if (!waitForStart(boot) || !waitForDevices(boot, devices) || !m_Driver.setUserZuru(true) ||
        !m_Driver.chooseRelease(releaseName))
    {
        return m_Error.empty() ? fail(m_Driver.getError()) : false;
    }
    step("the customer's update runs");
    if (!m_Driver.startDownload())
    {
        return fail(m_Driver.getError());
    }
    return m_Driver.getHmi().waitForAttribute("progress", "TriggerPanel", std::to_string(TRIGGER_SUMMARY),
                                              m_StepLimitMs) ||
           fail("the customer's update showed no summary");
}

} // namespace orv::sim::unit
