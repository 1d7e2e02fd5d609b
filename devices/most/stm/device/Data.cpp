/*
 * Walks the module updates of one device, keeping one result per module and sending starts and
 * finishes to the journal and the progress tracker. setModuleUpdates resets the walk; in the
 * compatibility mode nextModule then closes one module and opens the next, while in the new update
 * mode setCurrentModuleUpdate picks the module. The helpers act on m_CurrentModule, so a result
 * has to be set before the step that closes its module. Nested calls take m_ModuleMutex again,
 * which works because it is recursive.
 */
#include "devices/most/stm/device/Data.h"

#include "control/api/progress/IProgressTracker.h"
#include "platform/common/system/MutexGuard.h"
#include "state/DownloadJournalWriter.h"

namespace orv::velmora::system::swdownload::device::most::stm::device
{

using orv::common::system::MutexGuard;

namespace
{
const uint32_t BOOTLOADER = 1;
const char* const UNSPECIFIED_MODULE = "(unspecified MOST update module)";
} // namespace

// The device result starts at 4, so until 2 is stored abortRemainingModules acts and
// finishAllModules returns at once. Download state 0xFF makes isDownloading false before the first
// report.
Data::Data(const orv::common::logging::Logger& logger, IDeviceActions* pDevice,
           const DeviceIdentifier& identifier, bool newUpdateMode)
    : m_Logger(logger), m_pDevice(pDevice), m_Identifier(identifier), m_NewUpdateMode(newUpdateMode),
      m_pTracker(nullptr), m_pJournal(nullptr), m_DownloadState(0xFF), m_DeviceReady(true), m_FlashTimeout(0),
      m_DeviceResult(4), m_RetryCount(0), m_UpdateProcessed(0, 1), m_ModuleMutex(), m_ModuleUpdates(),
      m_CurrentModule(-1), m_ModuleResults(), m_FinishJournaled()
{
}

Data::~Data() = default;

Data::ModuleUpdates Data::getModuleUpdates() const
{
    MutexGuard guard(m_ModuleMutex);
    return m_ModuleUpdates;
}

bool Data::hasCurrentModule() const
{
    // Callers hold m_ModuleMutex; -1, the value before a module is opened, fails the first test.
    return m_CurrentModule >= 0 && static_cast<size_t>(m_CurrentModule) < m_ModuleUpdates.size();
}

void Data::setCurrentModuleResult(uint32_t result)
{
    MutexGuard guard(m_ModuleMutex);
    if (hasCurrentModule() && static_cast<size_t>(m_CurrentModule) < m_ModuleResults.size())
    {
        m_ModuleResults[static_cast<size_t>(m_CurrentModule)] = result;
    }
}

uint32_t Data::getCurrentModuleResult()
{
    MutexGuard guard(m_ModuleMutex);
    if (hasCurrentModule() && static_cast<size_t>(m_CurrentModule) < m_ModuleResults.size())
    {
        return m_ModuleResults[static_cast<size_t>(m_CurrentModule)];
    }
    return RESULT_NONE;
}

module::ModuleUpdate::Ptr Data::getCurrentModuleUpdate()
{
    MutexGuard guard(m_ModuleMutex);
    return hasCurrentModule() ? m_ModuleUpdates[static_cast<size_t>(m_CurrentModule)]
                              : module::ModuleUpdate::Ptr();
}

std::string Data::getCurrentModuleUpdateId()
{
    const module::ModuleUpdate::Ptr current = getCurrentModuleUpdate();
    return current.isNull() ? "(unspecified module update ID)" : current->toString();
}

std::string Data::getCurrentModuleShortName()
{
    const module::ModuleUpdate::Ptr current = getCurrentModuleUpdate();
    if (current.isNull())
    {
        return UNSPECIFIED_MODULE;
    }
    return current->getModuleName() + (current->getModuleType() == BOOTLOADER ? " (Bootloader)" : "");
}

std::string Data::getCurrentModuleName()
{
    const module::ModuleUpdate::Ptr current = getCurrentModuleUpdate();
    return current.isNull() ? UNSPECIFIED_MODULE
                            : m_Identifier.toString() + "::" + getCurrentModuleShortName();
}

void Data::writeJournalStart()
{
    MutexGuard guard(m_ModuleMutex);
    // One load of the atomic pointer, so the null check and the call below use the same journal.
    const DownloadJournalWriter* pJournal = m_pJournal;
    if (pJournal != nullptr)
    {
        pJournal->writeStart(m_Identifier.getName(), getCurrentModuleUpdateId());
        markFinishJournaled(false);
    }
}

void Data::markFinishJournaled(bool journaled)
{
    if (hasCurrentModule() && static_cast<size_t>(m_CurrentModule) < m_FinishJournaled.size())
    {
        m_FinishJournaled[static_cast<size_t>(m_CurrentModule)] = journaled;
    }
}

void Data::writeJournalFinish()
{
    MutexGuard guard(m_ModuleMutex);
    const DownloadJournalWriter* pJournal = m_pJournal;
    const uint32_t result = getCurrentModuleResult();
    // Result 0 means no current module or no outcome yet, so no finish line is written and the
    // module stays unmarked.
    if (pJournal == nullptr || result == RESULT_NONE)
    {
        return;
    }
    pJournal->writeFinish(m_Identifier.getName(), getCurrentModuleUpdateId(), static_cast<int>(result));
    markFinishJournaled(true);
    const module::ModuleUpdate::Ptr current = getCurrentModuleUpdate();
    if (!current.isNull())
    {
        current->setUpdateResult(static_cast<int>(result));
    }
}

void Data::reportModuleStart()
{
    progress::IProgressTracker* pTracker = m_pTracker;
    if (pTracker != nullptr)
    {
        pTracker->startModuleUpdate(getCurrentModuleName());
    }
}

void Data::reportModuleResult()
{
    progress::IProgressTracker* pTracker = m_pTracker;
    if (pTracker == nullptr)
    {
        return;
    }
    const uint32_t result = getCurrentModuleResult();
    const std::string name = getCurrentModuleName();
    if (result == RESULT_FINISHED)
    {
        // A finished module is raised to 100 before it is closed; other results leave its progress
        // where it was.
        pTracker->updateModuleProgress(name, 100.0);
    }
    pTracker->finishModuleUpdate(name, static_cast<int>(result));
}

bool Data::setModuleUpdates(const ModuleUpdates& moduleUpdates)
{
    {
        MutexGuard guard(m_ModuleMutex);
        m_ModuleUpdates = moduleUpdates;
        m_CurrentModule = -1;
        // Both lists get one entry per module, since they are indexed with the same
        // m_CurrentModule.
        m_ModuleResults.assign(moduleUpdates.size(), RESULT_NONE);
        m_FinishJournaled.assign(moduleUpdates.size(), false);
    }
    return nextModule();
}

// Example in the compatibility mode with two modules: the first call opens index 0 and returns
// true, the second closes 0 and opens 1, the third closes 1 and returns false with the index still
// at 1. Closing journals the result as it stands; opening clears the retry count.
bool Data::nextModule()
{
    if (m_NewUpdateMode)
    {
        return true;
    }
    MutexGuard guard(m_ModuleMutex);
    if (m_CurrentModule != -1)
    {
        writeJournalFinish();
        reportModuleResult();
        if (static_cast<size_t>(m_CurrentModule) + 1 >= m_ModuleUpdates.size())
        {
            m_RetryCount = 0;
            return false;
        }
        ++m_CurrentModule;
    }
    else
    {
        if (m_ModuleResults.empty())
        {
            m_RetryCount = 0;
            return false;
        }
        m_CurrentModule = 0;
    }
    writeJournalStart();
    reportModuleStart();
    m_RetryCount = 0;
    return true;
}

bool Data::hasNextModule()
{
    return m_NewUpdateMode ? false : nextModule();
}

bool Data::setCurrentModuleUpdate(const std::string& moduleName, uint8_t hardwareIndex, int sectionType)
{
    m_Logger << 1 << "Data::setCurrentModuleUpdate(moduleName=" << moduleName
             << ",hardwareIndex=" << static_cast<unsigned>(hardwareIndex) << ",sectionType=" << sectionType
             << ")";
    MutexGuard guard(m_ModuleMutex);
    // Reports the module being left while m_CurrentModule still points at it; its journal finish
    // is not written here.
    reportModuleResult();
    bool found = false;
    for (size_t i = 0; i < m_ModuleUpdates.size(); ++i)
    {
        const module::ModuleUpdate& candidate = *m_ModuleUpdates[i];
        if (candidate.getModuleName() == moduleName && candidate.getHardwareIndex() == hardwareIndex &&
            candidate.getModuleType() == static_cast<uint32_t>(sectionType))
        {
            m_CurrentModule = static_cast<int>(i);
            writeJournalStart();
            reportModuleStart();
            found = true;
            break;
        }
    }
    m_Logger << 2 << "Current module is " << getCurrentModuleShortName();
    // Without a match the former module stays current.
    return found;
}

void Data::abortRemainingModules()
{
    if (m_DeviceResult == 2)
    {
        return;
    }
    MutexGuard guard(m_ModuleMutex);
    // Set before nextModule, which journals the result it finds. With three modules and index 1
    // current in the compatibility mode, indexes 1 and 2 end with 3 while index 0 keeps its
    // result.
    setCurrentModuleResult(RESULT_FAILED);
    if (m_NewUpdateMode)
    {
        // The walk never ends in this mode: only the open module can be closed here.
        return;
    }
    while (nextModule())
    {
        setCurrentModuleResult(RESULT_FAILED);
    }
}

void Data::finishAllModules()
{
    if (m_DeviceResult != 2)
    {
        return;
    }
    MutexGuard guard(m_ModuleMutex);
    for (size_t i = 0; i < m_ModuleResults.size(); ++i)
    {
        // The journal helpers work on the current module, so the index follows the loop and ends
        // on the last module.
        m_CurrentModule = static_cast<int>(i);
        if (m_ModuleResults[i] == RESULT_NONE)
        {
            m_ModuleResults[i] = RESULT_ENDED;
        }
        if (m_FinishJournaled[i])
        {
            continue;
        }
        // With results 2, 0, 0 and only the first finish journaled, the first module is skipped
        // and the others get a start and a finish with result 1.
        writeJournalStart();
        writeJournalFinish();
    }
}

} // namespace orv::velmora::system::swdownload::device::most::stm::device
