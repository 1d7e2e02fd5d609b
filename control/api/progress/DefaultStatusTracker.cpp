/*
 * Forwards one module's start, progress and finish to the shared tracker, with a non-empty
 * m_Module as the sign that the module is still open. The tracker is held by reference and must
 * outlive this object.
 */
#include "control/api/progress/DefaultStatusTracker.h"

#include "control/api/progress/IProgressTracker.h"

namespace orv::velmora::system::swdownload::progress
{

DefaultStatusTracker::DefaultStatusTracker(IProgressTracker& tracker, const std::string& module)
    : m_Tracker(tracker), m_Module(module)
{
    if (!m_Module.empty())
    {
        m_Tracker.startModuleUpdate(m_Module);
    }
}

DefaultStatusTracker::~DefaultStatusTracker()
{
    if (!m_Module.empty())
    {
        m_Tracker.finishModuleUpdate(m_Module, 0);
    }
}

void DefaultStatusTracker::updateProgress(double percent)
{
    if (!m_Module.empty())
    {
        m_Tracker.updateModuleProgress(m_Module, percent);
    }
}

void DefaultStatusTracker::finish(int result)
{
    if (!m_Module.empty())
    {
        const std::string module = m_Module;
        // Cleared before the report, so even if that throws the destructor does not finish the
        // module a second time.
        m_Module.clear();
        m_Tracker.finishModuleUpdate(module, result);
    }
}

std::string DefaultStatusTracker::getModuleName()
{
    return m_Module;
}

bool DefaultStatusTracker::isAborted()
{
    return m_Tracker.isAborted();
}

} // namespace orv::velmora::system::swdownload::progress
