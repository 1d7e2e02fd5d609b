/*
 * Makes a PersMasterService reachable under the master's name through an object server. The
 * callback given to m_Server leads each request to receive(), which passes the message bytes to
 * the service and sends back what it returns.
 */
#include "state/testsupport/PersistenceMasterServer.h"

#include "bus/persistence/common/PersMessage.h"

namespace orv::velmora::common::test
{

using orv::common::ipc::ObjectServer;
using orv::sim::persmaster::PersMasterService;

namespace
{
// Sets the store path alone; the other options keep their defaults.
PersMasterService::Options optionsFor(const std::string& storePath)
{
    PersMasterService::Options options;
    options.m_StorePath = storePath;
    return options;
}
} // namespace

PersistenceMasterServer::PersistenceMasterServer(const std::string& storePath,
                                                 const orv::sim::persmaster::Values& values)
    : m_Service(optionsFor(storePath), values),
      m_Server(persistence::common::PersMessage::MASTER_NAME,
               [this](ObjectServer& server, ObjectServer::Request& request) { receive(server, request); })
{
}

void PersistenceMasterServer::receive(ObjectServer& server, ObjectServer::Request& request)
{
    // Held until the reply is sent, so requests are handled and answered one at a time.
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto reply = m_Service.handle(request.m_Data);
    // Without a reply the sender waits until its own time-out, as with the real master.
    if (reply && request.expectsReply())
    {
        server.reply(request.m_ReplyId, reply->data(), reply->size());
    }
}

} // namespace orv::velmora::common::test
