// Replies of the download agent as the remote devices read them: the first byte picks the
// reply and whether the transport cut it, the rest is the reply area.
#include "devices/local/RpcReply.h"

#include <cstddef>
#include <cstdint>

using orv::velmora::system::swdownload::device::DeviceIdentifier;
using orv::velmora::system::swdownload::rpc::RpcReply;
using orv::velmora::system::swdownload::rpc::RpcReplyError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const uint8_t selector = data[0];
    RpcReply reply(data + 1, static_cast<uint32_t>(size - 1), (selector & 0x80) != 0);
    try
    {
        const int32_t status = reply.readInt("status");
        if (status == 1)
        {
            reply.readMessage();
        }
        else if ((selector & 0x3) == 0)
        {
            reply.readNames();
        }
        else if ((selector & 0x3) == 1)
        {
            reply.readModules(reply.readInt("module count"), DeviceIdentifier("dsp", 1));
        }
        else
        {
            reply.readInt("first");
            reply.readInt("second");
            reply.readInt("third");
        }
    }
    catch (const RpcReplyError&)
    {
    }
    return 0;
}
