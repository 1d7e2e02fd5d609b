#ifndef KARVEX_STATE_IPERSISTENCECONNECTOR_H
#define KARVEX_STATE_IPERSISTENCECONNECTOR_H

#include "bus/persistence/common/PersistenceKeyConfig.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::velmora::common
{

/// A started persistence client: the synchronous calls the unit-state readers make.
class IPersistenceSession
{
public:
    virtual ~IPersistenceSession() = default;

    /// One truth value per answered item, true when its status is 0.
    virtual std::vector<bool>
    syncConfigure(const std::vector<orv::velmora::persistence::common::PersistenceKeyConfig>& items,
                  int32_t timeoutMs) = 0;
    /// 0: the value's bytes were written from the start of the buffer's area; else the failure status.
    virtual int32_t syncLoad(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value,
                             int32_t timeoutMs) = 0;
};

/// Makes and starts a persistence client; the client stops when the session is dropped.
class IPersistenceConnector
{
public:
    virtual ~IPersistenceConnector() = default;

    virtual std::unique_ptr<IPersistenceSession> open(uint32_t clientId) = 0;
};

} // namespace orv::velmora::common

#endif
