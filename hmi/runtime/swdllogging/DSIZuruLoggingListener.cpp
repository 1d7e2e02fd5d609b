/*
 * Turns each response row of ZuruLogging into a method that wraps its arguments in an event and
 * passes it to sendEvent. The constructor fixes m_EventId, which these methods put into the events
 * they send. The table has no information or attribute rows, so those expansions add no methods.
 */
#include "hmi/runtime/swdllogging/DSIZuruLoggingListener.h"

namespace orv::velmora::hmi::dsi::swdllogging
{

using orv::communication::event::OrvEventPtr;

DSIZuruLoggingListener::DSIZuruLoggingListener(int instance)
    : DSIListener(instance), m_Logger("orv.velmora.hmi.dsi.cpp.swdllogging.DSIZuruLoggingListener")
{
    // The base has its low 11 bits clear, so the OR leaves it intact while the mask stays within
    // them. Instance 2, if the mask keeps it, gives 0x0204B802.
    m_EventId = ZURULOGGING_LISTENER_BASE | (static_cast<uint32_t>(instance) & base::INSTANCE_MASK);
}

// Row 2001 becomes setUpdate, which sends a SentEventOf for int carrying 2001 and the value.
#define DSI_X(id, name, ...)                                                                                 \
    void DSIZuruLoggingListener::name(DSI_PARAMS(__VA_ARGS__)) const                                         \
    {                                                                                                        \
        sendEvent(m_Logger, #name, id,                                                                       \
                  OrvEventPtr(new base::SentEventOf<__VA_ARGS__>(m_EventId, ZURULOGGING_HASH,                \
                                                                 id __VA_OPT__(, ) DSI_ARGS(__VA_ARGS__)))); \
    }
ZURULOGGING_RESPONSES(DSI_X)
ZURULOGGING_INFORMATIONS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type)                                                                                \
    void DSIZuruLoggingListener::update##name(DSI_PARAMS(type, int)) const                                   \
    {                                                                                                        \
        sendEvent(m_Logger, "update" #name, id,                                                              \
                  OrvEventPtr(new base::AttributeEventOf<type>(m_EventId, ZURULOGGING_HASH, id, p1, p2)));   \
    }
ZURULOGGING_ATTRIBUTES(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdllogging
