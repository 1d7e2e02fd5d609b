/*
 * Receives messages for one name on its own thread and hands them one after another to the
 * handler, which answers through reply or fail with the message's reply id. Those methods only
 * forward to the MessageServer, so an answer need not come from inside the handler.
 */
#include "platform/common/ipc/ObjectServer.h"

#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"

#include <cerrno>
#include <exception>

namespace orv::common::ipc
{

// The thread may enter serve at once, so m_Thread is declared last and starts when m_Server and
// m_Handler are complete.
ObjectServer::ObjectServer(const std::string& name, Handler handler)
    : m_Server(name), m_Handler(std::move(handler)), m_Thread([this] { serve(); })
{
}

ObjectServer::~ObjectServer()
{
    // Has to come before join: serve leaves its loop only when receive returns false.
    m_Server.shutdown();
    m_Thread.join();
}

bool ObjectServer::reply(uint64_t replyId, const void* pData, size_t size, int32_t status)
{
    return m_Server.reply(replyId, status, pData, size);
}

bool ObjectServer::reply(uint64_t replyId, const RpcBuffer& buffer, int32_t status)
{
    return m_Server.reply(replyId, status, buffer.getData(), buffer.getSize());
}

bool ObjectServer::fail(uint64_t replyId, int error)
{
    return m_Server.replyError(replyId, error);
}

void ObjectServer::serve()
{
    const logging::Logger logger("orv.common.ipc.server");
    Request request;
    while (m_Server.receive(request))
    {
        // Caught per message, so one failing handler run does not end the thread and the loop goes
        // on to the next message.
        try
        {
            m_Handler(*this, request);
        }
        catch (const std::exception& e)
        {
            logger << 5 << "ObjectServer " << getName() << ": handler failed: " << e.what();
            fail(request.m_ReplyId, EIO);
        }
    }
}

} // namespace orv::common::ipc
