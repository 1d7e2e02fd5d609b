#ifndef KARVEX_HMI_SERVICES_ZURUPROGRESS_H
#define KARVEX_HMI_SERVICES_ZURUPROGRESS_H

#include "hmi/runtime/swdlprogress/DSIZuruProgress.h"
#include "hmi/runtime/swdlprogress/DSIZuruProgressListener.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::system::swdownload
{
class DownloadManager;
namespace progress
{
class IProgressTracker;
}
namespace utils
{
class ZuruWorker;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::dsi
{

/**
 * The service's side of the HMI's ZuruProgress interface (instance 0). The progress itself
 * reaches the HMI from the tracker; this provider hands the popup answers to the tracker and
 * answers the request for TriggerPanel, by which the HMI also resumes an update that was
 * pending when the unit restarted.
 *
 * Popup answers go from the event-dispatch thread straight to the tracker: worker 3, the
 * download thread or an update thread may be the one blocked in the popup. TriggerPanel is
 * answered on worker 3, after the HMI's other requests queued there. Not registered by the
 * constructor (registerAtProxy); the destructor deregisters.
 */
class ZuruProgress : public orv::velmora::hmi::dsi::swdlprogress::DSIZuruProgress
{
public:
    /// The caller keeps the three alive for the provider's lifetime and stops the worker first.
    ZuruProgress(DownloadManager& downloadManager, progress::IProgressTracker& progressTracker,
                 utils::ZuruWorker& worker);
    ~ZuruProgress() override;

    /// Refused (NotSupportedException).
    void getProgressDetails(const orv::velmora::hmi::dsi::SharedString& text) override;
    void handleUserSelection(int popupId, const orv::velmora::hmi::dsi::SharedString& name,
                             int selection) override;
    /// Refused (NotSupportedException).
    void handleMediumSelection(int medium, const orv::velmora::hmi::dsi::SharedString& name, signed char kind,
                               int selection) override;
    /// The tracker sends these whenever they change; a request only leaves a log line.
    void updateGeneralProgress() override;
    void updateDevicesOverviewProgress() override;
    void updateTriggerPanel() override;
    void updateLostDevices() override;
    void updateOverviewStatus() override;
    void updateActiveDevices() override;

    virtual void handleUserSelectionImpl(int popupId, const orv::velmora::hmi::dsi::SharedString& name,
                                         int selection);
    /// On worker 3: TriggerPanel 2 with a summary due, 3 with an update pending (which it
    /// then continues), nothing otherwise.
    virtual void updateTriggerPanelImpl();

private:
    void logSelection(const char* pOperation, int popupId, const orv::velmora::hmi::dsi::SharedString& name,
                      int selection) const;

    DownloadManager& m_DownloadManager;
    const orv::common::logging::Logger m_Logger;
    const orv::velmora::hmi::dsi::swdlprogress::DSIZuruProgressListener m_ProgressListener;
    progress::IProgressTracker& m_ProgressTracker;
    utils::ZuruWorker& m_Worker;
};

} // namespace orv::velmora::system::swdownload::dsi

#endif
