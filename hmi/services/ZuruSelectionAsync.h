#ifndef KARVEX_HMI_SERVICES_ZURUSELECTIONASYNC_H
#define KARVEX_HMI_SERVICES_ZURUSELECTIONASYNC_H

#include "hmi/runtime/swdlselection/DSIZuruSelectionListener.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload
{
class DownloadManager;
}

namespace orv::velmora::system::swdownload::dsi
{

class DsiMediaObserver;
class ZuruDsiState;

/**
 * The work of the selection service, always on worker 3 "zuru.dsiDiagnosisMedia", one request
 * at a time in arrival order: media and release listing, release activation, consistency
 * check, download start and the version upload. Answers leave through the listener of HMI
 * instance 0. Its fields are used on worker 3 only and need no lock; the listener alone is
 * also used by answerStartVersionUpload on the thread that reports the back documentation.
 */
class ZuruSelectionAsync
{
public:
    /// Both outlive this object.
    ZuruSelectionAsync(ZuruDsiState& dsiState, DownloadManager& downloadManager);
    virtual ~ZuruSelectionAsync();
    ZuruSelectionAsync(const ZuruSelectionAsync&) = delete;
    ZuruSelectionAsync& operator=(const ZuruSelectionAsync&) = delete;

    void setUserZuru(bool userZuru);
    void setGotFocus(bool focus);
    void getMedia();
    void setMedium(int dsiMedium);
    void abortSetMedium();
    void setRelease(int64_t index);
    void abortSetRelease();
    void getUserDefinedAllowed();
    void checkConsistency();
    void startDownload();
    void startVersionUpload();
    void abortVersionUpload();
    void endVersionUpload();
    /// Any thread: the answer to startVersionUpload.
    void answerStartVersionUpload(bool value);

    // Attribute updates.
    void updateLameClients();
    void updateEngineering();
    void updateUserZuru();
    void updateRingNotOK();
    void updateEndDownload();
    void updateAvailableMedia();
    void updateUnitType();

    /// The HMI's release result for an error code of the release detection.
    static int toReleaseResult(uint32_t detectionCode);

private:
    void showReleaseList();
    void answerSetMedium(int result, const std::string& text,
                         const orv::velmora::hmi::dsi::StringList& releases) const;
    void answerSetRelease(int result, const std::string& text) const;

    ZuruDsiState& m_DsiState;
    DownloadManager& m_DownloadManager;
    orv::common::logging::Logger m_Logger;
    bool m_UserZuru;
    uint32_t m_Medium;
    orv::velmora::hmi::dsi::swdlselection::DSIZuruSelectionListener m_Listener;
    std::vector<std::string> m_ReleaseList;
    std::string m_DownloadPath;
    std::unique_ptr<DsiMediaObserver> m_pMediaObserver;
};

} // namespace orv::velmora::system::swdownload::dsi

#endif
