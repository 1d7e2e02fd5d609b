/*
 * Writes and reads the records of configure messages as plain ints. Both operators of a pair must
 * keep the same field order, and the five and three ints per record must match CONFIG_ITEM_SIZE
 * and STATUS_RECORD_SIZE, with which PersMessage sizes messages and bounds counts.
 */
#include "bus/persistence/common/PersistenceKeyConfig.h"

#include "platform/common/ipc/RpcBuffer.h"

namespace orv::velmora::persistence::common
{

using orv::common::ipc::RpcBuffer;

RpcBuffer& operator<<(RpcBuffer& buffer, const PersistenceKeyConfig& value)
{
    buffer.storeInt(static_cast<int32_t>(value.m_Namespace));
    buffer.storeInt(static_cast<int32_t>(value.m_Key));
    buffer.storeInt(value.m_Mode);
    buffer.storeInt(static_cast<int32_t>(value.m_Size));
    buffer.storeInt(value.m_Attributes);
    return buffer;
}

// Checks no length itself; readRecords calls it only for records the received bytes hold whole.
RpcBuffer& operator>>(RpcBuffer& buffer, PersistenceKeyConfig& value)
{
    value.m_Namespace = static_cast<uint32_t>(buffer.getInt());
    value.m_Key = static_cast<uint32_t>(buffer.getInt());
    // The cast keeps the low 16 bits: 0x10002 is read as 2.
    value.m_Mode = static_cast<uint16_t>(buffer.getInt());
    value.m_Size = static_cast<uint32_t>(buffer.getInt());
    value.m_Attributes = static_cast<uint16_t>(buffer.getInt());
    return buffer;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const PersistenceKeyStatus& value)
{
    buffer.storeInt(static_cast<int32_t>(value.m_Namespace));
    buffer.storeInt(static_cast<int32_t>(value.m_Key));
    buffer.storeInt(value.m_Status);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, PersistenceKeyStatus& value)
{
    value.m_Namespace = static_cast<uint32_t>(buffer.getInt());
    value.m_Key = static_cast<uint32_t>(buffer.getInt());
    value.m_Status = buffer.getInt();
    return buffer;
}

} // namespace orv::velmora::persistence::common
