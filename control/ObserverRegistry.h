#ifndef KARVEX_CONTROL_OBSERVERREGISTRY_H
#define KARVEX_CONTROL_OBSERVERREGISTRY_H

#include "platform/common/logging/Logger.h"
#include "platform/common/props/Uncopyable.h"
#include "platform/common/system/Mutex.h"

#include <vector>

namespace orv::velmora::system::swdownload
{
namespace module
{
class ModuleIdentifier;
}
namespace utils
{
struct DeviceChangeEntry;
struct IncompatibleModuleEntry;
struct IntegrityCheckResult;
} // namespace utils
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::observers
{

class IBackDocumentationObserver;
class ICheckObserver;
class IDownloadObserver;
class IModuleUpdateObserver;
class ISystemObserver;

/**
 * Who is told of each step of an update: one list of observers per interface. Every
 * notification calls the observers of its list in the order they were added, on the
 * caller's thread, from a copy of the list taken under the mutex, so an observer may add,
 * remove or notify from its callback. An observer that throws ends that notification; the
 * exception goes to the caller. The registry owns no observer and waits for no running
 * notification when one is removed: owners remove theirs only once nothing notifies them.
 *
 * Made on the first getInstance and never destroyed: update threads may still notify
 * while the process exits.
 */
class ObserverRegistry : private orv::common::props::Uncopyable
{
public:
    static ObserverRegistry* getInstance();

    // A null pointer is ignored; adding does not look for the observer first.
    void addBackDocumentationObserver(IBackDocumentationObserver* pObserver);
    void addCheckObserver(ICheckObserver* pObserver);
    void addDownloadObserver(IDownloadObserver* pObserver);
    void addModuleUpdateObserver(IModuleUpdateObserver* pObserver);
    void addSystemObserver(ISystemObserver* pObserver);

    // Takes out the first entry of the observer; none there, nothing changes.
    void removeBackDocumentationObserver(IBackDocumentationObserver* pObserver);
    void removeCheckObserver(ICheckObserver* pObserver);
    void removeDownloadObserver(IDownloadObserver* pObserver);
    void removeModuleUpdateObserver(IModuleUpdateObserver* pObserver);
    void removeSystemObserver(ISystemObserver* pObserver);

    void notifyEnterUpdateSelection();
    void notifyExitUpdateSelection();
    void notifyStartDownload();
    void notifyStartUpdate();
    void notifyFinishUpdate(bool success);
    void notifyModuleUpdateFinished(const module::ModuleIdentifier& module, int result);
    void notifyIncompatibleDevices(const std::vector<utils::DeviceChangeEntry>& devices);
    void notifyIncompatibleModules(const std::vector<utils::IncompatibleModuleEntry>& modules);
    void notifyIntegrityCheckResult(const utils::IntegrityCheckResult& result);
    void notifyStartBackDocumentation();
    void notifyFinishBackDocumentation(bool deviceTableWritten, bool wasShown);
    void notifyAbortBackDocumentation();
    void notifyPrepareReboot();

private:
    ObserverRegistry();
    virtual ~ObserverRegistry();

    template <class T> void add(std::vector<T*>& observers, T* pObserver);
    template <class T> void remove(std::vector<T*>& observers, T* pObserver);
    template <class T, class Call> void notify(const char* name, const std::vector<T*>& observers, Call call);

    orv::common::logging::Logger m_Logger;
    // The five lists are guarded by m_Mutex, which is never held while an observer runs.
    std::vector<IBackDocumentationObserver*> m_BackDocumentationObservers;
    std::vector<ICheckObserver*> m_CheckObservers;
    std::vector<IDownloadObserver*> m_DownloadObservers;
    std::vector<IModuleUpdateObserver*> m_ModuleUpdateObservers;
    std::vector<ISystemObserver*> m_SystemObservers;
    orv::common::system::Mutex m_Mutex;
};

} // namespace orv::velmora::system::swdownload::observers

#endif
