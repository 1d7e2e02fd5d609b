#ifndef KARVEX_CONTROL_API_PROGRESS_MODULEPROGRESSCOUNTER_H
#define KARVEX_CONTROL_API_PROGRESS_MODULEPROGRESSCOUNTER_H

#include "platform/common/logging/Logger.h"

#include <map>
#include <mutex>
#include <string>

namespace orv::velmora::system::swdownload::progress
{

/**
 * What a progress tracker keeps of the running download, shared by every tracker so they
 * count alike. A download of n modules, s succeeded, f failed and r running reports
 * started r + s + f and remaining n - s - f. Each module goes once from not started to
 * running to finished; reports in the wrong state are logged and change nothing. Results
 * 2, 4 and 5 count as succeeded. The abort flag, once set, stays set for the life of the
 * counter: callers rely on an abort surviving the start of a further download.
 *
 * Every operation may be called from any thread.
 */
class ModuleProgressCounter
{
public:
    /// The result a started module has until it finishes.
    static constexpr int RESULT_RUNNING = 255;

    /// How a progress report was taken.
    enum ProgressOutcome
    {
        PROGRESS_REFUSED,
        PROGRESS_SAME_WHOLE_PERCENT,
        PROGRESS_NEW_WHOLE_PERCENT
    };

    /// Refusals are logged on the logger.
    explicit ModuleProgressCounter(const orv::common::logging::Logger& logger);

    /// A new download: the modules, the current module and the counts are cleared.
    void startDownload(int moduleCount, int succeededModules = 0, int failedModules = 0);
    /// False, logged at level 5, for a module already started in this download.
    bool startModule(const std::string& module);
    /// Refused, logged at level 5, for a module that is not running.
    ProgressOutcome updateModule(const std::string& module, double percent);
    /// False, logged at level 5, for a module that is not running.
    bool finishModule(const std::string& module, int result);
    void setAborted();

    bool isAborted() const;
    std::string getCurrentModule() const;
    int getStartedModuleCount() const;
    int getModuleCount() const;
    int getSucceededModuleCount() const;
    int getFailedModuleCount() const;
    int getRemainingModuleCount() const;
    /// The running modules with their progress in percent.
    std::map<std::string, double> getRunningModules() const;
    /// RESULT_RUNNING while the module runs; -1 when it was not started.
    int getResult(const std::string& module) const;

    static bool isSuccess(int result);

private:
    const orv::common::logging::Logger m_Logger;
    mutable std::mutex m_Mutex; // guards every field below
    int m_ModuleCount;
    int m_Succeeded;
    int m_Failed;
    int m_Running;
    std::string m_CurrentModule;
    std::map<std::string, double> m_Progress; // running modules
    std::map<std::string, int> m_Results;     // every started module
    bool m_Aborted;
};

} // namespace orv::velmora::system::swdownload::progress

#endif
