#ifndef ORV_VELMORA_HMI_DSI_BASE_DSILISTENER_H
#define ORV_VELMORA_HMI_DSI_BASE_DSILISTENER_H

#include "bus/event/OrvEvent.h"

#include <cstdint>
#include <string>

namespace orv::common::logging
{
class Logger;
}

namespace orv::velmora::hmi::dsi::base
{

/// Base of the senders through which a provider answers one HMI instance.
class DSIListener
{
public:
    static const std::string NPE_MESSAGE;

    explicit DSIListener(int instance);
    virtual ~DSIListener() = default;

    [[noreturn]] static void throwNullPointer(const std::string& message);

    int getInstance() const { return m_Instance; }
    uint32_t getEventId() const { return m_EventId; }

protected:
    /// Logs "NAME(), Event: 0x... Method: ID" at level 1 and sends the event. Throws
    /// NullPointerException without event-bus client.
    void sendEvent(const orv::common::logging::Logger& logger, const char* pName, int methodId,
                   orv::communication::event::OrvEventPtr event) const;

    int m_Instance;
    uint32_t m_EventId; // the interface's listener base | instance, set by the interface listener
};

} // namespace orv::velmora::hmi::dsi::base

#endif
