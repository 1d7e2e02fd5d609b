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

namespace orv::communication::testsupport
{

/**
 * A bus client of the test's own over a FakeConnection: the test plays the manager. What
 * the client sends is recorded; what the manager would send the test delivers.
 */
class FakeBus
{
public:
    using Frame = FakeConnection::Frame;
    /// Makes the connection (a FakeConnection or one derived from it) for the client.
    using ConnectionFactory = std::function<std::unique_ptr<FakeConnection>(client::IReceiveCallback*)>;

    /// Connected as name; the frames of connecting are not kept.
    explicit FakeBus(const std::string& name = "ZURU", const ConnectionFactory& makeConnection = nullptr);
    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;

    /// Hands the event to the client as a frame from the manager.
    void deliver(const event::OrvEvent& event);
    void deliverBytes(const Frame& frame);

    /// Every frame sent since the last clear.
    std::vector<Frame> sent() const;
    /// The frames sent so far with that event id, waiting (bounded) until there are count.
    std::vector<Frame> sentWithId(uint32_t id, size_t count = 0) const;
    /// Waits (real time, bounded) until count frames were sent since the last clear.
    bool waitForSent(size_t count) const;
    void clearSent();

    /// The event id at the front of a frame (0 when it is too short).
    static uint32_t idOf(const Frame& frame);
    /// A reader over the frame after its event id.
    static orv::common::ipc::RpcBuffer payloadOf(const Frame& frame);

    OrvEventSerializer m_Serializer;
    CommunicationClient m_Client;
    FakeConnection* m_pConnection = nullptr;
};

/// The frame of ints in the bus coding.
FakeBus::Frame ints(std::initializer_list<int64_t> values);

} // namespace orv::communication::testsupport

#endif
