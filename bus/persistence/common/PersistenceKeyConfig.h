#ifndef ORV_VELMORA_PERSISTENCE_COMMON_PERSISTENCEKEYCONFIG_H
#define ORV_VELMORA_PERSISTENCE_COMMON_PERSISTENCEKEYCONFIG_H

#include <cstdint>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::velmora::persistence::common
{

/// One key declared by a configure request; mode and attributes mean something to the master only.
struct PersistenceKeyConfig
{
    uint32_t m_Namespace = 0;
    uint32_t m_Key = 0;
    uint16_t m_Mode = 0;
    uint32_t m_Size = 0;
    uint16_t m_Attributes = 0;
};

/// Five ints on the wire, the 16-bit fields widened.
orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer,
                                        const PersistenceKeyConfig& value);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, PersistenceKeyConfig& value);

/// One record of a configure answer; a record made to be read into starts with status 1.
struct PersistenceKeyStatus
{
    uint32_t m_Namespace = 0;
    uint32_t m_Key = 0;
    int32_t m_Status = 1;
};

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer,
                                        const PersistenceKeyStatus& value);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, PersistenceKeyStatus& value);

} // namespace orv::velmora::persistence::common

#endif
