#ifndef ORV_COMMUNICATION_TESTSUPPORT_FAKEBUS_H
#define ORV_COMMUNICATION_TESTSUPPORT_FAKEBUS_H

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/testsupport/FakeConnection.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace orv::communication
{
class IComReceive;
class IEventSerializer;
} // namespace orv::communication

namespace orv::communication::testsupport
{

/**
 * A bus client over a FakeConnection: the test plays the manager. What the client sends is
 * recorded; what the manager would send the test delivers. Either a client of the test's
 * own, or (processWide) the process-wide client that code reaching the bus through
 * getInstance uses.
 */
class FakeBus
{
public:
    using Frame = FakeConnection::Frame;
    /// Makes the connection (a FakeConnection or one derived from it) for the client.
    using ConnectionFactory = std::function<std::unique_ptr<FakeConnection>(client::IReceiveCallback*)>;

    /// A client of its own connected as name; the frames of connecting are not kept.
    explicit FakeBus(const std::string& name = "ZURU", const ConnectionFactory& makeConnection = nullptr);
    /// The process-wide client and registry, connected as "ZURU" on first use, for the rest
    /// of the test program.
    static FakeBus& processWide();
    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;

    /// Hands the event to the client as a frame from the manager.
    void deliver(const event::OrvEvent& event);
    void deliverBytes(const Frame& frame);

    /// Every frame sent since the last clear.
    std::vector<Frame> sent() const;
    /// The same without the client's own administration frames (name, subscriptions, watchdog).
    std::vector<Frame> sentEvents() const;
    /// The frames sent so far with that event id, waiting (bounded) until there are count.
    std::vector<Frame> sentWithId(uint32_t id, size_t count = 0) const;
    /// Waits (real time, bounded) until count frames were sent since the last clear.
    bool waitForSent(size_t count) const;
    void clearSent();

    /// Decodes the frame with serializer and, when an event comes out, hands it to receiver,
    /// as the client's dispatch thread does; false when no event.
    static bool deliverTo(IEventSerializer& serializer, IComReceive& receiver, const Frame& frame);

    /// The event id at the front of a frame (0 when it is too short).
    static uint32_t idOf(const Frame& frame);
    /// A reader over the frame after its event id.
    static orv::common::ipc::RpcBuffer payloadOf(const Frame& frame);

private:
    FakeBus(CommunicationClient* pProcessClient, OrvEventSerializer* pProcessSerializer);
    void connect(const std::string& name, const ConnectionFactory& makeConnection);

    std::unique_ptr<OrvEventSerializer> m_pOwnSerializer; // null for the process-wide one
    std::unique_ptr<CommunicationClient> m_pOwnClient;

public:
    OrvEventSerializer& m_Serializer;
    CommunicationClient& m_Client;
    FakeConnection* m_pConnection = nullptr;
};

/// The frame of ints in the bus coding.
FakeBus::Frame ints(std::initializer_list<int64_t> values);

} // namespace orv::communication::testsupport

#endif
