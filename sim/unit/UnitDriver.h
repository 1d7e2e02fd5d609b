#ifndef KARVEX_SIM_UNIT_UNITDRIVER_H
#define KARVEX_SIM_UNIT_UNITDRIVER_H

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "sim/hmi/StandInHmi.h"
#include "sim/tester/DiagnosisTester.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::sim::unit
{

/// The progress of an update as the HMI shows it.
struct UnitProgress
{
    int modules = 0;
    int succeeded = 0;
    int failed = 0;
    int running = 0;
    std::vector<std::string> activeDevices;
};

/**
 * Drives the service of a simulated unit as its users do: the stand-in HMI (instance 0) and
 * the stand-in diagnosis tester, each a bus client of its own. Every step sends its requests
 * and waits (real-time bound) for the answers the service gives; a step that fails returns
 * false with the reason in getError(). A wait for an answer also ends once the start of the
 * service that was asked is over (endWaitsWhen). Popups are answered with the selection given
 * to answerPopupsWith (none by default).
 */
class UnitDriver
{
public:
    static constexpr int STEP_WAIT_MS = 120000;
    /// The USB medium as the HMI names it.
    static constexpr int HMI_MEDIUM_USB = 3;

    /// Connects both clients to the bus manager at url; onLine (may be empty) is told every
    /// line the HMI and the tester see, onProgress every change of the progress.
    UnitDriver(const std::string& url, std::function<void(const std::string&)> onLine,
               std::function<void(const UnitProgress&)> onProgress);
    ~UnitDriver();
    UnitDriver(const UnitDriver&) = delete;
    UnitDriver& operator=(const UnitDriver&) = delete;

    orv::sim::hmi::StandInHmi& getHmi() { return *m_pHmi; }
    orv::sim::tester::DiagnosisTester& getTester() { return *m_pTester; }
    const std::string& getError() const { return m_Error; }

    /// From now on a wait for an answer ends without it once over() is true (the start of the
    /// service that was asked is over: its answers will not come); empty: every wait runs to its
    /// bound. Called on the thread that drives the steps, and over() on it only.
    void endWaitsWhen(std::function<bool()> over) { m_Over = std::move(over); }

    /// The user's mode: true for a customer update.
    bool setUserZuru(bool customer);
    /// getMedia, setMedium of the USB medium, setRelease of the first release, checkConsistency:
    /// the release is active and its plan allowed.
    bool chooseRelease(const std::string& releaseName);
    /// startDownload (no answer comes; the update shows in the progress).
    bool startDownload();
    /// Asks for the TriggerPanel attribute, which resumes a pending update (3) or shows the
    /// summary (2); returns the value that came, empty when none came within waitMs.
    std::optional<int> askTriggerPanel(int waitMs);
    /// Waits up to waitMs until the TriggerPanel attribute the service sent last is value.
    bool waitForTriggerPanel(int value, int waitMs);
    /// Whether the service is idle (no update under way), as its medium status tells the tester;
    /// empty when it did not answer.
    std::optional<bool> isServiceIdle();
    /// startVersionUpload, the tester's confirmation, and the HMI's answer true.
    bool documentAndConfirm();
    /// The tester shows the back documentation and confirms it.
    bool documentByTester();
    /// The tester's start of the release by its name, after choosing the USB medium.
    bool startFromTester(const std::string& releaseName);

    void answerPopupsWith(int selection) { m_pHmi->answerPopupsWith(selection); }
    UnitProgress getProgress() const;

private:
    bool fail(const std::string& error);
    void onHmiLine(const std::string& line);
    /// True once wait(ms), asked again in short slices, is true within limitMs; false at its
    /// bound, or once the start asked is over (after one more look).
    bool awaitAnswer(int limitMs, const std::function<bool(int)>& wait) const;
    /// The first HMI message of that interface and name not taken yet, as awaitAnswer waits.
    std::optional<orv::sim::hmi::HmiMessage> awaitHmi(const std::string& interfaceName,
                                                      const std::string& name);
    /// The tester's received events of that id once there are count, as awaitAnswer waits (fewer
    /// when they did not come).
    std::vector<orv::sim::tester::DiagnosisTester::Received> awaitTester(uint32_t id, size_t count);

    std::function<void(const std::string&)> m_OnLine;
    std::function<void(const UnitProgress&)> m_OnProgress;
    std::string m_Error;
    std::function<bool()> m_Over;       // set and called on the driving thread only
    mutable std::mutex m_ProgressMutex; // guards m_Progress
    UnitProgress m_Progress;
    std::unique_ptr<orv::sim::hmi::StandInHmi> m_pHmi;
    orv::communication::OrvEventSerializer m_TesterSerializer;
    orv::communication::CommunicationClient m_TesterClient;
    std::unique_ptr<orv::sim::tester::DiagnosisTester> m_pTester;
};

} // namespace orv::sim::unit

#endif
