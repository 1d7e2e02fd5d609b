#ifndef KARVEX_STATE_IPERSISTENCECLIENT_H
#define KARVEX_STATE_IPERSISTENCECLIENT_H

#include "state/IPersistenceConnector.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload
{

/**
 * The long-lived persistence client of the unit-state store: the synchronous reads of a
 * session, the store, and the start. A time-out below 0 means the client's default.
 */
class IPersistenceClient : public orv::velmora::common::IPersistenceSession
{
public:
    /// Binds the master's channel; once, before any request.
    virtual void init() = 0;
    /// Stores the bytes written to value; 0 or the failure status.
    virtual int32_t syncStore(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value,
                              int32_t timeoutMs) = 0;
};

/// Any client with these four operations, as an IPersistenceClient.
template <class Client> class PersistenceClientAdapter : public IPersistenceClient
{
public:
    explicit PersistenceClientAdapter(std::shared_ptr<Client> pClient) : m_pClient(std::move(pClient)) {}

    void init() override { m_pClient->init(); }
    std::vector<bool>
    syncConfigure(const std::vector<orv::velmora::persistence::common::PersistenceKeyConfig>& items,
                  int32_t timeoutMs) override
    {
        return m_pClient->syncConfigure(items, timeoutMs);
    }
    int32_t syncLoad(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value,
                     int32_t timeoutMs) override
    {
        return m_pClient->syncLoad(nameSpace, key, value, timeoutMs);
    }
    int32_t syncStore(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value,
                      int32_t timeoutMs) override
    {
        return m_pClient->syncStore(nameSpace, key, value, timeoutMs);
    }

private:
    std::shared_ptr<Client> m_pClient;
};

} // namespace orv::velmora::system::swdownload

#endif
