#ifndef ORV_VELMORA_PERSISTENCE_CLIENT_GEMEVENTSTORE_H
#define ORV_VELMORA_PERSISTENCE_CLIENT_GEMEVENTSTORE_H

#include "bus/event/OrvEvent.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orv::velmora::persistence::client
{

/**
 * An engineering-menu write request: namespace, key, then the value's bytes to the end of
 * the event. The event owns its copy of the value, so a request queued behind another
 * keeps its own value until the listener has it.
 */
template <class TNamespace, class TKey> class GEMEventStore : public orv::communication::event::OrvEvent
{
public:
    explicit GEMEventStore(uint32_t eventId, TNamespace nameSpace = 0, TKey key = 0,
                           const std::vector<uint8_t>& value = {})
        : OrvEvent(eventId), m_Namespace(nameSpace), m_Key(key), m_Value(value)
    {
    }

    void serialize(orv::common::ipc::RpcBuffer& buffer) const override
    {
        buffer.storeInt(static_cast<int32_t>(m_Namespace));
        buffer.storeInt(static_cast<int32_t>(m_Key));
        if (!m_Value.empty())
        {
            buffer.storeBlob(m_Value.data(), static_cast<uint32_t>(m_Value.size()));
        }
    }
    void deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        m_Namespace = static_cast<TNamespace>(buffer.getInt());
        m_Key = static_cast<TKey>(buffer.getInt());
        m_Value.resize(buffer.getRemainingReadSize());
        if (!m_Value.empty())
        {
            buffer.getBlob(m_Value.data(), static_cast<uint32_t>(m_Value.size()));
        }
    }
    std::unique_ptr<OrvEvent> clone() const override
    {
        return std::unique_ptr<OrvEvent>(new GEMEventStore(*this));
    }

    TNamespace getNamespace() const { return m_Namespace; }
    TKey getKey() const { return m_Key; }
    const std::vector<uint8_t>& getValue() const { return m_Value; }

private:
    GEMEventStore(const GEMEventStore& other) = default;

    TNamespace m_Namespace;
    TKey m_Key;
    std::vector<uint8_t> m_Value;
};

} // namespace orv::velmora::persistence::client

#endif
