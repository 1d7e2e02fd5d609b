/*
 * Provides a progress tracker for tests that care only about popups. Reports about downloads and
 * modules are dropped and the state queries return constants, so nothing reported can be read back
 * through them. Both showError overloads append to one list, which getPopups exposes.
 */
#ifndef KARVEX_CONTROL_API_PROGRESS_TESTSUPPORT_FAKEPROGRESSTRACKER_H
#define KARVEX_CONTROL_API_PROGRESS_TESTSUPPORT_FAKEPROGRESSTRACKER_H

#include "control/api/progress/IProgressTracker.h"

#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::progress
{

/// Answers at once and notes the popups it was asked to show ("message1|message2" or the description).
class FakeProgressTracker : public IProgressTracker
{
public:
    void startDownload(int, bool) override {}
    void startDownload(int, int, int, bool) override {}
    void startModuleUpdate(const std::string&) override {}
    void updateModuleProgress(const std::string&, double) override {}
    void finishModuleUpdate(const std::string&, int) override {}
    void finishDownload() override {}
    void requestBackDocumentation() override {}
    void requestRestart() override {}
    int showError(const std::string& description, const std::string& device, const std::string& module,
                  int popupType, int errorCode, int errorCodeDetailed, unsigned timeoutSeconds) override;
    void showError(const std::string& message1, const std::string& message2, int popupType, int errorCode,
                   int errorCodeDetailed) override;
    // Fixed at false, so code that polls for an abort is not stopped by this tracker;
    // ScriptedProgressTracker offers an abort a test can set.
    bool isAborted() override { return false; }
    bool isCompletionDeferred() override { return false; }
    std::string getCurrentModule() override { return std::string(); }
    int getStartedModuleCount() override { return 0; }
    int getModuleCount() override { return 0; }
    int getSucceededModuleCount() override { return 0; }
    int getFailedModuleCount() override { return 0; }
    // Stays 0 even after startDownload with a positive count, so a caller that checks it sees
    // nothing left to do.
    int getRemainingModuleCount() override { return 0; }
    void handleUserSelection(int, orv::common::types::SmartPtr<std::string>, int) override {}

    // Refers to the live list: later popups show up in it, and it must not be used after the
    // tracker is gone.
    const std::vector<std::string>& getPopups() const { return m_Popups; }

private:
    std::vector<std::string> m_Popups;
};

} // namespace orv::velmora::system::swdownload::progress

#endif
