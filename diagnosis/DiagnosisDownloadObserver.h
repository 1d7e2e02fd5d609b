/*
 * Links the observer interfaces of the update to a diagnosis service that it uses but does not
 * own. Construction registers the object and destruction removes it, so the service must stay
 * valid for as long as the observer exists. Device flags and module flags form two separate sets,
 * and each set goes out with its own message.
 */
#ifndef KARVEX_DIAGNOSIS_DIAGNOSISDOWNLOADOBSERVER_H
#define KARVEX_DIAGNOSIS_DIAGNOSISDOWNLOADOBSERVER_H

#include "control/api/IBackDocumentationObserver.h"
#include "control/api/ICheckObserver.h"
#include "control/api/IDownloadObserver.h"
#include "control/api/IModuleUpdateObserver.h"

#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::diagnosis
{

// A forward declaration is enough here, since only a pointer is held; it also lets ZuruDiagnosis
// have this observer as a member.
class ZuruDiagnosis;

/**
 * Turns each update step reported through the observer registry into one notification of
 * the diagnosis service, folding the check results into flags and counts. Registered for
 * exactly its lifetime; runs on the thread that reports the step and keeps no state.
 */
class DiagnosisDownloadObserver : public observers::IBackDocumentationObserver,
                                  public observers::IDownloadObserver,
                                  public observers::ICheckObserver,
                                  public observers::IModuleUpdateObserver
{
public:
    // One bit per kind of finding, so that several kinds can be combined in one byte.
    static constexpr uint8_t FLAG_DEVICE_LOST = 0x10;
    static constexpr uint8_t FLAG_DEVICE_NEW = 0x08;
    static constexpr uint8_t FLAG_DEVICE_CHANGED = 0x02;
    static constexpr uint8_t FLAG_MODULE_NEWER = 0x04;
    static constexpr uint8_t FLAG_MODULE_MISSING = 0x01;
    // Same value as FLAG_DEVICE_CHANGED, which does not clash because device and module flags are
    // never put into the same byte.
    static constexpr uint8_t FLAG_MODULE_OLDER = 0x02;

    explicit DiagnosisDownloadObserver(ZuruDiagnosis* pDiagnosis);
    ~DiagnosisDownloadObserver() override;
    // Not copyable: the registry knows the object by its address, and a copy would not be
    // registered but would still deregister itself on destruction.
    DiagnosisDownloadObserver(const DiagnosisDownloadObserver&) = delete;
    DiagnosisDownloadObserver& operator=(const DiagnosisDownloadObserver&) = delete;

    void onStartBackDocumentation() override;
    void onAbortBackDocumentation() override;
    void onFinishBackDocumentation(bool deviceTableStored, bool backDocumentationStarted) override;
    void onEnterUpdateSelection() override;
    void onExitUpdateSelection() override;
    void onStartDownload() override;
    void onStartUpdate() override;
    void onFinishUpdate(bool success) override;
    void onIncompatibleDevices(const std::vector<utils::DeviceChangeEntry>& devices) override;
    void onIncompatibleModules(const std::vector<utils::IncompatibleModuleEntry>& modules) override;
    void onIntegrityCheckResult(const utils::IntegrityCheckResult& result) override;
    void onModuleUpdateFinished(const module::ModuleIdentifier& module, int result) override;

private:
    // Not deleted here and used without a null check, so it must point to a live object.
    ZuruDiagnosis* const m_pDiagnosis;
};

} // namespace orv::velmora::system::swdownload::diagnosis

#endif
