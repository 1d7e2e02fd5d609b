#ifndef KARVEX_DEVICES_LOCAL_RPCDEVICEENUMERATION_H
#define KARVEX_DEVICES_LOCAL_RPCDEVICEENUMERATION_H

namespace orv::common::ipc
{
class Object;
}
namespace orv::common::logging
{
class Logger;
}
namespace orv::velmora::system::swdownload::device
{
class GuardedDownloadDeviceList;
}

namespace orv::velmora::system::swdownload::rpc
{

/**
 * Asks the agent of the other processor for its devices (waiting at most
 * ENUMERATE_TIMEOUT_MS) and registers one RpcDownloadDevice per name, with the remote
 * indexes 0, 1, 2 ... in reply order. True when the list was read, also when it is empty;
 * false, with nothing registered, when the agent did not answer, answered an error status or
 * a reply that cannot be read. Called once at start-up, after the local devices.
 */
bool enumerateRpcDevices(const orv::common::logging::Logger& logger, orv::common::ipc::Object* pChannel,
                         device::GuardedDownloadDeviceList* pRegistry);

} // namespace orv::velmora::system::swdownload::rpc

#endif
