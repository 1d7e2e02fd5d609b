#ifndef KARVEX_SIM_STANDIN_EVENTIDRECEIVER_H
#define KARVEX_SIM_STANDIN_EVENTIDRECEIVER_H

#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace orv::sim::standin
{

/// Subscribes one event id for as long as it lives, reads its frames as EventT and hands each
/// to onEvent on the client's dispatch thread. Make it the owner's last member, so that it
/// unsubscribes before anything onEvent uses is gone.
template <class EventT>
class EventIdReceiver : public orv::communication::IComReceive, public orv::communication::IEventSerializer
{
public:
    EventIdReceiver(orv::communication::CommunicationClient& client,
                    orv::communication::OrvEventSerializer& serializer, uint32_t id,
                    std::function<void(const EventT&)> onEvent)
        : m_Client(client), m_Serializer(serializer), m_Id(id), m_OnEvent(std::move(onEvent))
    {
        m_Serializer.registerDeserializer(this, std::vector<uint32_t>{id});
        m_Client.subscribe(this, std::vector<uint32_t>{id});
    }
    ~EventIdReceiver() override
    {
        m_Client.unsubscribe(this);
        m_Serializer.unregisterDeserializer(this);
    }
    EventIdReceiver(const EventIdReceiver&) = delete;
    EventIdReceiver& operator=(const EventIdReceiver&) = delete;

    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        const uint32_t id = static_cast<uint32_t>(buffer.getInt());
        if (id != m_Id)
        {
            return orv::communication::event::OrvEventPtr();
        }
        orv::communication::event::OrvEventPtr event(new EventT(id));
        buffer >> *event;
        return event;
    }

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override
    {
        m_OnEvent(static_cast<const EventT&>(*event));
    }

private:
    orv::communication::CommunicationClient& m_Client;
    orv::communication::OrvEventSerializer& m_Serializer;
    const uint32_t m_Id;
    const std::function<void(const EventT&)> m_OnEvent;
};

} // namespace orv::sim::standin

#endif
