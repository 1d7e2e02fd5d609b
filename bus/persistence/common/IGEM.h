#ifndef ORV_VELMORA_PERSISTENCE_COMMON_IGEM_H
#define ORV_VELMORA_PERSISTENCE_COMMON_IGEM_H

#include <cstdint>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::velmora::persistence::common
{

/// Listener of the engineering-menu requests of one service; called on the client's own thread.
class IGEM
{
public:
    /// The value is positioned at its start.
    virtual void receiveGEMWrite(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value) = 0;
    virtual void receiveGEMRead(uint32_t nameSpace, uint32_t key) = 0;
    virtual ~IGEM() = default;
};

} // namespace orv::velmora::persistence::common

#endif
