#ifndef KARVEX_HMI_SERVICES_DSIMEDIAOBSERVER_H
#define KARVEX_HMI_SERVICES_DSIMEDIAOBSERVER_H

#include "control/api/IMediaObserver.h"
#include "hmi/runtime/swdlselection/DSIZuruSelectionListener.h"

#include <cstdint>

namespace orv::velmora::system::swdownload
{
class DownloadManager;
}

namespace orv::velmora::system::swdownload::dsi
{

/**
 * Keeps the HMI's AvailableMedia attribute in step with the media present: sent when a medium
 * comes or goes and when the selection service asks. The value is always rebuilt from the
 * whole medium list. Runs on worker 3 (media events and the selection service alike).
 */
class DsiMediaObserver : public media::IMediaObserver
{
public:
    explicit DsiMediaObserver(DownloadManager* pDownloadManager);

    /// The bit set of the media present.
    int8_t getAvailableMedia() const;
    void sendAvailableMedia();

    void onMediumAdded(uint32_t mediumId, std::vector<std::string> mountPoints) override;
    void onMediumRemoved(uint32_t mediumId, std::vector<std::string> mountPoints) override;
    void onMediumPresent(uint32_t mediumId, std::vector<std::string> mountPoints) override;
    void onMediumCheck(uint32_t mediumId) override;
    void onMediumFailed(uint32_t mediumId) override;

private:
    orv::velmora::hmi::dsi::swdlselection::DSIZuruSelectionListener m_Listener;
    DownloadManager* m_pDownloadManager;
};

} // namespace orv::velmora::system::swdownload::dsi

#endif
