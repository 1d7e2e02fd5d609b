#include "sim/unit/UnitScenario.h"

#include "sim/unit/SimulatedUnit.h"
#include "sim/unit/UnitDriver.h"

#include <optional>

namespace orv::sim::unit
{

const char* const UnitScenario::SERVICE_READY = "until DSI service registration";
const char* const UnitScenario::IDLE_START = "no Update pending - DownloadManager start in idle state";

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
    step("start 1: the release chosen on the HMI");
    if (!waitForStart(1) || !waitForDevices(1, devices) || !m_Driver.chooseRelease(releaseName))
    {
        return m_Error.empty() ? fail(m_Driver.getError()) : false;
    }
    step("start 1: the download started, the unit restarts");
    if (!m_Driver.startDownload())
    {
        return fail(m_Driver.getError());
    }
    return resumeAfterRestart(2, devices) && closeAfterRestart(3, false) && idleAfterRestart(4);
}

bool UnitScenario::runTesterUpdate(const std::string& releaseName, const std::vector<std::string>& devices)
{
    step("start 1: the tester chooses the medium and starts the release");
    if (!waitForStart(1) || !waitForDevices(1, devices) || !m_Driver.startFromTester(releaseName))
    {
        return m_Error.empty() ? fail(m_Driver.getError()) : false;
    }
    return resumeAfterRestart(2, devices) && closeAfterRestart(3, true) && idleAfterRestart(4);
}

bool UnitScenario::resumeAfterRestart(int boot, const std::vector<std::string>& devices)
{
    // The restored plan goes on with the devices registered when the update resumes.
    if (!waitForStart(boot) || !waitForDevices(boot, devices))
    {
        return false;
    }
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
    if (!waitForStart(boot))
    {
        return false;
    }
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
