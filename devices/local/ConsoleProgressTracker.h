#ifndef KARVEX_DEVICES_LOCAL_CONSOLEPROGRESSTRACKER_H
#define KARVEX_DEVICES_LOCAL_CONSOLEPROGRESSTRACKER_H

#include "control/api/progress/IProgressTracker.h"
#include "control/api/progress/ModuleProgressCounter.h"
#include "platform/common/messaging/MessageQueue.h"
#include "platform/common/system/Runnable.h"
#include "platform/common/system/Thread.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace orv::velmora::system::swdownload::progress
{

/**
 * A progress tracker that shows an update on standard output instead of the HMI: one line
 * for the download, each module's start and end, every error and the end, and a progress bar
 * that its own thread "ConsoleProgessBar" draws. It answers every question at once (an error
 * popup skips the module, an abort is never asked for), so an update never waits on it.
 *
 * On a terminal the bar is one line redrawn ten times a second with a turning head; on
 * anything else (a log file, a pipe) each value the bar takes is one plain line, so the
 * output stays readable. The bar thread is started by the first progress value, takes at
 * most one value per 2 s, and is joined when a module reports 100 % (or at destruction).
 *
 * The operations are for one reporting thread at a time; the bar thread only reads the queue
 * and writes the output.
 */
class ConsoleProgressTracker : public IProgressTracker, private orv::common::system::Runnable
{
public:
    /// Writes to standard output; bar redraws only when it is a terminal.
    ConsoleProgressTracker();
    /// Writes to out; terminal selects the redrawn bar over plain lines.
    ConsoleProgressTracker(std::ostream& out, bool terminal);
    /// Ends a bar thread still running (its progress never reached 100).
    ~ConsoleProgressTracker() override;
    ConsoleProgressTracker(const ConsoleProgressTracker&) = delete;
    ConsoleProgressTracker& operator=(const ConsoleProgressTracker&) = delete;

    /// At most one value per this many milliseconds reaches the bar (besides the final 100).
    static constexpr uint32_t PUSH_INTERVAL_MS = 2000;
    /// Marks of a full bar.
    static constexpr unsigned BAR_WIDTH = 80;
    static constexpr const char* BAR_THREAD_NAME = "ConsoleProgessBar";

    void startDownload(int moduleCount, bool customerUpdate) override;
    void startDownload(int succeededModules, int failedModules, int moduleCount,
                       bool customerUpdate) override;
    void startModuleUpdate(const std::string& module) override;
    void updateModuleProgress(const std::string& module, double percent) override;
    void finishModuleUpdate(const std::string& module, int result) override;
    void finishDownload() override;
    void requestBackDocumentation() override;
    void requestRestart() override;
    /// Prints the error; always skip_module.
    int showError(const std::string& description, const std::string& device, const std::string& module,
                  int popupType, int errorCode, int errorCodeDetailed, unsigned timeoutSeconds) override;
    void showError(const std::string& message1, const std::string& message2, int popupType, int errorCode,
                   int errorCodeDetailed) override;
    bool isAborted() override { return false; }
    bool isCompletionDeferred() override { return false; }
    /// The module started last; empty once it finished.
    std::string getCurrentModule() override;
    int getStartedModuleCount() override { return m_Counter.getStartedModuleCount(); }
    int getModuleCount() override { return m_Counter.getModuleCount(); }
    int getSucceededModuleCount() override { return m_Counter.getSucceededModuleCount(); }
    int getFailedModuleCount() override { return m_Counter.getFailedModuleCount(); }
    int getRemainingModuleCount() override { return m_Counter.getRemainingModuleCount(); }
    void handleUserSelection(int, orv::common::types::SmartPtr<std::string>, int) override {}

    /// The bar line's text between the line start and the end: "<", the bar, ">", the percent.
    static std::string barLine(const std::string& bar, double value);

private:
    /// The bar thread.
    void run() override;
    /// Writes text and flushes, whole, so lines of the two threads do not interleave.
    void print(const std::string& text);
    /// Hands the final value to a running bar and joins it. m_Mutex held.
    void stopBar();

    std::ostream& m_Out;
    const bool m_Terminal;
    std::mutex m_OutputMutex; // guards writes to m_Out
    ModuleProgressCounter m_Counter;
    // Guards m_CurrentModule, m_NextPushTick, m_BarStarted, m_BarActive, starting and joining the bar.
    std::mutex m_Mutex;
    std::string m_CurrentModule;
    std::atomic<bool> m_StopRequested;
    orv::common::messaging::MessageQueue<double> m_ProgressQueue;
    uint32_t m_NextPushTick;
    bool m_BarStarted; // once per tracker
    bool m_BarActive;  // started and not yet joined
    orv::common::system::Thread m_BarThread;
};

} // namespace orv::velmora::system::swdownload::progress

#endif
