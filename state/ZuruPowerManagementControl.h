#ifndef KARVEX_STATE_ZURUPOWERMANAGEMENTCONTROL_H
#define KARVEX_STATE_ZURUPOWERMANAGEMENTCONTROL_H

#include "platform/common/logging/Logger.h"
#include "state/IZuruPowerManagementControl.h"

#include <cstdint>

namespace orv::communication
{
class ICommunicationClient;
}

namespace orv::velmora::system::swdownload
{

/// Sends the updater power-management states as one-int events on the bus.
class ZuruPowerManagementControl : public IZuruPowerManagementControl
{
public:
    /// Sends through the process's bus client.
    ZuruPowerManagementControl();
    explicit ZuruPowerManagementControl(orv::communication::ICommunicationClient* pComClient);

    void setDefaultOn() override;
    void setCustomOn() override;
    void setDefaultOff() override;
    void setCustomOff() override;

    void setPowerManagmentState(uint32_t eventId, int value);

private:
    orv::communication::ICommunicationClient* const m_pComClient;
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::velmora::system::swdownload

#endif
