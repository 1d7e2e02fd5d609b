#ifndef KARVEX_STATE_POWEREVENTS_H
#define KARVEX_STATE_POWEREVENTS_H

#include "bus/event/OrvTemplateEvent.h"

#include <cstdint>

namespace orv::velmora::system::swdownload
{

/// The requests to the unit's power management. The restart requests carry no field; the
/// updater states carry one int, always 0.
struct PowerEvents
{
    static constexpr uint32_t RESTART = 0x0810121E;
    /// Restart after new firmware went into the power-management controller.
    static constexpr uint32_t RESTART_OTHER_MODE = 0x0810121F;

    static constexpr uint32_t UPDATER_DEFAULT_ON = 0x08101218;
    static constexpr uint32_t UPDATER_DEFAULT_OFF = 0x08101219;
    static constexpr uint32_t UPDATER_CUSTOM_ON = 0x0810121A;
    static constexpr uint32_t UPDATER_CUSTOM_OFF = 0x0810121B;

    /// Without fields: switch the INIC (the MOST network controller) into its update mode
    /// and back.
    static constexpr uint32_t INIC_UPDATE_MODE_ON = 0x0810121C;
    static constexpr uint32_t INIC_UPDATE_MODE_OFF = 0x0810121D;

    /// The power management's state, six ints: status, mode, updater mode, customer updater
    /// mode, INIC update request, INIC update mode.
    static constexpr uint32_t STATE = 0x08100007;
    /// The INIC update mode field while switched in, and after being switched back.
    static constexpr uint32_t INIC_MODE_UPDATE = 2;
    static constexpr uint32_t INIC_MODE_NORMAL = 1;
};

/// The event of PowerEvents::STATE, its six fields in the order given there.
using PowerStateEvent = orv::communication::event::OrvTemplateEvent6<int, int, int, int, int, int>;

} // namespace orv::velmora::system::swdownload

#endif
