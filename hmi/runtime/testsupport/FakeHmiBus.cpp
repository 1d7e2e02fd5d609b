/*
 * Puts a recording connection under the process-wide client, so a test can read back what was sent
 * and feed frames in. Input takes one of two ways: deliver decodes a frame and calls one given
 * receiver on the caller's thread, while receive hands the raw bytes to the client.
 */
#include "hmi/runtime/testsupport/FakeHmiBus.h"

#include "bus/AdminEvents.h"
#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/testsupport/FakeConnection.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstring>
#include <memory>

namespace orv::velmora::hmi::dsi::testsupport
{

using orv::communication::CommunicationClient;

FakeHmiBus& FakeHmiBus::get()
{
    static FakeHmiBus s_Bus;
    return s_Bus;
}

FakeHmiBus::FakeHmiBus()
{
    CommunicationClient* pClient = CommunicationClient::getInstance();
    auto connection = std::make_unique<orv::communication::testsupport::FakeConnection>(pClient);
    // Taken before the move below empties the unique_ptr; ownership goes to the client, so this
    // pointer is usable only as long as that connection lives.
    m_pConnection = connection.get();
    pClient->connect("ZURU", std::move(connection));
}

std::vector<Bytes> FakeHmiBus::getSent() const
{
    std::vector<Bytes> frames;
    for (const Bytes& frame : m_pConnection->getSent())
    {
        // The top byte of the id decides: 0x0204D000 gives 0x02. A frame too short to hold an id
        // is tested as id 0.
        uint32_t id = 0;
        if (frame.size() >= 4)
        {
            std::memcpy(&id, frame.data(), 4);
        }
        // The administration events (name, subscriptions, watchdog) are the client's own.
        if ((id >> 24) != orv::communication::AdminEvent::TOP_BYTE)
        {
            frames.push_back(frame);
        }
    }
    return frames;
}

void FakeHmiBus::clearSent()
{
    m_pConnection->clearSent();
}

bool FakeHmiBus::deliver(orv::communication::IEventSerializer& serializer,
                         orv::communication::IComReceive& receiver, const Bytes& frame)
{
    orv::common::ipc::RpcBuffer buffer;
    buffer.init(frame.data(), static_cast<uint32_t>(frame.size()));
    orv::communication::event::OrvEventPtr event = serializer.deserialize(buffer);
    // Without an event the receiver is not called at all.
    if (!event)
    {
        return false;
    }
    receiver.receiveEvent(event);
    return true;
}

void FakeHmiBus::receive(const Bytes& frame)
{
    CommunicationClient::getInstance()->receive(reinterpret_cast<const char*>(frame.data()),
                                                static_cast<uint32_t>(frame.size()));
}

} // namespace orv::velmora::hmi::dsi::testsupport
