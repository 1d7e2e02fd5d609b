#ifndef ORV_COMMON_IPC_NAMEDOBJECT_H
#define ORV_COMMON_IPC_NAMEDOBJECT_H

#include "platform/common/ipc/Object.h"

#include <memory>

namespace orv::qnx
{
class MessageConnection;
}

namespace orv::common::ipc
{

/// The channel to a named peer: one connection to the name's server (getNamedObject).
/// Any thread may call, send and start exchanges on it at the same time.
class NamedObject : public Object
{
public:
    /// Null when nobody serves the name.
    static NamedObject* open(const std::string& name);
    /// Ends the connection: exchanges still pending complete with STATUS_FAILED (EBADF).
    ~NamedObject() override;

    bool call(Transfer& request, Transfer& reply, uint32_t ms = time::Clock::WAIT_FOREVER) override;
    bool send(Transfer& message) override;
    bool sendAsync(Transfer& request, Transfer& reply, CompletionHandler handler = {}) override;

private:
    NamedObject(const std::string& name, std::shared_ptr<qnx::MessageConnection> pConnection);

    const std::shared_ptr<qnx::MessageConnection> m_pConnection;
};

} // namespace orv::common::ipc

#endif
