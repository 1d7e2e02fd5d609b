#ifndef ORV_COMMUNICATION_ORVEVENTSERIALIZER_H
#define ORV_COMMUNICATION_ORVEVENTSERIALIZER_H

#include "bus/event/OrvEvent.h"
#include "platform/common/dispatch/Serializer.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace orv::communication
{

class IEventSerializer;

/**
 * The process-wide registry from event id to the IEventSerializer that builds its events.
 * The last registration for an id wins; when it unregisters, the remaining registrant with
 * the lowest address takes over again. The registry does not own the factories.
 */
class OrvEventSerializer : public orv::common::dispatch::Serializer<event::OrvEvent>
{
public:
    static OrvEventSerializer* getInstance();

    /// A registry of its own, for tests; the process uses getInstance().
    OrvEventSerializer();
    ~OrvEventSerializer() override;
    OrvEventSerializer(const OrvEventSerializer&) = delete;
    OrvEventSerializer& operator=(const OrvEventSerializer&) = delete;

    /// The event id, then the event's own fields. Takes no lock.
    void serialize(orv::common::ipc::RpcBuffer& buffer, const event::OrvEvent& event) override;
    /// The event of the frame, empty when no factory is active for its id. A factory's
    /// exception passes to the caller.
    event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

    virtual void registerDeserializer(IEventSerializer* pFactory, const std::vector<uint32_t>& ids);
    virtual void registerDeserializer(IEventSerializer* pFactory, const uint32_t* pIds, int count);
    virtual void unregisterDeserializer(IEventSerializer* pFactory);

private:
    orv::common::system::Mutex m_Mutex; // guards the three tables
    std::map<uint32_t, IEventSerializer*> m_Active;
    std::map<uint32_t, std::set<IEventSerializer*>> m_Registrants;
    std::map<IEventSerializer*, std::set<uint32_t>> m_Ids;
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::communication

#endif
