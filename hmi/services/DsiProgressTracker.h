#ifndef KARVEX_HMI_SERVICES_DSIPROGRESSTRACKER_H
#define KARVEX_HMI_SERVICES_DSIPROGRESSTRACKER_H

#include "control/api/PopupWaiter.h"
#include "control/api/progress/IProgressTracker.h"
#include "control/api/progress/ModuleProgressCounter.h"
#include "hmi/runtime/swdlprogress/DSIZuruProgressListener.h"
#include "platform/common/logging/Logger.h"

#include <mutex>
#include <string>

namespace orv::velmora::system::swdownload::dsi
{

/**
 * The progress tracker towards the HMI: every change of the running update's counts and
 * modules goes out as the ZuruProgress attributes GeneralProgress, ActiveDevices and
 * DevicesOverviewProgress, its end and the coming restart as TriggerPanel; error popups are
 * shown on the HMI and block the reporting thread until the user's answer (handleUserSelection,
 * on the event-dispatch thread) or the time-out.
 *
 * GeneralProgress: started, modules, succeeded, modules, 0, failed, running (low 16 bits each).
 * The overall percent of n modules of which s were started, the last one at p %:
 *     n <= 1: p;  otherwise ((s - 1) + p / 100) / n * 100, truncated; 100 once s > n.
 * For a customer update the overview is this one value under the module started last,
 * otherwise one entry per running module with its own whole percent.
 *
 * An abort chosen in a popup holds until the next download starts, so every later step of
 * the same update stops, but a later update is not cut off by it.
 *
 * Any thread may report. m_ProgressMutex is held while the model changes and while the
 * change is sent, so the HMI sees the changes in the order they were made; popups wait
 * only in m_Popups and never hold it, so progress of other threads and the answer get
 * through while a reporting thread waits for the user.
 */
class DsiProgressTracker : public progress::IProgressTracker
{
public:
    /// Answers of the popups, as download retry codes.
    static constexpr int RESULT_RETRY = 4;
    static constexpr int RESULT_SKIP_MODULE = 8;
    static constexpr int RESULT_SKIP_DEVICE = 16;
    static constexpr int RESULT_SKIP_ALL = 32;

    DsiProgressTracker();
    ~DsiProgressTracker() override;
    DsiProgressTracker(const DsiProgressTracker&) = delete;
    DsiProgressTracker& operator=(const DsiProgressTracker&) = delete;

    void startDownload(int moduleCount, bool customerUpdate) override;
    void startDownload(int succeededModules, int failedModules, int moduleCount,
                       bool customerUpdate) override;
    void startModuleUpdate(const std::string& module) override;
    void updateModuleProgress(const std::string& module, double percent) override;
    void finishModuleUpdate(const std::string& module, int result) override;
    void finishDownload() override;
    /// Nothing to show: the HMI asks for the back documentation itself.
    void requestBackDocumentation() override;
    void requestRestart() override;
    int showError(const std::string& description, const std::string& device, const std::string& module,
                  int popupType, int errorCode, int errorCodeDetailed, unsigned timeoutSeconds) override;
    /// Waits at most PopupWaiter::INFO_POPUP_LIMIT_SECONDS for the acknowledgement.
    void showError(const std::string& message1, const std::string& message2, int popupType, int errorCode,
                   int errorCodeDetailed) override;
    bool isAborted() override;
    /// Always false: nothing here holds an update back.
    bool isCompletionDeferred() override;
    std::string getCurrentModule() override;
    int getStartedModuleCount() override;
    int getModuleCount() override;
    int getSucceededModuleCount() override;
    int getFailedModuleCount() override;
    int getRemainingModuleCount() override;
    void handleUserSelection(int popupId, orv::common::types::SmartPtr<std::string> text,
                             int selection) override;

    /// The whole percent a progress value shows: truncated, within 0 to 100.
    static int wholePercent(double percent);

private:
    void restart(int succeededModules, int failedModules, int moduleCount, bool customerUpdate);
    /// m_ProgressMutex held, as for the other two senders.
    void sendGeneralProgress();
    void sendActiveDevices();
    void sendDevicesOverviewProgress(bool verbose);
    int overallPercent() const;

    const orv::common::logging::Logger m_Logger;
    const orv::velmora::hmi::dsi::swdlprogress::DSIZuruProgressListener m_Listener;
    std::mutex
        m_ProgressMutex; // guards m_CustomerUpdate and m_Aborted; held across every change of m_Counter
    progress::ModuleProgressCounter m_Counter; // locks itself; changed only under m_ProgressMutex
    bool m_CustomerUpdate;
    bool m_Aborted;
    progress::PopupWaiter m_Popups; // its own locks, never taken with m_ProgressMutex held
};

} // namespace orv::velmora::system::swdownload::dsi

#endif
