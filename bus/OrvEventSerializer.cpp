/*
 * Keeps the table of factories by event id and uses it to turn frames into events. Registering
 * makes a factory active for its ids and remembers it as a registrant, so that unregistering can
 * fall back to another one. deserialize looks up the active factory under the same mutex, while
 * serialize touches no table.
 */
#include "bus/OrvEventSerializer.h"

#include "bus/IEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/system/MutexGuard.h"

#include <ios>

namespace orv::communication
{

using orv::common::ipc::RpcBuffer;
using orv::common::system::MutexGuard;

OrvEventSerializer* OrvEventSerializer::getInstance()
{
    // Made once on first use and never destroyed, like the client that uses it.
    static OrvEventSerializer* const s_pInstance = new OrvEventSerializer();
    return s_pInstance;
}

OrvEventSerializer::OrvEventSerializer() : m_Logger("orv.communication.serializer") {}

OrvEventSerializer::~OrvEventSerializer() = default;

void OrvEventSerializer::serialize(RpcBuffer& buffer, const event::OrvEvent& event)
{
    buffer.storeInt(static_cast<int32_t>(event.getEventId()));
    event.serialize(buffer);
}

event::OrvEventPtr OrvEventSerializer::deserialize(RpcBuffer& buffer)
{
    // Only peeked, because the factory reads the id itself.
    const uint32_t id = static_cast<uint32_t>(buffer.peekInt());
    MutexGuard guard(m_Mutex);
    IEventSerializer* pFactory = m_Active[id];
    if (pFactory == nullptr)
    {
        m_Logger << 4 << "No deserializer found for event 0x" << std::hex << id;
        return event::OrvEventPtr();
    }
    // Called with the mutex held, so another thread's unregisterDeserializer cannot return while
    // the factory is still at work.
    return pFactory->deserialize(buffer);
}

void OrvEventSerializer::registerDeserializer(IEventSerializer* pFactory, const std::vector<uint32_t>& ids)
{
    if (ids.empty())
    {
        return;
    }
    registerDeserializer(pFactory, ids.data(), static_cast<int>(ids.size()));
}

void OrvEventSerializer::registerDeserializer(IEventSerializer* pFactory, const uint32_t* pIds, int count)
{
    MutexGuard guard(m_Mutex);
    std::set<uint32_t>& ownIds = m_Ids[pFactory];
    for (int i = 0; i < count; ++i)
    {
        const uint32_t id = pIds[i];
        IEventSerializer*& active = m_Active[id];
        if (active != nullptr)
        {
            m_Logger << 5 << "Serializer already registered for event 0x" << std::hex << id;
        }
        // The former factory stays in m_Registrants and can take over later. Registering the same
        // factory twice for an id also logs.
        active = pFactory;
        m_Registrants[id].insert(pFactory);
        ownIds.insert(id);
    }
}

void OrvEventSerializer::unregisterDeserializer(IEventSerializer* pFactory)
{
    MutexGuard guard(m_Mutex);
    // An unknown factory gets an empty set here, so nothing changes and the erase below removes it
    // again.
    for (uint32_t id : m_Ids[pFactory])
    {
        std::set<IEventSerializer*>& registrants = m_Registrants[id];
        registrants.erase(pFactory);
        m_Active[id] = registrants.empty() ? nullptr : *registrants.begin();
    }
    m_Ids.erase(pFactory);
}

} // namespace orv::communication
