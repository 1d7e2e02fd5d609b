/*
 * Passes update progress and check results on to the diagnosis service. The constructor enters the
 * object in the observer registry and the destructor takes it out again; in between, the
 * registry's callbacks each end in at most one call on ZuruDiagnosis. Progress steps are handed
 * through unchanged, while the two incompatibility lists are condensed to the first entry, a set
 * of flags and a limited count. Failed integrity checks and failed module updates are passed on as
 * a bare error without details.
 */
#include "diagnosis/DiagnosisDownloadObserver.h"

#include "control/ObserverRegistry.h"
#include "control/api/CheckResults.h"
#include "control/api/ISystemObserver.h"
#include "diagnosis/ZuruDiagnosis.h"
#include "metainfo/api/module/ModuleUpdate.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::diagnosis
{

namespace
{
// Largest count that fits the uint8_t passed to the diagnosis service.
constexpr size_t MAX_COUNT = 255;

// Saturates instead of wrapping: 300 entries give 255, where a plain cast would give 44 and 256
// entries would look like none.
uint8_t countOf(size_t entries)
{
    return static_cast<uint8_t>(std::min(entries, MAX_COUNT));
}
} // namespace

// Only stores the pointer and calls nothing on it, because ZuruDiagnosis passes its own this while
// it is still being constructed.
DiagnosisDownloadObserver::DiagnosisDownloadObserver(ZuruDiagnosis* pDiagnosis) : m_pDiagnosis(pDiagnosis)
{
    observers::ObserverRegistry* pRegistry = observers::ObserverRegistry::getInstance();
    pRegistry->addBackDocumentationObserver(this);
    pRegistry->addCheckObserver(this);
    pRegistry->addDownloadObserver(this);
    pRegistry->addModuleUpdateObserver(this);
    // Not a system observer: the registry ignores the null pointer.
    pRegistry->addSystemObserver(dynamic_cast<observers::ISystemObserver*>(this));
}

DiagnosisDownloadObserver::~DiagnosisDownloadObserver()
{
    // Mirrors the constructor call for call; an entry left behind would keep a pointer to a
    // destroyed object.
    observers::ObserverRegistry* pRegistry = observers::ObserverRegistry::getInstance();
    pRegistry->removeBackDocumentationObserver(this);
    pRegistry->removeCheckObserver(this);
    pRegistry->removeDownloadObserver(this);
    pRegistry->removeModuleUpdateObserver(this);
    pRegistry->removeSystemObserver(dynamic_cast<observers::ISystemObserver*>(this));
}

void DiagnosisDownloadObserver::onStartBackDocumentation()
{
    m_pDiagnosis->startBackdocumentation();
}

void DiagnosisDownloadObserver::onAbortBackDocumentation()
{
    m_pDiagnosis->abortBackDocumentation();
}

void DiagnosisDownloadObserver::onFinishBackDocumentation(bool deviceTableStored,
                                                          bool backDocumentationStarted)
{
    m_pDiagnosis->finishBackDocumentation(deviceTableStored, backDocumentationStarted);
}

void DiagnosisDownloadObserver::onEnterUpdateSelection()
{
    m_pDiagnosis->enterZuruSelect();
}

void DiagnosisDownloadObserver::onExitUpdateSelection()
{
    m_pDiagnosis->exitZuruSelect();
}

void DiagnosisDownloadObserver::onStartDownload()
{
    m_pDiagnosis->startDownload();
}

void DiagnosisDownloadObserver::onStartUpdate()
{
    m_pDiagnosis->startSoftwareUpdate();
}

void DiagnosisDownloadObserver::onFinishUpdate(bool success)
{
    m_pDiagnosis->updateFinished(success);
}

void DiagnosisDownloadObserver::onIncompatibleDevices(const std::vector<utils::DeviceChangeEntry>& devices)
{
    // An empty list is sent as well, with no name, no flags and count 0, so the result "nothing
    // incompatible" also reaches the diagnosis side.
    if (devices.empty())
    {
        m_pDiagnosis->sendDeviceChanges("", 0, 0, 0, 0);
        return;
    }
    // The flags cover the whole list although only the first device is named below: one lost and
    // one new device give 0x10 | 0x08 = 0x18 with count 2.
    uint8_t flags = 0;
    for (const utils::DeviceChangeEntry& entry : devices)
    {
        if (entry.changeKind == utils::DeviceChangeEntry::LOST)
        {
            flags |= FLAG_DEVICE_LOST;
        }
        else if (entry.changeKind == utils::DeviceChangeEntry::NEW)
        {
            flags |= FLAG_DEVICE_NEW;
        }
        else
        {
            // Any kind other than LOST and NEW is reported as changed.
            flags |= FLAG_DEVICE_CHANGED;
        }
    }
    const utils::DeviceChangeEntry& first = devices.front();
    m_pDiagnosis->sendDeviceChanges(first.device.getName(), first.device.getIndex(), first.deviceKind, flags,
                                    countOf(devices.size()));
}

void DiagnosisDownloadObserver::onIncompatibleModules(
    const std::vector<utils::IncompatibleModuleEntry>& modules)
{
    if (modules.empty())
    {
        m_pDiagnosis->sendSoftwareIncompatible("", "", 0, 0);
        return;
    }
    uint8_t flags = 0;
    for (const utils::IncompatibleModuleEntry& entry : modules)
    {
        switch (entry.kind)
        {
        case utils::newer_version:
            flags |= FLAG_MODULE_NEWER;
            break;
        case utils::not_present:
            flags |= FLAG_MODULE_MISSING;
            break;
        case utils::older_version:
            flags |= FLAG_MODULE_OLDER;
            break;
        // Other kinds set no flag but are still part of the count, so a count above 0 can go out
        // with flags 0.
        default:
            break;
        }
    }
    const utils::IncompatibleModuleEntry& first = modules.front();
    m_pDiagnosis->sendSoftwareIncompatible(first.device.getName(), first.module.getModuleName(), flags,
                                           countOf(modules.size()));
}

void DiagnosisDownloadObserver::onIntegrityCheckResult(const utils::IntegrityCheckResult& result)
{
    // Both error lists lead to the same single message, even when both have entries; a result
    // without errors sends nothing, unlike the two list reports above.
    if (!result.signatureErrors.empty() || !result.integrityErrors.empty())
    {
        m_pDiagnosis->sendFlashError();
    }
}

void DiagnosisDownloadObserver::onModuleUpdateFinished(const module::ModuleIdentifier&, int result)
{
    // Other results are passed over here, and the failed module is not named in the message.
    if (result == module::UPDATE_RESULT_FAILED)
    {
        m_pDiagnosis->sendZuruErrorOccured();
    }
}

} // namespace orv::velmora::system::swdownload::diagnosis
