/*
 * Builds the generic transmitter over the serializer and buffer of the storage base, which must
 * stay first because bases are constructed in declaration order.
 */
#include "devices/local/wirelessadapter/MsgTransmitter.h"

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

MsgTransmitter::MsgTransmitter(orv::common::ipc::Object* pChannel)
    : SerializedObjectTransmitter<MsgAppAdapter>(pChannel, MsgTransferStorage::m_Serializer,
                                                 MsgTransferStorage::m_Buffer.data(),
                                                 wire::TRANSFER_BUFFER_SIZE)
{
}

} // namespace orv::velmora::system::wirelessadapter::api::dispatch
