#ifndef KARVEX_CONTROL_API_PROGRESS_TESTSUPPORT_SCRIPTEDPROGRESSTRACKER_H
#define KARVEX_CONTROL_API_PROGRESS_TESTSUPPORT_SCRIPTEDPROGRESSTRACKER_H

#include "control/api/progress/IProgressTracker.h"
#include "control/api/progress/ModuleProgressCounter.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::progress::test
{

/**
 * A progress tracker for tests of code that reports progress: it counts as every tracker
 * does (ModuleProgressCounter), logs each call, answers error popups from answers queued
 * per popup type, and aborts when the script says so. Nothing blocks: a popup without a
 * queued answer gets the default answer (NO_ANSWER, as if nobody answered in time) at once.
 * Every operation may be called from any thread.
 */
class ScriptedProgressTracker : public IProgressTracker
{
public:
    /// One error or information popup as it was asked for.
    struct Popup
    {
        std::string m_Description; ///< message1 for an information popup
        std::string m_Device;      ///< message2 for an information popup
        std::string m_Module;      ///< empty for an information popup
        int m_PopupType;
        int m_ErrorCode;
        int m_ErrorCodeDetailed;
        unsigned m_TimeoutSeconds; ///< 0 for an information popup
        bool m_Information;
        int m_Answer; ///< what showError returned; 0 for an information popup
    };

    ScriptedProgressTracker();

    // Script.
    /// The next error popup of that type answers code.
    void queueAnswer(int popupType, int code);
    /// Answers for every popup type without a queued one (NO_ANSWER at first).
    void setDefaultAnswer(int code);
    /// Sets the abort flag now (it stays set).
    void abort();
    /// Sets the abort flag when the module finishes (or at once when it was already finished).
    void abortWhenModuleFinishes(const std::string& module);
    /// Sets the abort flag when the n-th error popup (counted from 1) is answered.
    void abortAtPopup(std::size_t n);
    void setCompletionDeferred(bool deferred);

    // Record.
    /// One line per call, e.g. "startModuleUpdate cpuplus::ifs", "finishModuleUpdate cpuplus::ifs 2",
    /// "updateModuleProgress cpuplus::ifs 50", "startDownload 3 false", "showError ...".
    std::vector<std::string> getCalls() const;
    /// The calls that start with the prefix.
    std::vector<std::string> getCalls(const std::string& prefix) const;
    std::vector<Popup> getPopups() const;
    /// Popups as "description|device|module|type|code|detail|timeout -> answer".
    std::vector<std::string> getPopupLines() const;
    const ModuleProgressCounter& getCounter() const { return m_Counter; }
    /// How often isAborted was asked.
    std::size_t getAbortQueries() const { return m_AbortQueries; }

    void startDownload(int moduleCount, bool customerUpdate) override;
    void startDownload(int succeededModules, int failedModules, int moduleCount,
                       bool customerUpdate) override;
    void startModuleUpdate(const std::string& module) override;
    void updateModuleProgress(const std::string& module, double percent) override;
    void finishModuleUpdate(const std::string& module, int result) override;
    void finishDownload() override;
    void requestBackDocumentation() override;
    void requestRestart() override;
    int showError(const std::string& description, const std::string& device, const std::string& module,
                  int popupType, int errorCode, int errorCodeDetailed, unsigned timeoutSeconds) override;
    void showError(const std::string& message1, const std::string& message2, int popupType, int errorCode,
                   int errorCodeDetailed) override;
    bool isAborted() override;
    bool isCompletionDeferred() override;
    std::string getCurrentModule() override;
    int getStartedModuleCount() override;
    int getModuleCount() override;
    int getSucceededModuleCount() override;
    int getFailedModuleCount() override;
    int getRemainingModuleCount() override;
    void handleUserSelection(int popupId, orv::common::types::SmartPtr<std::string> text,
                             int selection) override;

private:
    void record(const std::string& call);

    ModuleProgressCounter m_Counter;
    mutable std::mutex m_Mutex; // guards every field below
    std::vector<std::string> m_Calls;
    std::vector<Popup> m_Popups;
    std::map<int, std::deque<int>> m_Answers;
    int m_DefaultAnswer;
    std::vector<std::string> m_AbortModules;
    std::size_t m_AbortPopup;
    std::size_t m_ErrorPopups;
    bool m_CompletionDeferred;
    std::atomic<std::size_t> m_AbortQueries;
};

} // namespace orv::velmora::system::swdownload::progress::test

#endif
