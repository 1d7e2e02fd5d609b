#ifndef KARVEX_HMI_SERVICES_ZURUDEVICEINFO_H
#define KARVEX_HMI_SERVICES_ZURUDEVICEINFO_H

#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfo.h"
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfoListener.h"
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
 * The service's side of the HMI's ZuruDeviceInfo interface (instance 0): the devices and
 * modules of the viewed plan, their versions, target versions, statuses and results, the
 * module selection and the path of a device's info file, all from the view state; the
 * languages, data-module and popup questions get fixed answers; errors, file names, file
 * details and popups are refused.
 *
 * A request only logs and queues its Impl operation on worker 3, which reads or changes the
 * view state and answers; so the requests of the four services run one at a time, in arrival
 * order. Indexes are the view state's to check. Not registered by the constructor
 * (registerAtProxy); the destructor deregisters.
 */
class ZuruDeviceInfo : public orv::velmora::hmi::dsi::swdldeviceinfo::DSIZuruDeviceInfo
{
public:
    /// The caller keeps the three alive for the provider's lifetime and stops the worker first.
    ZuruDeviceInfo(ZuruDsiState& dsiState, utils::IDownloadManagerView& downloadManager,
                   utils::ZuruWorker& worker);
    ~ZuruDeviceInfo() override;

    void setAccessType(int type) override;
    void getDevices() override;
    void getModules(int device) override;
    void getLanguages(int device) override;
    void getErrors(int device) override;
    void isDataModule(int device, int module) override;
    void isNoExclusiveBoloUpdate(int device, int module) override;
    void getVersions(int device, int module) override;
    void getTargetVersions(int device, int module) override;
    void getAdditionalInfo(int device, int module) override;
    void toggleSelection(int device, int module, short slot) override;
    void getFileNames(int device, int module) override;
    void getFileDetails(int device, int module, short file) override;
    void getInfoFilePath(int device) override;
    void setDeviceSelection(int device, int selection) override;
    void getNumberOfPopups() override;
    void getPopup(int index) override;
    void updateSummaryChanged() override;

    // On worker 3.
    virtual void getAdditionalInfoImpl(int device, int module);
    virtual void getDevicesImpl();
    virtual void getInfoFilePathImpl(int device);
    virtual void getLanguagesImpl(int device);
    virtual void getModulesImpl(int device);
    virtual void getTargetVersionsImpl(int device, int module);
    virtual void getVersionsImpl(int device, int module);
    virtual void isDataModuleImpl(int device, int module);
    virtual void isNoExclusiveBoloUpdateImpl(int device, int module);
    virtual void setAccessTypeImpl(int type);
    virtual void setDeviceSelectionImpl(int device, int selection);
    virtual void toggleSelectionImpl(int device, int module, short slot);
    virtual void getNumberOfPopupsImpl();

private:
    /// "NAME( int32_t a, int32_t b)", or "NAME()" without arguments, at level 1.
    void logCall(const std::string& name, const std::string& arguments) const;
    void queue(const std::function<void()>& call);
    void sendAdditionalInfo(int device, int module);

    utils::IDownloadManagerView& m_DownloadManager;
    const orv::common::logging::Logger m_Logger;
    ZuruDsiState& m_DsiState;
    const orv::velmora::hmi::dsi::swdldeviceinfo::DSIZuruDeviceInfoListener m_Listener;
    utils::ZuruWorker& m_Worker;
};

} // namespace orv::velmora::system::swdownload::dsi

#endif
