#ifndef KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_MSGSERIALIZER_H
#define KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_MSGSERIALIZER_H

#include "devices/local/wirelessadapter/MsgAppAdapter.h"
#include "platform/common/dispatch/Serializer.h"

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

/**
 * Writes a message as id, length, size class and the first length payload bytes, and reads
 * one back. Reading builds nothing (null) for an unknown size class or a length above the
 * capacity of its class; a buffer shorter than what it announces throws.
 */
class MsgSerializer : public orv::common::dispatch::Serializer<MsgAppAdapter>
{
public:
    void serialize(orv::common::ipc::RpcBuffer& buffer, const MsgAppAdapter& message) override;
    std::unique_ptr<MsgAppAdapter> deserialize(orv::common::ipc::RpcBuffer& buffer) override;
};

} // namespace orv::velmora::system::wirelessadapter::api::dispatch

#endif
