/*
 * Keeps the books of one download under a single mutex: which modules run and how far, how each
 * ended, and the totals. A module enters m_Progress and m_Results in startModule, advances through
 * updateModule and leaves m_Progress in finishModule, while its result stays. startDownload
 * empties both maps, so it has to come before the modules of a new run are started.
 */
#include "control/api/progress/ModuleProgressCounter.h"

#include <cmath>

namespace orv::velmora::system::swdownload::progress
{

ModuleProgressCounter::ModuleProgressCounter(const orv::common::logging::Logger& logger)
    : m_Logger(logger), m_ModuleCount(0), m_Succeeded(0), m_Failed(0), m_Running(0), m_Aborted(false)
{
}

// The counts passed in carry over a run that continues: 10 modules with 3 succeeded and 1 failed
// begin with 4 started and 6 remaining.
void ModuleProgressCounter::startDownload(int moduleCount, int succeededModules, int failedModules)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Progress.clear();
    m_Results.clear();
    m_CurrentModule.clear();
    m_ModuleCount = moduleCount;
    m_Succeeded = succeededModules;
    m_Failed = failedModules;
    m_Running = 0;
}

// Returns false for a name already started since the last startDownload, a finished one too, and
// leaves the counts as they were.
bool ModuleProgressCounter::startModule(const std::string& module)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Every started module, running or finished, has a result.
    if (m_Results.count(module) != 0)
    {
        m_Logger << 5 << "Try to start update of " << module << " twice!";
        return false;
    }
    if (m_Progress.count(module) != 0)
    {
        m_Logger << 5 << "Try to start update of " << module << " but Module Progress knows it already!";
        return false;
    }
    m_Progress[module] = 0.0;
    m_Results[module] = RESULT_RUNNING;
    m_CurrentModule = module;
    ++m_Running;
    return true;
}

ModuleProgressCounter::ProgressOutcome ModuleProgressCounter::updateModule(const std::string& module,
                                                                           double percent)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Progress.find(module);
    if (found == m_Progress.end())
    {
        m_Logger << 5 << "Invalid request to show progress of module " << module << "count"
                 << m_Progress.count(module);
        return PROGRESS_REFUSED;
    }
    // Refused before it is stored: a NaN compares unequal to everything, so it would pass for a
    // new whole percent.
    if (!std::isfinite(percent))
    {
        m_Logger << 4 << "Invalid progress of module " << module;
        return PROGRESS_REFUSED;
    }
    // Compared with the last report, which is replaced either way: 41.2 to 41.9 is the same whole
    // percent, 41.9 to 42.0 a new one.
    const bool sameWhole = std::floor(found->second) == std::floor(percent);
    found->second = percent;
    return sameWhole ? PROGRESS_SAME_WHOLE_PERCENT : PROGRESS_NEW_WHOLE_PERCENT;
}

bool ModuleProgressCounter::finishModule(const std::string& module, int result)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Progress.find(module);
    if (found == m_Progress.end())
    {
        m_Logger << 5 << "Invalid request to finish update of module " << module;
        return false;
    }
    // Once erased, a second finish fails the lookup above, so a module is counted once.
    m_Progress.erase(found);
    m_Results[module] = result;
    --m_Running;
    if (isSuccess(result))
    {
        ++m_Succeeded;
    }
    else
    {
        ++m_Failed;
    }
    return true;
}

void ModuleProgressCounter::setAborted()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Stays set: no method here clears it, startDownload included.
    m_Aborted = true;
}

bool ModuleProgressCounter::isAborted() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Aborted;
}

std::string ModuleProgressCounter::getCurrentModule() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The module started last, even after it has finished; empty before the first start.
    return m_CurrentModule;
}

int ModuleProgressCounter::getStartedModuleCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Running + m_Succeeded + m_Failed;
}

int ModuleProgressCounter::getModuleCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ModuleCount;
}

int ModuleProgressCounter::getSucceededModuleCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Succeeded;
}

int ModuleProgressCounter::getFailedModuleCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Failed;
}

int ModuleProgressCounter::getRemainingModuleCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Running modules still count as remaining.
    return m_ModuleCount - m_Succeeded - m_Failed;
}

std::map<std::string, double> ModuleProgressCounter::getRunningModules() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Progress;
}

int ModuleProgressCounter::getResult(const std::string& module) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Results.find(module);
    // RESULT_RUNNING while the module runs, -1 when it was not started since startDownload.
    return found != m_Results.end() ? found->second : -1;
}

bool ModuleProgressCounter::isSuccess(int result)
{
    return result == 2 || result == 4 || result == 5;
}

} // namespace orv::velmora::system::swdownload::progress
