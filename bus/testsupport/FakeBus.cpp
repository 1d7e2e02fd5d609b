/*
 * Runs a bus client against a recording connection, so that a test can feed it frames and look at
 * what it sends. connect installs the connection and empties its record; after that deliver and
 * deliverBytes push bytes into the client's receive, while the sent functions read copies of the
 * record. The static helpers work on a single frame and need no client.
 */
#include "bus/testsupport/FakeBus.h"

#include "bus/AdminEvents.h"
#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"

#include <cstring>

namespace orv::communication::testsupport
{

// The client gets a raw pointer to the serializer and the references bind to both objects, so the
// declaration order of the members matters: serializer, client, then references. Destruction then
// takes the client down before its serializer.
FakeBus::FakeBus(const std::string& name, const ConnectionFactory& makeConnection)
    : m_pOwnSerializer(std::make_unique<OrvEventSerializer>()),
      m_pOwnClient(std::make_unique<CommunicationClient>(m_pOwnSerializer.get())),
      m_Serializer(*m_pOwnSerializer), m_Client(*m_pOwnClient)
{
    connect(name, makeConnection);
}

FakeBus::FakeBus(CommunicationClient* pProcessClient, OrvEventSerializer* pProcessSerializer)
    : m_Serializer(*pProcessSerializer), m_Client(*pProcessClient)
{
    connect("ZURU", nullptr);
}

FakeBus& FakeBus::processWide()
{
    static FakeBus s_Bus(CommunicationClient::getInstance(), OrvEventSerializer::getInstance());
    return s_Bus;
}

void FakeBus::connect(const std::string& name, const ConnectionFactory& makeConnection)
{
    std::unique_ptr<FakeConnection> connection =
        makeConnection ? makeConnection(&m_Client) : std::make_unique<FakeConnection>(&m_Client);
    // The raw pointer is taken before the move hands ownership to the client; it stays valid only
    // while the client keeps this connection.
    m_pConnection = connection.get();
    m_Client.connect(name, std::move(connection));
    m_pConnection->clearSent();
}

void FakeBus::deliver(const event::OrvEvent& event)
{
    orv::common::ipc::RpcBuffer buffer;
    OrvEventSerializer().serialize(buffer, event);
    m_Client.receive(buffer.getData(), buffer.getSize());
}

void FakeBus::deliverBytes(const Frame& frame)
{
    m_Client.receive(reinterpret_cast<const char*>(frame.data()), static_cast<uint32_t>(frame.size()));
}

std::vector<FakeBus::Frame> FakeBus::sent() const
{
    return m_pConnection->getSent();
}

std::vector<FakeBus::Frame> FakeBus::sentEvents() const
{
    std::vector<Frame> frames;
    // getSent returns a copy, so moving frames out of it leaves the record intact.
    for (Frame& frame : m_pConnection->getSent())
    {
        if (!AdminEvent::isAdministrative(idOf(frame)))
        {
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

bool FakeBus::deliverTo(IEventSerializer& serializer, IComReceive& receiver, const Frame& frame)
{
    orv::common::ipc::RpcBuffer buffer;
    buffer.init(frame.data(), static_cast<uint32_t>(frame.size()));
    event::OrvEventPtr event = serializer.deserialize(buffer);
    if (!event)
    {
        return false;
    }
    receiver.receiveEvent(event);
    return true;
}

std::vector<FakeBus::Frame> FakeBus::sentWithId(uint32_t id, size_t count) const
{
    for (;;)
    {
        const std::vector<Frame> all = m_pConnection->getSent();
        std::vector<Frame> matching;
        for (const Frame& frame : all)
        {
            if (idOf(frame) == id)
            {
                matching.push_back(frame);
            }
        }
        // Waits for one frame more than this snapshot held, whatever its id. With 5 frames, 1
        // matching and count 2, it sleeps until a sixth arrives and filters again; if the wait
        // runs out with still 5, the single match is returned.
        if (matching.size() >= count || m_pConnection->waitForSent(all.size() + 1).size() <= all.size())
        {
            return matching;
        }
    }
}

bool FakeBus::waitForSent(size_t count) const
{
    return m_pConnection->waitForSent(count).size() >= count;
}

void FakeBus::clearSent()
{
    m_pConnection->clearSent();
}

uint32_t FakeBus::idOf(const Frame& frame)
{
    uint32_t id = 0;
    if (frame.size() >= 4)
    {
        std::memcpy(&id, frame.data(), 4);
    }
    return id;
}

orv::common::ipc::RpcBuffer FakeBus::payloadOf(const Frame& frame)
{
    orv::common::ipc::RpcBuffer buffer;
    buffer.storeBlob(frame.data(), static_cast<uint32_t>(frame.size()));
    buffer.setPos(4);
    return buffer;
}

FakeBus::Frame ints(std::initializer_list<int64_t> values)
{
    orv::common::ipc::RpcBuffer buffer;
    for (const int64_t value : values)
    {
        // Values are taken as int64_t so that a braced 0xFFFFFFFF compiles; the cast keeps the low
        // 32 bits, giving -1.
        buffer.storeInt(static_cast<int32_t>(value));
    }
    return FakeBus::Frame(buffer.getData(), buffer.getData() + buffer.getSize());
}

} // namespace orv::communication::testsupport
