/*
 * Answers pin reads that arrive through the platform's object server. The callback given to
 * m_Server leads each request to receive(), which decodes the pin, records it and replies from the
 * table.
 */
#include "state/testsupport/GpioServer.h"

#include "bus/gpio/GpioDefinitions.h"
#include "platform/common/ipc/RpcBuffer.h"

namespace orv::velmora::common::test
{

using orv::common::ipc::ObjectServer;
using orv::common::ipc::RpcBuffer;

GpioServer::GpioServer(const std::map<int32_t, int32_t>& pins)
    : m_Pins(pins),
      m_Server(definitions::j5::GPIO_SERVER,
               [this](ObjectServer& server, ObjectServer::Request& request) { receive(server, request); })
{
}

std::vector<int32_t> GpioServer::getReads() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Reads;
}

void GpioServer::receive(ObjectServer& server, ObjectServer::Request& request)
{
    RpcBuffer in;
    in.init(static_cast<const void*>(request.m_Data.data()), static_cast<uint32_t>(request.m_Data.size()));
    // The pin is the second integer of the request; the first is read only to get past it.
    in.getInt();
    const int32_t pin = in.getInt();
    {
        // Recording comes before the reply, so a client that has its answer finds its pin in
        // getReads(). The lookup below needs no lock because m_Pins is const.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Reads.push_back(pin);
    }
    const auto found = m_Pins.find(pin);
    RpcBuffer answer;
    answer.storeInt(found != m_Pins.end() ? found->second : 0);
    server.reply(request.m_ReplyId, answer);
}

} // namespace orv::velmora::common::test
