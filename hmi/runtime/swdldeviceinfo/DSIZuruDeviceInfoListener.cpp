/*
 * Generates the bodies of the ZuruDeviceInfo senders from the interface table. A provider calls
 * them to answer a request or publish an attribute; each call builds one event from the listener's
 * event id, the interface hash, the row id and the arguments, and passes it to the inherited
 * sendEvent.
 */
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfoListener.h"

namespace orv::velmora::hmi::dsi::swdldeviceinfo
{

using orv::communication::event::OrvEventPtr;

DSIZuruDeviceInfoListener::DSIZuruDeviceInfoListener(int instance)
    : DSIListener(instance), m_Logger("orv.velmora.hmi.dsi.cpp.swdldeviceinfo.DSIZuruDeviceInfoListener")
{
    // Bits outside the mask are dropped before the OR. For instance 1 the result is 0x0204A801,
    // which differs from the request id 0x0204A001 of the same instance only in bit 11.
    m_EventId = ZURUDEVICEINFO_LISTENER_BASE | (static_cast<uint32_t>(instance) & base::INSTANCE_MASK);
}

// The event's template arguments and the method's parameters come from the same row, so the two
// cannot drift apart.
#define DSI_X(id, name, ...)                                                                                 \
    void DSIZuruDeviceInfoListener::name(DSI_PARAMS(__VA_ARGS__)) const                                      \
    {                                                                                                        \
        sendEvent(m_Logger, #name, id,                                                                       \
                  OrvEventPtr(new base::SentEventOf<__VA_ARGS__>(m_EventId, ZURUDEVICEINFO_HASH,             \
                                                                 id __VA_OPT__(, ) DSI_ARGS(__VA_ARGS__)))); \
    }
// An attribute sender takes one int besides the value, and both go into the event after the id.
ZURUDEVICEINFO_RESPONSES(DSI_X)
ZURUDEVICEINFO_INFORMATIONS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type)                                                                                \
    void DSIZuruDeviceInfoListener::update##name(DSI_PARAMS(type, int)) const                                \
    {                                                                                                        \
        sendEvent(                                                                                           \
            m_Logger, "update" #name, id,                                                                    \
            OrvEventPtr(new base::AttributeEventOf<type>(m_EventId, ZURUDEVICEINFO_HASH, id, p1, p2)));      \
    }
ZURUDEVICEINFO_ATTRIBUTES(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdldeviceinfo
