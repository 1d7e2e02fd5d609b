#ifndef KARVEX_STATE_TESTSUPPORT_INPROCESSPERSISTENCECLIENT_H
#define KARVEX_STATE_TESTSUPPORT_INPROCESSPERSISTENCECLIENT_H

#include "sim/persmaster/PersMasterService.h"
#include "state/IPersistenceClient.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orv::velmora::system::swdownload::testsupport
{

/**
 * A persistence client whose master is the stand-in master's request handling, called in
 * this process with the same message bytes the real client exchanges: what a store writes
 * ends in the stand-in's store file, and a new master over that file is a restarted one.
 * A test can make the next stores fail, and counts the requests.
 */
class InProcessPersistenceClient : public IPersistenceClient
{
public:
    using Options = orv::sim::persmaster::PersMasterService::Options;
    using Values = orv::sim::persmaster::Values;

    InProcessPersistenceClient(const Options& options, const Values& initialValues = Values());

    /// Replaces the master by a new one over the same store file.
    void restartMaster(const Options& options);
    /// The next count stores get this status without reaching the master.
    void failNextStores(int count, int status);

    void init() override;
    std::vector<bool>
    syncConfigure(const std::vector<orv::velmora::persistence::common::PersistenceKeyConfig>& items,
                  int32_t timeoutMs) override;
    int32_t syncLoad(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value,
                     int32_t timeoutMs) override;
    int32_t syncStore(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value,
                      int32_t timeoutMs) override;

    int getStoreCount() const;
    int getInitCount() const;
    /// Every configure request's items, in order.
    std::vector<std::vector<orv::velmora::persistence::common::PersistenceKeyConfig>>
    getConfigureRequests() const;
    Values getValues() const;

private:
    mutable std::mutex m_Mutex; // guards every field below
    std::unique_ptr<orv::sim::persmaster::PersMasterService> m_pMaster;
    int m_FailingStores = 0;
    int m_FailStatus = 0;
    int m_StoreCount = 0;
    int m_InitCount = 0;
    std::vector<std::vector<orv::velmora::persistence::common::PersistenceKeyConfig>> m_Configures;
};

} // namespace orv::velmora::system::swdownload::testsupport

#endif
