/*
 * Keeps the lists of observers and passes each event on to one of them. The work sits in three
 * private templates, add, remove and notify; a public method only picks its list and, for an
 * event, a lambda that makes the one observer call. A single mutex serves all the lists and is
 * held just long enough to change or copy one. The interface headers are needed in full because
 * the lambdas call the observers' methods.
 */
#include "control/ObserverRegistry.h"

#include "control/api/IBackDocumentationObserver.h"
#include "control/api/ICheckObserver.h"
#include "control/api/IDownloadObserver.h"
#include "control/api/IModuleUpdateObserver.h"
#include "control/api/ISystemObserver.h"
#include "platform/common/system/MutexGuard.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::observers
{

using orv::common::system::MutexGuard;

ObserverRegistry* ObserverRegistry::getInstance()
{
    // The initialisation of a local static is thread-safe, so first calls from several threads
    // still make one registry. The static is only a pointer, so no destructor runs for the object
    // at exit.
    static ObserverRegistry* const s_pInstance = new ObserverRegistry();
    return s_pInstance;
}

ObserverRegistry::ObserverRegistry() : m_Logger("orv.system.zuru") {}

ObserverRegistry::~ObserverRegistry() = default;

template <class T> void ObserverRegistry::add(std::vector<T*>& observers, T* pObserver)
{
    if (pObserver == nullptr)
    {
        return;
    }
    MutexGuard guard(m_Mutex);
    // An observer added twice has two entries: it is called twice per event and needs two
    // removals.
    observers.push_back(pObserver);
}

template <class T> void ObserverRegistry::remove(std::vector<T*>& observers, T* pObserver)
{
    if (pObserver == nullptr)
    {
        return;
    }
    MutexGuard guard(m_Mutex);
    // Entries are compared by address, and erasing one keeps the others in their order.
    const auto found = std::find(observers.begin(), observers.end(), pObserver);
    if (found != observers.end())
    {
        observers.erase(found);
    }
}

// The list comes in by reference but is read only while it is copied. With A and B in the list, a
// callback of A that removes B does not keep B from being called in this round, and a C added by A
// is first called at the next event.
template <class T, class Call>
void ObserverRegistry::notify(const char* name, const std::vector<T*>& observers, Call call)
{
    m_Logger << 1 << "+" << name;
    std::vector<T*> copy;
    {
        // The inner block ends the guard before the first call. Held longer, it would make the
        // adds and removes of other threads wait for every observer.
        MutexGuard guard(m_Mutex);
        copy = observers;
    }
    for (T* pObserver : copy)
    {
        if (pObserver != nullptr)
        {
            call(*pObserver);
        }
    }
    // Reached only when every observer has returned, so a "+" line without its "-" line means that
    // one threw or is still running.
    m_Logger << 1 << "-" << name;
}

void ObserverRegistry::addBackDocumentationObserver(IBackDocumentationObserver* pObserver)
{
    add(m_BackDocumentationObservers, pObserver);
}

void ObserverRegistry::addCheckObserver(ICheckObserver* pObserver)
{
    add(m_CheckObservers, pObserver);
}

void ObserverRegistry::addDownloadObserver(IDownloadObserver* pObserver)
{
    add(m_DownloadObservers, pObserver);
}

void ObserverRegistry::addModuleUpdateObserver(IModuleUpdateObserver* pObserver)
{
    add(m_ModuleUpdateObservers, pObserver);
}

void ObserverRegistry::addSystemObserver(ISystemObserver* pObserver)
{
    add(m_SystemObservers, pObserver);
}

void ObserverRegistry::removeBackDocumentationObserver(IBackDocumentationObserver* pObserver)
{
    remove(m_BackDocumentationObservers, pObserver);
}

void ObserverRegistry::removeCheckObserver(ICheckObserver* pObserver)
{
    remove(m_CheckObservers, pObserver);
}

void ObserverRegistry::removeDownloadObserver(IDownloadObserver* pObserver)
{
    remove(m_DownloadObservers, pObserver);
}

void ObserverRegistry::removeModuleUpdateObserver(IModuleUpdateObserver* pObserver)
{
    remove(m_ModuleUpdateObservers, pObserver);
}

void ObserverRegistry::removeSystemObserver(ISystemObserver* pObserver)
{
    remove(m_SystemObservers, pObserver);
}

// Selection, download and update events share one list, so a single add brings an observer all
// five.
void ObserverRegistry::notifyEnterUpdateSelection()
{
    notify("notifyEnterUpdateSelection", m_DownloadObservers,
           [](IDownloadObserver& observer) { observer.onEnterUpdateSelection(); });
}

void ObserverRegistry::notifyExitUpdateSelection()
{
    notify("notifyExitUpdateSelection", m_DownloadObservers,
           [](IDownloadObserver& observer) { observer.onExitUpdateSelection(); });
}

void ObserverRegistry::notifyStartDownload()
{
    notify("notifyStartDownload", m_DownloadObservers,
           [](IDownloadObserver& observer) { observer.onStartDownload(); });
}

void ObserverRegistry::notifyStartUpdate()
{
    notify("notifyStartUpdate", m_DownloadObservers,
           [](IDownloadObserver& observer) { observer.onStartUpdate(); });
}

void ObserverRegistry::notifyFinishUpdate(bool success)
{
    notify("notifyFinishUpdate", m_DownloadObservers,
           [success](IDownloadObserver& observer) { observer.onFinishUpdate(success); });
}

// The lambda holds the module by reference, which is enough because notify makes its calls before
// it returns. An observer that needs the module later has to keep its own copy.
void ObserverRegistry::notifyModuleUpdateFinished(const module::ModuleIdentifier& module, int result)
{
    notify("notifyModuleUpdateFinished", m_ModuleUpdateObservers,
           [&module, result](IModuleUpdateObserver& observer)
           { observer.onModuleUpdateFinished(module, result); });
}

void ObserverRegistry::notifyIncompatibleDevices(const std::vector<utils::DeviceChangeEntry>& devices)
{
    notify("notifyIncompatibleDevices", m_CheckObservers,
           [&devices](ICheckObserver& observer) { observer.onIncompatibleDevices(devices); });
}

void ObserverRegistry::notifyIncompatibleModules(const std::vector<utils::IncompatibleModuleEntry>& modules)
{
    notify("notifyIncompatibleModules", m_CheckObservers,
           [&modules](ICheckObserver& observer) { observer.onIncompatibleModules(modules); });
}

void ObserverRegistry::notifyIntegrityCheckResult(const utils::IntegrityCheckResult& result)
{
    notify("notifyIntegrityCheckResult", m_CheckObservers,
           [&result](ICheckObserver& observer) { observer.onIntegrityCheckResult(result); });
}

// The registry keeps no record of a start, so a finish or an abort is passed on even without one
// before it.
void ObserverRegistry::notifyStartBackDocumentation()
{
    notify("notifyStartBackDocumentation", m_BackDocumentationObservers,
           [](IBackDocumentationObserver& observer) { observer.onStartBackDocumentation(); });
}

void ObserverRegistry::notifyFinishBackDocumentation(bool deviceTableWritten, bool wasShown)
{
    notify("notifyFinishBackDocumentation", m_BackDocumentationObservers,
           [deviceTableWritten, wasShown](IBackDocumentationObserver& observer)
           { observer.onFinishBackDocumentation(deviceTableWritten, wasShown); });
}

void ObserverRegistry::notifyAbortBackDocumentation()
{
    notify("notifyAbortBackDocumentation", m_BackDocumentationObservers,
           [](IBackDocumentationObserver& observer) { observer.onAbortBackDocumentation(); });
}

// Returns after the last system observer has returned, so a caller that reboots afterwards has let
// each of them act first.
void ObserverRegistry::notifyPrepareReboot()
{
    notify("notifyPrepareReboot", m_SystemObservers,
           [](ISystemObserver& observer) { observer.onPrepareReboot(); });
}

} // namespace orv::velmora::system::swdownload::observers
