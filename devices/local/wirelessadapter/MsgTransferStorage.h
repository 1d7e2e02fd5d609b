#ifndef KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_MSGTRANSFERSTORAGE_H
#define KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_MSGTRANSFERSTORAGE_H

#include "devices/local/wirelessadapter/MsgSerializer.h"
#include "devices/local/wirelessadapter/WladapWire.h"

#include <vector>

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

namespace detail
{
/// Storage that must exist before the generic receiver or transmitter is built over it.
struct MsgTransferStorage
{
    MsgSerializer m_Serializer;
    std::vector<char> m_Buffer = std::vector<char>(wire::TRANSFER_BUFFER_SIZE);
};
} // namespace detail

} // namespace orv::velmora::system::wirelessadapter::api::dispatch

#endif
