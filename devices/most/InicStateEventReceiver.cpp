/*
 * Follows the power-management state on the bus and lets a caller block until its sixth field
 * takes a wanted value. Incoming buffers become typed events in deserialize, and receiveEvent
 * stores their six fields under the mutex and signals the semaphore if a waiter wants the new
 * value. waitForInicZuruMode gives up that mutex while it sleeps, so that the delivery can store
 * the state it is waiting for.
 */
#include "devices/most/InicStateEventReceiver.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/system/MutexGuard.h"
#include "state/PowerEvents.h"

namespace orv::velmora::system::swdownload::device
{

using orv::common::system::MutexGuard;
using orv::communication::event::OrvEventPtr;

InicStateEventReceiver::InicStateEventReceiver(orv::communication::ICommunicationClient* pClient,
                                               orv::communication::OrvEventSerializer* pSerializer)
    : m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer != nullptr ? pSerializer
                                           : orv::communication::OrvEventSerializer::getInstance()),
      m_Logger("orv.system.zuru.device"), m_Mutex(), m_Semaphore(0), m_LastState{},
      m_AwaitedMode(0), m_EventIds{PowerEvents::STATE}
{
    // The deserializer goes in before the subscription, so an event that arrives right after
    // subscribing can already be decoded.
    m_pSerializer->registerDeserializer(this, m_EventIds);
    m_pClient->subscribe(this, m_EventIds);
}

InicStateEventReceiver::~InicStateEventReceiver()
{
    m_pSerializer->unregisterDeserializer(this);
    m_pClient->unsubscribe(this);
}

OrvEventPtr InicStateEventReceiver::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    // Reading the id takes it out of the buffer, so the event gets it through its constructor and
    // then reads the remaining fields.
    const auto id = static_cast<uint32_t>(buffer.getInt());
    if (id != PowerEvents::STATE)
    {
        return OrvEventPtr();
    }
    OrvEventPtr event(new StateEvent(id));
    buffer >> *event;
    return event;
}

void InicStateEventReceiver::receiveEvent(OrvEventPtr& event)
{
    // The cast of a null pointer gives null, so an empty event is dropped here together with
    // foreign types.
    const auto* pState = dynamic_cast<const StateEvent*>(event.get());
    if (pState == nullptr || pState->getEventId() != PowerEvents::STATE)
    {
        return;
    }
    const std::array<int, 6> received{pState->getData1(), pState->getData2(), pState->getData3(),
                                      pState->getData4(), pState->getData5(), pState->getData6()};
    MutexGuard guard(m_Mutex);
    // Repeated states are not logged again, but they still reach the wake-up check below.
    if (received != m_LastState)
    {
        m_Logger << 3 << "Power Management Status: " << received[0] << " Mode: " << received[1]
                 << " Zuru Mode: " << received[2] << " Customer Zuru Mode: " << received[3]
                 << " Inic Zuru Request: " << received[4] << " Inic Zuru Mode: " << received[5];
        m_LastState = received;
    }
    // Only a pending wait is woken: a signal kept for no one would end a later wait early.
    if (m_AwaitedMode != 0 && m_AwaitedMode == static_cast<uint32_t>(received[5]))
    {
        m_Semaphore.up();
    }
}

bool InicStateEventReceiver::waitForInicZuruMode(uint32_t mode, uint32_t timeoutMs)
{
    MutexGuard guard(m_Mutex);
    if (static_cast<uint32_t>(m_LastState[5]) == mode)
    {
        return true;
    }
    // Signals left from an earlier wait are drained before the awaited mode is set; otherwise
    // down() would return at once.
    while (m_Semaphore.tryDown())
    {
    }
    m_AwaitedMode = mode;
    guard.unlock();
    m_Semaphore.down(timeoutMs);
    // The outcome of down() is not used: the state read again under the mutex decides, so a value
    // that arrived just at the time-out still counts.
    guard.lock();
    // Takes back a signal given between the time-out and the relock.
    m_Semaphore.tryDown();
    const bool reached = static_cast<uint32_t>(m_LastState[5]) == mode;
    m_AwaitedMode = 0;
    return reached;
}

uint32_t InicStateEventReceiver::getInicZuruMode()
{
    MutexGuard guard(m_Mutex);
    return static_cast<uint32_t>(m_LastState[5]);
}

} // namespace orv::velmora::system::swdownload::device
