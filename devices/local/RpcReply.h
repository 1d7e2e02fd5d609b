#ifndef KARVEX_DEVICES_LOCAL_RPCREPLY_H
#define KARVEX_DEVICES_LOCAL_RPCREPLY_H

#include "metainfo/api/module/ModuleIdentifier.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::common::ipc
{
class Transfer;
}

namespace orv::velmora::system::swdownload::rpc
{

/// A reply of the agent that does not hold what its command promises.
class RpcReplyError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/**
 * Reads a reply of the download agent within the bytes that really arrived: a field or count
 * that reaches past them throws RpcReplyError, and nothing is allocated for a count before
 * its elements have been read. A list may end early only where the reply ends; when the
 * transport cut the reply to its area, the element the cut falls into is dropped.
 */
class RpcReply
{
public:
    /// Over a completed reply transfer: its received bytes.
    explicit RpcReply(const orv::common::ipc::Transfer& reply);
    /// Over size received bytes; cut: the agent sent more than the area took.
    RpcReply(const void* pData, uint32_t size, bool cut);
    RpcReply(const RpcReply&) = delete;
    RpcReply& operator=(const RpcReply&) = delete;

    int32_t readInt(const char* what);
    std::string readString(const char* what);
    /// The error message after status 1; one the transport cut to the area is cut as well.
    std::string readMessage();
    /// int count, then up to count names.
    std::vector<std::string> readNames();
    /// Up to count modules (string name, int hardware index, int version, int type) of the device.
    std::vector<module::ModuleIdentifier> readModules(int32_t count, const device::DeviceIdentifier& device);

    uint32_t getRemaining() const { return m_Buffer.getRemainingReadSize(); }

private:
    /// Reads one element with read; false when the reply ended before it.
    template <class Read> bool readElement(const char* what, Read read);
    [[noreturn]] void fail(const char* what, const std::string& detail) const;

    orv::common::ipc::RpcBuffer m_Buffer;
    const bool m_Cut;
};

} // namespace orv::velmora::system::swdownload::rpc

#endif
