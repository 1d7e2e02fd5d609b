/*
 * Builds and sends the events that carry ZuruProgress answers, popup informations and attribute
 * values to the HMI. The table rows supply method names, ids and value types, so a new row needs
 * no code here. Methods only read m_EventId, which is set once in the constructor.
 */
#include "hmi/runtime/swdlprogress/DSIZuruProgressListener.h"

namespace orv::velmora::hmi::dsi::swdlprogress
{

using orv::communication::event::OrvEventPtr;

DSIZuruProgressListener::DSIZuruProgressListener(int instance)
    : DSIListener(instance), m_Logger("orv.velmora.hmi.dsi.cpp.swdlprogress.DSIZuruProgressListener")
{
    // The cast makes the AND work on plain bits, so even a negative instance only sets bits inside
    // the mask. Instance 1, if the mask keeps it, gives 0x0204C801.
    m_EventId = ZURUPROGRESS_LISTENER_BASE | (static_cast<uint32_t>(instance) & base::INSTANCE_MASK);
}

// __VA_OPT__ drops the comma after id for a row without value types, which would otherwise not
// compile.
#define DSI_X(id, name, ...)                                                                                 \
    void DSIZuruProgressListener::name(DSI_PARAMS(__VA_ARGS__)) const                                        \
    {                                                                                                        \
        sendEvent(m_Logger, #name, id,                                                                       \
                  OrvEventPtr(new base::SentEventOf<__VA_ARGS__>(m_EventId, ZURUPROGRESS_HASH,               \
                                                                 id __VA_OPT__(, ) DSI_ARGS(__VA_ARGS__)))); \
    }
ZURUPROGRESS_RESPONSES(DSI_X)
ZURUPROGRESS_INFORMATIONS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type)                                                                                \
    void DSIZuruProgressListener::update##name(DSI_PARAMS(type, int)) const                                  \
    {                                                                                                        \
        sendEvent(m_Logger, "update" #name, id,                                                              \
                  OrvEventPtr(new base::AttributeEventOf<type>(m_EventId, ZURUPROGRESS_HASH, id, p1, p2)));  \
    }
ZURUPROGRESS_ATTRIBUTES(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdlprogress
