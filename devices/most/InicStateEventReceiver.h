#ifndef KARVEX_DEVICES_MOST_INICSTATEEVENTRECEIVER_H
#define KARVEX_DEVICES_MOST_INICSTATEEVENTRECEIVER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/Semaphore.h"
#include "state/PowerEvents.h"

#include <array>
#include <cstdint>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::system::swdownload::device
{

/**
 * Keeps the last power-management state seen on the bus and lets one caller wait, with a
 * time-out on the clock service, until the INIC update mode (the state's sixth field)
 * reaches a value. One wait at a time.
 */
class InicStateEventReceiver : public orv::communication::IComReceive,
                               public orv::communication::IEventSerializer
{
public:
    using StateEvent = PowerStateEvent;

    /// Subscribes at once; client and serializer default to the process's.
    explicit InicStateEventReceiver(orv::communication::ICommunicationClient* pClient = nullptr,
                                    orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~InicStateEventReceiver() override;
    InicStateEventReceiver(const InicStateEventReceiver&) = delete;
    InicStateEventReceiver& operator=(const InicStateEventReceiver&) = delete;

    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;

    /// True when the INIC update mode is mode now or becomes it within timeoutMs.
    bool waitForInicZuruMode(uint32_t mode, uint32_t timeoutMs);
    uint32_t getInicZuruMode();

private:
    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    orv::common::logging::Logger m_Logger;
    orv::common::system::Mutex m_Mutex; // guards m_LastState and m_AwaitedMode
    orv::common::system::Semaphore m_Semaphore;
    std::array<int, 6> m_LastState; // the fields of the last state event, all 0 before one
    uint32_t m_AwaitedMode;         // 0 while nobody waits
    std::vector<uint32_t> m_EventIds;
};

} // namespace orv::velmora::system::swdownload::device

#endif
