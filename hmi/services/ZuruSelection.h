#ifndef KARVEX_HMI_SERVICES_ZURUSELECTION_H
#define KARVEX_HMI_SERVICES_ZURUSELECTION_H

#include "hmi/runtime/swdlselection/DSIZuruSelection.h"
#include "hmi/services/DsiDownloadObserver.h"
#include "hmi/services/ZuruSelectionAsync.h"
#include "platform/common/logging/Logger.h"

#include <functional>

namespace orv::velmora::system::swdownload
{
class DownloadManager;
}
namespace orv::velmora::system::swdownload::utils
{
class ZuruWorker;
}

namespace orv::velmora::system::swdownload::dsi
{

class ZuruDsiState;

/**
 * The service's side of the HMI's update selection (instance 0). Requests arrive on the
 * event-dispatch thread; each is refused at once (NotSupportedException) or queued on worker 3
 * for ZuruSelectionAsync, which answers through its listener. Made by the start-up, which
 * then calls registerAtProxy and, once, updateLameClients. Worker 3 must have stopped (or run
 * its queue dry) before this object goes: queued tasks call into it.
 */
class ZuruSelection : public orv::velmora::hmi::dsi::swdlselection::DSIZuruSelection
{
public:
    /// All three outlive this object; worker is worker 3 "zuru.dsiDiagnosisMedia".
    ZuruSelection(ZuruDsiState& dsiState, DownloadManager& downloadManager, utils::ZuruWorker& worker);
    ~ZuruSelection() override;

    void setUserZuru(bool userZuru) override;
    void setGotFocus(bool focus) override;
    void getMedia() override;
    void storeNfsIpAddress(const orv::velmora::hmi::dsi::SharedString& address) override;
    void storeNfsPath(const orv::velmora::hmi::dsi::SharedString& path) override;
    void setMedium(int medium) override;
    void setRelease(long long index) override;
    void getUserDefinedAllowed() override;
    void setInstallationType(bool type) override;
    void setTargetLanguage(short language) override;
    void getIncompatibleDevices() override;
    void startDownload() override;
    void createCriticalUnlock() override;
    void abortVersionUpload() override;
    void endVersionUpload() override;
    void storeCifsServer(const orv::velmora::hmi::dsi::SharedString& server) override;
    void storeCifsPath(const orv::velmora::hmi::dsi::SharedString& path) override;
    void storeCifsUser(const orv::velmora::hmi::dsi::SharedString& user) override;
    void storeCifsPassword(const orv::velmora::hmi::dsi::SharedString& password) override;
    void storeFsPath(const orv::velmora::hmi::dsi::SharedString& path) override;
    void checkConsistency() override;
    void abortSetMedium() override;
    void abortSetRelease() override;
    void getFinalizeTargets() override;
    void setFinalizeTarget(int target) override;
    void startVersionUpload() override;
    void enterComponentUpdateConfirmation(bool confirmed) override;
    void updateLameClients() override;
    void updateEngineering() override;
    void updateUserZuru() override;
    void updateRingNotOK() override;
    void updateEndDownload() override;
    void updateAvailableMedia() override;
    void updateUnitType() override;
    virtual void enterComponentUpdateConfirmation();

    /// Any thread: answers the HMI's startVersionUpload.
    void answerStartVersionUpload(bool value);

private:
    void queue(const std::function<void(ZuruSelectionAsync&)>& work);
    [[noreturn]] void refuse(const std::string& entryLine);

    orv::common::logging::Logger m_Logger;
    // Before the observer: a back documentation may finish on another thread as soon as the
    // observer is registered, and until it has left the registry.
    ZuruSelectionAsync m_Async;
    DsiDownloadObserver m_DownloadObserver;
    utils::ZuruWorker& m_Worker;
};

} // namespace orv::velmora::system::swdownload::dsi

#endif
