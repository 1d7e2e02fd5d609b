/*
 * Translates the updater's on and off switches, in a default and a custom kind, into one-way
 * events for the power management. Each public setter picks an event id and passes it to
 * setPowerManagmentState, which builds and sends the event. No switch state is kept here, so
 * repeating a call sends the event again.
 */
#include "state/ZuruPowerManagementControl.h"

#include "bus/ICommunicationClient.h"
#include "bus/event/OrvTemplateEvent.h"
#include "state/PowerEvents.h"

#include <memory>

namespace orv::velmora::system::swdownload
{

ZuruPowerManagementControl::ZuruPowerManagementControl()
    : ZuruPowerManagementControl(orv::communication::ICommunicationClient::getInstance())
{
}

ZuruPowerManagementControl::ZuruPowerManagementControl(orv::communication::ICommunicationClient* pComClient)
    : m_pComClient(pComClient), m_Logger("orv.system.zuru")
{
}

void ZuruPowerManagementControl::setDefaultOn()
{
    m_Logger << 1 << "setPowerManagmentState(ORVEVENT_CARCOM_SYSTEM_UPDATER_DEFAULT_ON, 0)";
    setPowerManagmentState(PowerEvents::UPDATER_DEFAULT_ON, 0);
}

void ZuruPowerManagementControl::setCustomOn()
{
    m_Logger << 1 << "setPowerManagmentState(ORVEVENT_CARCOM_SYSTEM_UPDATER_CUSTOM_ON, 0)";
    setPowerManagmentState(PowerEvents::UPDATER_CUSTOM_ON, 0);
}

void ZuruPowerManagementControl::setDefaultOff()
{
    m_Logger << 1 << "setPowerManagmentState(ORVEVENT_CARCOM_SYSTEM_UPDATER_DEFAULT_OFF, 0)";
    setPowerManagmentState(PowerEvents::UPDATER_DEFAULT_OFF, 0);
}

void ZuruPowerManagementControl::setCustomOff()
{
    setPowerManagmentState(PowerEvents::UPDATER_CUSTOM_OFF, 0);
}

// Returns nothing, so a caller learns of an unsent request only through the log.
void ZuruPowerManagementControl::setPowerManagmentState(uint32_t eventId, int value)
{
    // The client pointer may be null; the request is then dropped, not queued for later.
    if (m_pComClient == nullptr)
    {
        m_Logger << 5
                 << "ZuruPowerManagementControl::setPowerManagmentState: no communication client, event 0x"
                 << std::hex << eventId << " not sent";
        return;
    }
    // The event type has to match the receiver's layout of exactly one int field.
    orv::communication::event::OrvEventPtr event =
        std::make_unique<orv::communication::event::OrvTemplateEvent1<int>>(eventId, value);
    m_pComClient->send(event);
}

} // namespace orv::velmora::system::swdownload
