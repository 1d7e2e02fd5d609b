/*
 * Turns each response and attribute update of the interface into an event on the bus. The
 * constructor fixes the event id for one HMI instance. Each generated method wraps its arguments
 * in an event with that id, the interface hash and its row's id, then passes it to sendEvent with
 * the logger and its own name.
 */
#include "hmi/runtime/swdlselection/DSIZuruSelectionListener.h"

namespace orv::velmora::hmi::dsi::swdlselection
{

using orv::communication::event::OrvEventPtr;

DSIZuruSelectionListener::DSIZuruSelectionListener(int instance)
    : DSIListener(instance), m_Logger("orv.velmora.hmi.dsi.cpp.swdlselection.DSIZuruSelectionListener")
{
    // Instance 0 gives 0x0204D800; the mask limits which bits of the instance are ORed into the
    // base.
    m_EventId = ZURUSELECTION_LISTENER_BASE | (static_cast<uint32_t>(instance) & base::INSTANCE_MASK);
}

// Rows without a payload, such as abortSetMedium, need __VA_OPT__ to drop the comma after id.
#define DSI_X(id, name, ...)                                                                                 \
    void DSIZuruSelectionListener::name(DSI_PARAMS(__VA_ARGS__)) const                                       \
    {                                                                                                        \
        sendEvent(m_Logger, #name, id,                                                                       \
                  OrvEventPtr(new base::SentEventOf<__VA_ARGS__>(m_EventId, ZURUSELECTION_HASH,              \
                                                                 id __VA_OPT__(, ) DSI_ARGS(__VA_ARGS__)))); \
    }
// Attribute rows need the second DSI_X below, since their senders append an int state as p2.
ZURUSELECTION_RESPONSES(DSI_X)
ZURUSELECTION_INFORMATIONS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type)                                                                                \
    void DSIZuruSelectionListener::update##name(DSI_PARAMS(type, int)) const                                 \
    {                                                                                                        \
        sendEvent(m_Logger, "update" #name, id,                                                              \
                  OrvEventPtr(new base::AttributeEventOf<type>(m_EventId, ZURUSELECTION_HASH, id, p1, p2))); \
    }
ZURUSELECTION_ATTRIBUTES(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdlselection
