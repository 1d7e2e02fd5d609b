#ifndef KARVEX_HMI_SERVICES_ZURULOGGING_H
#define KARVEX_HMI_SERVICES_ZURULOGGING_H

#include "hmi/runtime/swdllogging/DSIZuruLogging.h"
#include "hmi/runtime/swdllogging/DSIZuruLoggingListener.h"
#include "platform/common/logging/Logger.h"

#include <functional>
#include <string>

namespace orv::velmora::system::swdownload::utils
{
class IDownloadManagerView;
class ZuruWorker;
} // namespace orv::velmora::system::swdownload::utils

namespace orv::velmora::system::swdownload::dsi
{

class ZuruDsiState;

/**
 * The service's side of the HMI's ZuruLogging interface (instance 0): the history of past
 * updates, read through the view state. getHistory lists the labels and results of the stored
 * plans; setUpdate makes one of them the plan the device views show after the HMI's next
 * setAccessType; getGeneralInformation answers fixed values and the label chosen last. The
 * sub-update and unusual-event requests are refused.
 *
 * A request only logs and queues its Impl operation on worker 3, which answers; the chosen
 * label is used on worker 3 only. Not registered by the constructor (registerAtProxy); the
 * destructor deregisters.
 */
class ZuruLogging : public orv::velmora::hmi::dsi::swdllogging::DSIZuruLogging
{
public:
    /// The caller keeps the three alive for the provider's lifetime and stops the worker first.
    ZuruLogging(ZuruDsiState& dsiState, utils::IDownloadManagerView& downloadManager,
                utils::ZuruWorker& worker);
    ~ZuruLogging() override;

    void getHistory() override;
    void setUpdate(const orv::velmora::hmi::dsi::SharedString& label) override;
    void selectSubUpdate(int subUpdate) override;
    void getGeneralInformation() override;
    void getUnusualEvents() override;
    void getUnusualEvent(int event) override;

    // On worker 3.
    virtual void getGeneralInformationImpl();
    virtual void getHistoryImpl();
    virtual void setUpdateImpl(const orv::velmora::hmi::dsi::SharedString& label);

private:
    void queue(const std::function<void()>& call);

    utils::IDownloadManagerView& m_DownloadManager;
    ZuruDsiState& m_DsiState;
    const orv::common::logging::Logger m_Logger;
    const orv::velmora::hmi::dsi::swdllogging::DSIZuruLoggingListener m_LoggingListener;
    std::string m_SelectedUpdate; // worker 3 only
    utils::ZuruWorker& m_Worker;
};

} // namespace orv::velmora::system::swdownload::dsi

#endif
