/*
 * Reports a running update to the HMI and carries the user's popup answers back to the thread that
 * asked. A module report first goes into m_Counter; if the counter accepts it, the counts, running
 * modules and percentages are read back from it and sent through m_Listener under m_ProgressMutex.
 * Error popups take another path: PopupConversionTable converts their numbers, m_Popups shows them
 * and waits, and handleUserSelection turns the selection into a retry code for the waiting thread.
 * A chosen abort is kept in m_Aborted, which restart clears.
 */
#include "hmi/services/DsiProgressTracker.h"

#include "hmi/runtime/swdlprogress/DSIZuruProgress.h"
#include "hmi/services/DsiText.h"
#include "hmi/services/PopupConversionTable.h"
#include "state/ZuruAlive.h"

#include <algorithm>
#include <sstream>

namespace orv::velmora::system::swdownload::dsi
{

namespace
{

using orv::common::types::SmartPtr;
using orv::velmora::hmi::dsi::SharedString;
using orv::velmora::hmi::dsi::StringList;
using orv::velmora::hmi::dsi::StructList;
using orv::velmora::hmi::dsi::swdlprogress::DeviceOverviewProgress;
using orv::velmora::hmi::dsi::swdlprogress::DSIZuruProgress;
using orv::velmora::hmi::dsi::swdlprogress::GeneralProgress;
using utils::ZuruAlive;

// What an answer leaves as the result when it names none: the value set before the popup.
constexpr int RESULT_PRESET = DsiProgressTracker::RESULT_SKIP_ALL;
constexpr int RESULT_NO_ANSWER = progress::IProgressTracker::NO_ANSWER;
// The selection that aborts the update, in every popup that offers it.
constexpr int SELECTION_ABORT = 2;

// Going through the unsigned types keeps the low 16 bits of an int that does not fit: 70000
// becomes 4464, and 40000 becomes -25536.
short low16(int value)
{
    return static_cast<short>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

} // namespace

// m_Logger is declared ahead of m_Counter and m_Popups, so it is already constructed when it is
// passed to them. Keep that order in the class.
DsiProgressTracker::DsiProgressTracker()
    : m_Logger("orv.system.zuru.dsi"), m_Listener(0), m_Counter(m_Logger), m_CustomerUpdate(false),
      m_Aborted(false), m_Popups(m_Logger)
{
}

DsiProgressTracker::~DsiProgressTracker() = default;

int DsiProgressTracker::wholePercent(double percent)
{
    // The negated comparison also catches NaN, which would fail a plain "percent <= 0.0" test and
    // reach the cast. Values are cut, not rounded: 99.9 gives 99.
    if (!(percent > 0.0))
    {
        return 0;
    }
    return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

void DsiProgressTracker::startDownload(int moduleCount, bool customerUpdate)
{
    restart(0, 0, moduleCount, customerUpdate);
}

void DsiProgressTracker::startDownload(int succeededModules, int failedModules, int moduleCount,
                                       bool customerUpdate)
{
    restart(succeededModules, failedModules, moduleCount, customerUpdate);
}

void DsiProgressTracker::restart(int succeededModules, int failedModules, int moduleCount,
                                 bool customerUpdate)
{
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    // The counter takes the module count first, unlike restart, where it comes third. All three
    // are ints, so the compiler would not notice a swap.
    m_Counter.startDownload(moduleCount, succeededModules, failedModules);
    m_CustomerUpdate = customerUpdate;
    if (m_Aborted)
    {
        // An abort belongs to the update it was chosen in; the new one starts without it.
        m_Logger << 2 << "DsiProgressTracker::startDownload: abort of the previous update cleared";
        m_Aborted = false;
    }
    sendGeneralProgress();
}

void DsiProgressTracker::startModuleUpdate(const std::string& module)
{
    m_Logger << 3 << "startModuleUpdate " << module;
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    // A start the counter refuses sends nothing. An accepted one changes the counts, the running
    // modules and the overview, so three attributes go out.
    if (!m_Counter.startModule(module))
    {
        return;
    }
    sendGeneralProgress();
    sendActiveDevices();
    sendDevicesOverviewProgress(true);
}

void DsiProgressTracker::updateModuleProgress(const std::string& module, double percent)
{
    // Called before the lock and before the counter's check, so a refused report still counts as a
    // sign of life.
    ZuruAlive::setAlive();
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    // The map is copied before the update, because the old percentage is needed below to see
    // whether the shown number changes.
    const std::map<std::string, double> before = m_Counter.getRunningModules();
    if (m_Counter.updateModule(module, percent) == progress::ModuleProgressCounter::PROGRESS_REFUSED)
    {
        return;
    }
    // at() throws for a module that is missing from the copy, so this line relies on the counter
    // having refused modules that are not running.
    const int oldWhole = wholePercent(before.at(module));
    const int newWhole = wholePercent(percent);
    // Steps within one whole percent are not sent: 29.2 to 29.8 stays silent, 29.8 to 30.1 is sent
    // and logged louder, 30.1 to 31.0 is sent quietly. The module's own percentage decides this
    // even in a customer update, where the overview shows the overall value.
    if (newWhole != oldWhole)
    {
        // Louder only when the tens change, so a flash leaves ten lines, not a hundred.
        sendDevicesOverviewProgress(newWhole / 10 != oldWhole / 10);
    }
}

void DsiProgressTracker::finishModuleUpdate(const std::string& module, int result)
{
    m_Logger << 3 << "finishModuleUpdate " << module;
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    // A refused finish leaves the HMI as it is. After an accepted one the overview is not resent;
    // the next module start or whole-percent step does that.
    if (!m_Counter.finishModule(module, result))
    {
        return;
    }
    sendGeneralProgress();
    sendActiveDevices();
}

void DsiProgressTracker::finishDownload()
{
    // Holding the lock over all three sends keeps other threads' progress from slipping between
    // the final counts and the summary trigger.
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    sendGeneralProgress();
    sendActiveDevices();
    m_Logger << 1
             << "-->ZuruProgressListener.updateTriggerPanel(TRIGGER_TRIGGER_SUMMARY, ATTRVALIDFLAG_VALID)";
    m_Listener.updateTriggerPanel(DSIZuruProgress::TRIGGER_TRIGGER_SUMMARY,
                                  DSIZuruProgress::ATTRVALIDFLAG_VALID);
}

void DsiProgressTracker::requestBackDocumentation() {}

void DsiProgressTracker::requestRestart()
{
    m_Logger << 1
             << "-->ZuruProgressListener.updateTriggerPanel(TRIGGER_TRIGGER_REBOOT, ATTRVALIDFLAG_VALID)";
    m_Listener.updateTriggerPanel(DSIZuruProgress::TRIGGER_TRIGGER_REBOOT,
                                  DSIZuruProgress::ATTRVALIDFLAG_VALID);
}

int DsiProgressTracker::showError(const std::string& description, const std::string& device,
                                  const std::string& module, int popupType, int errorCode,
                                  int errorCodeDetailed, unsigned timeoutSeconds)
{
    m_Logger << 5 << "DsiProgressTracker::showError called for " << module << " device: " << device
             << " Error: " << description << " popupType: " << popupType << " Code: " << errorCode
             << " Detail: " << errorCodeDetailed << " Timeout: " << timeoutSeconds;
    const SharedString name = shared(device + ":" + module);
    const SharedString text = shared(description);
    const int popupId = PopupConversionTable::popupTypes().ZuruToDsiPopupErrorCode(popupType);
    const int popupCode = PopupConversionTable::popupCodes().ZuruToDsiPopupErrorCode(errorCode);
    // Both lambdas capture the locals by reference, so askUser must be finished with them when it
    // returns. The dismissal repeats the popup id and name of the indication. The returned code is
    // the one handleUserSelection hands to m_Popups.
    return m_Popups.askUser(
        [&] { m_Listener.indicatePopUp(popupId, name, 0, popupCode, errorCodeDetailed, text); },
        [&]
        {
            m_Logger << 5 << "DsiProgressTracker::showError timed out";
            m_Listener.indicateDismissPopUp(popupId, name);
        },
        timeoutSeconds);
}

void DsiProgressTracker::showError(const std::string& message1, const std::string& message2, int popupType,
                                   int errorCode, int errorCodeDetailed)
{
    m_Logger << 5 << "DsiProgressTracker::showError called Msg1: " << message1 << " Msg2: " << message2
             << " popupType: " << popupType << " Code: " << errorCode << " Detail: " << errorCodeDetailed;
    // Without a device or module, the first message takes the place of the name, and the dismissal
    // has to repeat it. No answer goes back to the caller.
    const SharedString name = shared(message1);
    const SharedString text = shared(message2);
    const int popupId = PopupConversionTable::popupTypes().ZuruToDsiPopupErrorCode(popupType);
    const int popupCode = PopupConversionTable::popupCodes().ZuruToDsiPopupErrorCode(errorCode);
    m_Popups.informUser([&]
                        { m_Listener.indicatePopUp(popupId, name, 0, popupCode, errorCodeDetailed, text); },
                        [&] { m_Listener.indicateDismissPopUp(popupId, name); });
}

void DsiProgressTracker::handleUserSelection(int popupId, SmartPtr<std::string> text, int selection)
{
    m_Logger << 2 << "DsiProgressTracker::handleUserSelection( int32_t " << popupId << ", string "
             << (text ? "\"" + *text + "\"" : std::string("null")) << ", int32_t " << selection << ")";
    // Stays in force wherever a case below sets nothing, so such a popup answers 32, skip all.
    int result = RESULT_PRESET;
    bool abort = false;
    switch (popupId)
    {
    // The answer is 32 whatever was selected here; the selection only decides whether the abort
    // flag is set as well.
    case 1:
        if (selection == SELECTION_ABORT)
        {
            m_Logger << 3 << "DsiProgressTracker::handleUserSelection(): Abort Download ";
            abort = true;
        }
        else
        {
            m_Logger << 5 << "DsiProgressTracker::handleUserSelection(): NOT handled abort selection!";
        }
        break;
    // Four selections mean retry. One that is not listed, such as 1 or 4, skips just the device
    // and lets the update go on.
    case 2:
    case 4:
        if (selection == 0 || selection == 3 || selection == 5 || selection == 6)
        {
            result = RESULT_RETRY;
        }
        else if (selection == SELECTION_ABORT)
        {
            result = RESULT_SKIP_ALL;
            abort = true;
        }
        else
        {
            result = RESULT_SKIP_DEVICE;
        }
        break;
    // Here selection 4 skips a single module. An unknown selection gives the same code as an
    // abort, 32, but leaves m_Aborted alone.
    case 3:
        m_Logger << 3 << "DsiProgressTracker::handleUserSelection(): User selected: " << selection;
        if (selection == 3)
        {
            result = RESULT_RETRY;
        }
        else if (selection == 4)
        {
            result = RESULT_SKIP_MODULE;
        }
        else if (selection == SELECTION_ABORT)
        {
            result = RESULT_SKIP_ALL;
            abort = true;
        }
        else
        {
            result = RESULT_SKIP_ALL;
            m_Logger << 5 << "DsiProgressTracker::handleUserSelection(): NOT handled user selection!";
        }
        break;
    // The selection is not looked at, so even 2 does not abort from this popup.
    case 6:
        result = RESULT_NO_ANSWER;
        break;
    // Popup ids without a case of their own end here, among them 15, the fallback id for unknown
    // popup types. Abort and retry are still understood; other selections keep the preset.
    default:
        m_Logger << 4 << "DsiProgressTracker::handleUserSelection(): NOT handled popUp ID: " << popupId
                 << ", selection: " << selection << "!";
        if (selection == SELECTION_ABORT)
        {
            m_Logger << 3 << "DsiProgressTracker::handleUserSelection(): Abort Download ";
            abort = true;
        }
        else if (selection == 3)
        {
            result = RESULT_RETRY;
        }
        else
        {
            m_Logger << 2 << "DsiProgressTracker::handleUserSelection(): NOT handled user selection!"
                     << selection;
        }
        break;
    }
    // The flag is set before the answer is given, so a thread woken by the answer already sees the
    // abort when it calls isAborted. The inner block releases m_ProgressMutex before m_Popups
    // takes its own locks.
    if (abort)
    {
        std::lock_guard<std::mutex> lock(m_ProgressMutex);
        m_Aborted = true;
    }
    m_Popups.answer(result);
}

bool DsiProgressTracker::isAborted()
{
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    return m_Aborted;
}

bool DsiProgressTracker::isCompletionDeferred()
{
    return false;
}

// This getter and the ones after it take no m_ProgressMutex. Each reads one value, so two calls in
// a row may straddle a change made by another thread.
std::string DsiProgressTracker::getCurrentModule()
{
    return m_Counter.getCurrentModule();
}

int DsiProgressTracker::getStartedModuleCount()
{
    return m_Counter.getStartedModuleCount();
}

int DsiProgressTracker::getModuleCount()
{
    return m_Counter.getModuleCount();
}

int DsiProgressTracker::getSucceededModuleCount()
{
    return m_Counter.getSucceededModuleCount();
}

int DsiProgressTracker::getFailedModuleCount()
{
    return m_Counter.getFailedModuleCount();
}

int DsiProgressTracker::getRemainingModuleCount()
{
    return m_Counter.getRemainingModuleCount();
}

int DsiProgressTracker::overallPercent() const
{
    const int modules = m_Counter.getModuleCount();
    const int started = m_Counter.getStartedModuleCount();
    // Covers the time before the first module starts and also keeps the division below away from a
    // module count of zero.
    if (modules <= 0 || started <= 0)
    {
        return 0;
    }
    if (started > modules)
    {
        return 100;
    }
    const std::map<std::string, double> running = m_Counter.getRunningModules();
    // If the module started last is no longer running, it counts as complete: with 3 of 4 started
    // and the third finished, the result is 75. At 50 % it would be (2 + 0.5) / 4, shown as 62.
    // Earlier modules count as complete even while they still run.
    const auto current = running.find(m_Counter.getCurrentModule());
    // Divided first, as the HMI has always been shown it: one module at 29 % reads 28.
    const double fraction =
        current != running.end() ? std::min(std::max(current->second, 0.0), 100.0) / 100.0 : 1.0;
    const double percent = modules <= 1 ? fraction * 100.0 : ((started - 1) + fraction) / modules * 100.0;
    return static_cast<int>(percent);
}

void DsiProgressTracker::sendGeneralProgress()
{
    ZuruAlive::setAlive();
    // The four counts come from separate calls; the caller's lock on m_ProgressMutex is what makes
    // them belong to the same moment.
    const int started = m_Counter.getStartedModuleCount();
    const int modules = m_Counter.getModuleCount();
    const int succeeded = m_Counter.getSucceededModuleCount();
    const int failed = m_Counter.getFailedModuleCount();
    SmartPtr<GeneralProgress> progress(new GeneralProgress);
    progress->started = low16(started);
    progress->modules = low16(modules);
    progress->succeeded = low16(succeeded);
    progress->plannedModules = low16(modules);
    progress->reserved = 0;
    progress->failed = low16(failed);
    // Running is derived, not read: 5 started, 3 succeeded and 1 failed leave 1.
    progress->running = low16(started - succeeded - failed);
    m_Logger << 1 << "ZuruProgressListener.updateGeneralProgress([" << progress->started << ", "
             << progress->modules << ", " << progress->succeeded << ", " << progress->plannedModules << ", "
             << progress->reserved << ", " << progress->failed << ", " << progress->running
             << "], ATTRVALIDFLAG_VALID)";
    m_Listener.updateGeneralProgress(progress, DSIZuruProgress::ATTRVALIDFLAG_VALID);
}

void DsiProgressTracker::sendActiveDevices()
{
    StringList names(new std::vector<SharedString>);
    std::ostringstream line;
    // The map is ordered by name, so the HMI gets the modules alphabetically, not in the order
    // they started. With none running it gets an empty list, not null.
    for (const auto& module : m_Counter.getRunningModules())
    {
        line << (names->empty() ? "" : ", ") << module.first;
        names->push_back(shared(module.first));
    }
    m_Logger << 1 << "ZuruProgressListener.updateActiveDevices([" << line.str() << "], ATTRVALIDFLAG_VALID)";
    m_Listener.updateActiveDevices(names, DSIZuruProgress::ATTRVALIDFLAG_VALID);
}

void DsiProgressTracker::sendDevicesOverviewProgress(bool verbose)
{
    StructList<DeviceOverviewProgress> overview(new std::vector<SmartPtr<DeviceOverviewProgress>>);
    const auto add = [&overview](const std::string& name, int percent)
    {
        SmartPtr<DeviceOverviewProgress> entry(new DeviceOverviewProgress);
        entry->name = shared(name);
        entry->progress = percent;
        entry->state = 1;
        overview->push_back(entry);
    };
    // A customer update sends exactly one entry, even when no module is running; the other branch
    // may send an empty list.
    if (m_CustomerUpdate)
    {
        add(m_Counter.getCurrentModule(), overallPercent());
    }
    else
    {
        for (const auto& module : m_Counter.getRunningModules())
        {
            add(module.first, wholePercent(module.second));
        }
    }
    std::ostringstream line;
    for (const auto& entry : *overview)
    {
        // The first entry is recognised by its address, which works because the loop variable is a
        // reference. With a copy, the separator would also precede the first entry.
        line << (&entry == &overview->front() ? "" : ", ") << "[\"" << *entry->name << "\", " << entry->state
             << ", " << entry->progress << "]";
    }
    m_Logger << (verbose ? 3 : 1) << "ZuruProgressListener.updateDevicesOverviewProgress([" << line.str()
             << "], ATTRVALIDFLAG_VALID)";
    m_Listener.updateDevicesOverviewProgress(overview, DSIZuruProgress::ATTRVALIDFLAG_VALID);
}

} // namespace orv::velmora::system::swdownload::dsi
