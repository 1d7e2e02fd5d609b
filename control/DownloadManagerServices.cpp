/*
 * Completes a set of services for the download manager by putting a real object into every entry
 * the caller left empty. Each entry is tested on its own, so a test can replace one service and
 * still get the unit's objects for the others. Entries already set are shared with the original
 * set, which stays unchanged. The default for write protection is the local function that goes
 * through the flash devices of a snapshot.
 */
#include "control/DownloadManagerServices.h"

#include "control/IMediaSource.h"
#include "control/IUpdateRunFactory.h"
#include "control/UnitPlanSource.h"
#include "control/api/DownloadDeviceAdapter.h"
#include "control/api/DownloadDeviceList.h"
#include "control/api/FlashDevice.h"
#include "devices/local/api/IRemounter.h"
#include "files/keys/KeyUpdate.h"
#include "metainfo/IComponent.h"
#include "platform/common/time/Clock.h"
#include "state/HardwareVersionInfo.h"
#include "state/HardwareVersionInfoImpl.h"
#include "state/ZuruPowerManagementControl.h"

namespace orv::velmora::system::swdownload
{

namespace
{

// Two casts narrow the list: an entry must be a DownloadDeviceAdapter, and the device inside it a
// FlashDevice. Entries that fail either cast, null ones included, are skipped silently.
void enableFlashWriteProtect(const device::DownloadDeviceList& devices)
{
    for (const auto& entry : devices)
    {
        auto* pAdapter = dynamic_cast<device::DownloadDeviceAdapter*>(entry.second.get());
        auto* pFlash = pAdapter ? dynamic_cast<device::FlashDevice*>(pAdapter->getDevice()) : nullptr;
        if (pFlash)
        {
            pFlash->enableWriteProtect();
        }
    }
}

} // namespace

DownloadManagerServices DownloadManagerServices::withDefaults() const
{
    // Works on a copy because the method is const. Calling it on an already completed set replaces
    // nothing, while two calls on the same incomplete set create separate default objects.
    DownloadManagerServices services(*this);
    if (!services.m_pHardware)
    {
        services.m_pHardware = std::make_shared<const orv::velmora::common::HardwareVersionInfo>(
            orv::velmora::common::HardwareVersionInfoImpl::EEPROM_INI_PATH);
    }
    if (!services.m_pPowerControl)
    {
        services.m_pPowerControl = std::make_shared<ZuruPowerManagementControl>();
    }
    if (!services.m_pMedia)
    {
        // The manager puts the unit's media tracking here; a copy made without one has no media.
        services.m_pMedia = std::make_shared<media::NoMediaSource>();
    }
    if (!services.m_SleepMillis)
    {
        // Captures nothing, so the function stays valid after this set of services is gone.
        services.m_SleepMillis = [](uint32_t milliseconds)
        { orv::common::time::Clock::sleepMillis(milliseconds); };
    }
    if (!services.m_pRemounter)
    {
        services.m_pRemounter = std::make_shared<device::UnitRemounter>();
    }
    if (!services.m_MoveKeys)
    {
        services.m_MoveKeys = [](progress::IProgressTracker& tracker)
        { utils::KeyUpdate::moveKeysToFinalLocation(tracker, false); };
    }
    if (!services.m_EnableWriteProtect)
    {
        services.m_EnableWriteProtect = enableFlashWriteProtect;
    }
    if (!services.m_pPlanSource)
    {
        services.m_pPlanSource = std::make_shared<schedule::UnitPlanSource>();
    }
    if (!services.m_pUpdateRuns)
    {
        services.m_pUpdateRuns = std::make_shared<schedule::UpdateRunFactory>();
    }
    if (!services.m_FrontComponent)
    {
        // No front controller family gives a firmware component yet.
        services.m_FrontComponent = [](const DevicePtr&, const std::string&) { return ComponentPtr(); };
    }
    return services;
}

} // namespace orv::velmora::system::swdownload
