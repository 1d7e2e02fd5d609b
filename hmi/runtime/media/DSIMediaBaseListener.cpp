/*
 * Generates the bodies of the MediaBase senders from the interface table. Each sender packs its
 * arguments into a new event that carries this listener's event id, the interface hash and the row
 * id, then hands it to the inherited sendEvent together with the operation name.
 */
#include "hmi/runtime/media/DSIMediaBaseListener.h"

namespace orv::velmora::hmi::dsi::media
{

using orv::communication::event::OrvEventPtr;

DSIMediaBaseListener::DSIMediaBaseListener(int instance)
    : DSIListener(instance), m_Logger("orv.velmora.hmi.dsi.cpp.media.DSIMediaBaseListener")
{
    // The base has its low eleven bits clear, so the masked instance can be ORed in without
    // disturbing it: instance 1 gives 0x02027801.
    m_EventId = MEDIABASE_LISTENER_BASE | (static_cast<uint32_t>(instance) & base::INSTANCE_MASK);
}

// __VA_OPT__ drops the comma after id when a row has no value types; otherwise an empty
// constructor argument would be left behind.
#define DSI_X(id, name, ...)                                                                                 \
    void DSIMediaBaseListener::name(DSI_PARAMS(__VA_ARGS__)) const                                           \
    {                                                                                                        \
        sendEvent(m_Logger, #name, id,                                                                       \
                  OrvEventPtr(new base::SentEventOf<__VA_ARGS__>(m_EventId, MEDIABASE_HASH,                  \
                                                                 id __VA_OPT__(, ) DSI_ARGS(__VA_ARGS__)))); \
    }
MEDIABASE_RESPONSES(DSI_X)
MEDIABASE_INFORMATIONS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type)                                                                                \
    void DSIMediaBaseListener::update##name(DSI_PARAMS(type, int)) const                                     \
    {                                                                                                        \
        sendEvent(m_Logger, "update" #name, id,                                                              \
                  OrvEventPtr(new base::AttributeEventOf<type>(m_EventId, MEDIABASE_HASH, id, p1, p2)));     \
    }
MEDIABASE_ATTRIBUTES(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::media
