/*
 * Fetches the agent's device names in one exchange and turns each into a registered device that
 * shares the same channel. The work runs in two stages: the whole reply is read and checked first,
 * and registration starts after that. Failures are logged and returned as false.
 */
#include "devices/local/RpcDeviceEnumeration.h"

#include "control/api/GuardedDownloadDeviceList.h"
#include "devices/local/RpcDownloadDevice.h"
#include "devices/local/RpcProtocol.h"
#include "devices/local/RpcReply.h"
#include "platform/common/ipc/Object.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/ipc/Transfer.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::rpc
{

using orv::common::ipc::Transfer;

bool enumerateRpcDevices(const orv::common::logging::Logger& logger, orv::common::ipc::Object* pChannel,
                         device::GuardedDownloadDeviceList* pRegistry)
{
    std::vector<char> requestArea(protocol::ENUMERATE.m_RequestSize, 0);
    std::vector<char> replyArea(protocol::ENUMERATE.m_ReplySize, 0);
    orv::common::ipc::RpcBuffer request(0);
    request.init(requestArea.data(), protocol::ENUMERATE.m_RequestSize);
    // The command number is the whole request: its 4 bytes leave no room for a device index.
    request.storeInt(protocol::ENUMERATE.m_Number);
    Transfer requestTransfer(requestArea.data(), protocol::ENUMERATE.m_RequestSize);
    Transfer reply(replyArea.data(), protocol::ENUMERATE.m_ReplySize);

    logger << 1 << "Try, to get devices from main processor.";
    // A null channel is treated like a failed call, and the status is looked at only after call()
    // succeeded.
    if (pChannel == nullptr || !pChannel->call(requestTransfer, reply, protocol::ENUMERATE_TIMEOUT_MS) ||
        reply.m_Status != Transfer::STATUS_DONE)
    {
        logger << 6 << "Communication error, no main processor devices available!";
        return false;
    }
    std::vector<std::string> names;
    try
    {
        RpcReply reader(reply);
        // Stricter than the device commands: here every status other than STATUS_OK is a failure,
        // not just STATUS_ERROR.
        if (reader.readInt("status") != protocol::STATUS_OK)
        {
            logger << 5
                   << "Error in device enumeration in main processor, no main processor devices available!";
            return false;
        }
        names = reader.readNames();
    }
    catch (const RpcReplyError& e)
    {
        logger << 5 << "Error in device enumeration in main processor, no main processor devices available! ("
               << e.what() << ")";
        return false;
    }
    logger << 2 << "Get " << names.size() << " devices from main processor:";
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        logger << 2 << "Device " << i << ":" << names[i];
        // Without a registry the names are only logged, and the result is still true.
        if (pRegistry != nullptr)
        {
            // The index is the name's position in the reply, and later commands address the device
            // by it. Sorting or filtering names before this point would direct commands to the
            // wrong device.
            pRegistry->registerDevice(orv::common::types::SmartPtr<device::IDefaultDownloadDevice>(
                new RpcDownloadDevice(names[i], pChannel, static_cast<int>(i))));
        }
    }
    return true;
}

} // namespace orv::velmora::system::swdownload::rpc
