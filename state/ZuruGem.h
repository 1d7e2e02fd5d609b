#ifndef KARVEX_STATE_ZURUGEM_H
#define KARVEX_STATE_ZURUGEM_H

#include "bus/persistence/client/GEMClient.h"
#include "bus/persistence/common/IGEM.h"
#include "platform/common/execution/ThreadPool.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <mutex>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::system::swdownload
{
class IDownloadSystem;
}

namespace orv::velmora::system::swdownload::gem
{

/**
 * The download service's one engineering-menu value: writing a non-zero int triggers an
 * emergency download (download state 2, then the restart of the unit); reading it always
 * yields 0. The trigger runs on a worker of its own, because the restart never returns and
 * must not hold the engineering-menu client's thread.
 */
class ZuruGem : public orv::velmora::persistence::common::IGEM
{
public:
    static constexpr uint32_t NAMESPACE = 0x01C100E7;
    static constexpr uint32_t TRIGGER_KEY = 34;
    static constexpr uint32_t VALUE_SIZE = 32;

    /// Over the process's bus client and serializer.
    explicit ZuruGem(IDownloadSystem* pDownloadSystem);
    ZuruGem(IDownloadSystem* pDownloadSystem, orv::communication::ICommunicationClient* pComClient,
            orv::communication::OrvEventSerializer* pSerializer);
    ~ZuruGem() override;
    ZuruGem(const ZuruGem&) = delete;
    ZuruGem& operator=(const ZuruGem&) = delete;

    // On the engineering-menu client's thread.
    void receiveGEMWrite(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value) override;
    void receiveGEMRead(uint32_t nameSpace, uint32_t key) override;

    /// Acknowledges the write, then with trigger set stores download state 2 and restarts.
    void triggerEmmergencyZuru(bool trigger);

private:
    orv::common::logging::Logger m_Logger;
    IDownloadSystem* const m_pDownloadSystem;
    // Written by the engineering-menu client's thread only.
    char m_ValueStorage[VALUE_SIZE];
    orv::common::ipc::RpcBuffer m_Value;
    // Once set, no write is handed to the pool any more: it is about to go.
    std::mutex m_PoolMutex; // guards m_Closing and the hand-over to m_Pool
    bool m_Closing;
    orv::velmora::persistence::client::GEMClient m_Client;
    orv::common::execution::ThreadPool m_Pool;
};

} // namespace orv::velmora::system::swdownload::gem

#endif
