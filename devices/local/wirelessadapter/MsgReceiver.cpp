/*
 * Hands the generic receiver the serializer and buffer of its private storage base, which is
 * listed first and so already constructed here.
 */
#include "devices/local/wirelessadapter/MsgReceiver.h"

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

MsgReceiver::MsgReceiver(orv::common::ipc::Object* pChannel)
    : SerializedObjectReceiver<MsgAppAdapter>(pChannel, MsgTransferStorage::m_Serializer,
                                              MsgTransferStorage::m_Buffer.data(), wire::TRANSFER_BUFFER_SIZE)
{
}

} // namespace orv::velmora::system::wirelessadapter::api::dispatch
