/*
 * Connects one engineering-menu key to the emergency download. Writes arrive on the menu client's
 * thread, are reduced to a bool there and are handed to a single pool worker, which acknowledges
 * them and may restart the unit. Reads are answered directly on the client's thread. Shutdown and
 * hand-over share a mutex, so no task is added once closing has begun.
 */
#include "state/ZuruGem.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/persistence/client/GEMEvents.h"
#include "foundation/FunctionTask.h"
#include "state/IDownloadSystem.h"

namespace orv::velmora::system::swdownload::gem
{

using orv::velmora::persistence::client::GEMEvents;

ZuruGem::ZuruGem(IDownloadSystem* pDownloadSystem)
    : ZuruGem(pDownloadSystem, orv::communication::ICommunicationClient::getInstance(),
              orv::communication::OrvEventSerializer::getInstance())
{
}

ZuruGem::ZuruGem(IDownloadSystem* pDownloadSystem, orv::communication::ICommunicationClient* pComClient,
                 orv::communication::OrvEventSerializer* pSerializer)
    : m_Logger("orv.system.zuru.gem"), m_pDownloadSystem(pDownloadSystem), m_ValueStorage(), m_Value(0),
      m_Closing(false), m_Client(GEMEvents::SWDOWNLOAD_BASE, this, pComClient, pSerializer),
      m_Pool("ZuruGem", 1)
{
    // The buffer works on m_ValueStorage and has to be set up before the client is started with
    // it.
    m_Value.init(m_ValueStorage, sizeof(m_ValueStorage));
    m_Client.start(m_Value);
    m_Pool.startWorkers();
}

ZuruGem::~ZuruGem()
{
    // The pool goes first, the client after it; until the client has stopped, its thread
    // may still bring a write.
    std::lock_guard<std::mutex> lock(m_PoolMutex);
    m_Closing = true;
}

void ZuruGem::receiveGEMWrite(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value)
{
    if (nameSpace != NAMESPACE)
    {
        return;
    }
    if (key != TRIGGER_KEY)
    {
        m_Logger << 4 << "ZuruGem::receiveGEMWrite(): uiKey not handled: " << key;
        return;
    }
    // A write shorter than an int carries no trigger value: acknowledged, nothing else.
    const bool trigger = value.getSize() >= sizeof(int32_t) && value.getInt() != 0;
    std::lock_guard<std::mutex> lock(m_PoolMutex);
    if (!m_Closing)
    {
        // The task captures the decoded bool, not the value buffer, which is only a reference
        // belonging to the caller.
        m_Pool.addTask(utils::createFunctionTask([this, trigger] { triggerEmmergencyZuru(trigger); }));
    }
}

void ZuruGem::receiveGEMRead(uint32_t nameSpace, uint32_t key)
{
    if (nameSpace != NAMESPACE)
    {
        return;
    }
    if (key != TRIGGER_KEY)
    {
        m_Logger << 4 << "ZuruGem::receiveGEMRead(): uiKey not handled: " << key;
        return;
    }
    // The reply is built afresh and does not look at m_Value, so a written trigger never shows up
    // in a read.
    orv::common::ipc::RpcBuffer zero(sizeof(int32_t));
    zero.storeInt(0);
    m_Client.sendReadReply(NAMESPACE, TRIGGER_KEY, zero, 0);
}

void ZuruGem::triggerEmmergencyZuru(bool trigger)
{
    // The acknowledgement must go out first, since nothing after restart() can be relied on to
    // run.
    m_Client.sendWriteReply(NAMESPACE, TRIGGER_KEY, 0);
    if (!trigger)
    {
        return;
    }
    // Stored before the restart so that the state is already set when the unit goes down.
    m_pDownloadSystem->setDownloadState(IDownloadSystem::STATE_EMERGENCY);
    m_pDownloadSystem->restart(0);
}

} // namespace orv::velmora::system::swdownload::gem
