#ifndef ORV_CARCOM_INTERFACE_CARCOMEVENTS_CARCOMEVENTRECEIVE_H
#define ORV_CARCOM_INTERFACE_CARCOMEVENTS_CARCOMEVENTRECEIVE_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::carcom::interface::carcomevents
{

/**
 * Receives vehicle-communication events for the ids registered and hands each to
 * onCarComEvent with the id unmarked, on the dispatch thread.
 */
class CarComEventReceive : public orv::communication::IComReceive, public orv::communication::IEventSerializer
{
public:
    // The bus client and serializer default to the process's.
    explicit CarComEventReceive(orv::communication::ICommunicationClient* pClient = nullptr,
                                orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~CarComEventReceive() override;
    CarComEventReceive(const CarComEventReceive&) = delete;
    CarComEventReceive& operator=(const CarComEventReceive&) = delete;

    /// Registers and subscribes the ids (as sent, unmarked); more than 149 are logged and
    /// still taken; none does nothing.
    void registerEvents(const uint32_t* pIds, int count);

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

    const std::vector<uint32_t>& getRegisteredIds() const { return m_Ids; }

protected:
    /// Ends the subscription and the deserializer registration. A derived class calls it first
    /// in its destructor: until then the dispatch thread may still call into its overrides.
    void stopReceiving();

    /// pData is null when the block is empty.
    virtual void onCarComEvent(uint32_t secondWord, uint32_t firstWord, uint32_t eventId, uint16_t length,
                               const uint8_t* pData) = 0;

private:
    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    orv::common::logging::Logger m_Logger;
    std::vector<uint32_t> m_Ids; // marked
};

} // namespace orv::carcom::interface::carcomevents

#endif
