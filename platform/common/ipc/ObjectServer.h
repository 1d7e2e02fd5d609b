#ifndef ORV_COMMON_IPC_OBJECTSERVER_H
#define ORV_COMMON_IPC_OBJECTSERVER_H

#include "platform/qnx/MessageServer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace orv::common::ipc
{

class RpcBuffer;

/**
 * The server side of a named object, for the stand-in peers: serves the name on a thread
 * of its own and hands each message to the handler there.
 *
 *     ObjectServer gpio("orv.velmora.main.gpio", [](ObjectServer& server, ObjectServer::Request& request) {
 *         RpcBuffer in;  in.init(request.m_Data.data(), request.m_Data.size());  ...
 *         if (request.expectsReply()) server.reply(request.m_ReplyId, answer);
 *     });
 *
 * A handler may keep m_ReplyId and answer later from any thread (a held receive). A
 * message that expects a reply and gets none stays pending at its sender. An exception of
 * the handler is logged and fails that message (EIO).
 */
class ObjectServer
{
public:
    using Request = qnx::ReceivedMessage;
    using Handler = std::function<void(ObjectServer&, Request&)>;

    /// Serves the name until destroyed; throws std::system_error when it cannot.
    ObjectServer(const std::string& name, Handler handler);
    ~ObjectServer();
    ObjectServer(const ObjectServer&) = delete;
    ObjectServer& operator=(const ObjectServer&) = delete;

    bool reply(uint64_t replyId, const void* pData, size_t size, int32_t status = 0);
    /// Replies with the written bytes of the buffer.
    bool reply(uint64_t replyId, const RpcBuffer& buffer, int32_t status = 0);
    /// The sender's call fails with the error number.
    bool fail(uint64_t replyId, int error);

    const std::string& getName() const { return m_Server.getName(); }
    qnx::MessageServer& getServer() { return m_Server; }

private:
    void serve();

    qnx::MessageServer m_Server;
    const Handler m_Handler;
    std::thread m_Thread;
};

} // namespace orv::common::ipc

#endif
