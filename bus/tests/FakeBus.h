#ifndef ORV_COMMUNICATION_TESTS_FAKEBUS_H
#define ORV_COMMUNICATION_TESTS_FAKEBUS_H

#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/OrvEventSerializer.h"
#include "bus/testsupport/FakeConnection.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::communication::tests
{

/// A bus client of the test's own over a FakeConnection: the test plays the manager.
class FakeBus
{
public:
    using Frame = testsupport::FakeConnection::Frame;

    FakeBus() : m_Client(&m_Serializer)
    {
        auto connection = std::make_unique<testsupport::FakeConnection>(&m_Client);
        m_pConnection = connection.get();
        m_Client.connect("ZURU", std::move(connection));
    }

    /// Hands the event to the client as a frame from the manager.
    void deliver(const event::OrvEvent& event)
    {
        orv::common::ipc::RpcBuffer buffer;
        OrvEventSerializer().serialize(buffer, event);
        m_Client.receive(buffer.getData(), buffer.getSize());
    }
    void deliverBytes(const std::vector<unsigned char>& frame)
    {
        m_Client.receive(reinterpret_cast<const char*>(frame.data()), static_cast<uint32_t>(frame.size()));
    }

    /// The frames sent so far with that event id, waiting (bounded) until there are count.
    std::vector<Frame> sentWithId(uint32_t id, size_t count = 0)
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
            if (matching.size() >= count || m_pConnection->waitForSent(all.size() + 1).size() <= all.size())
            {
                return matching;
            }
        }
    }

    static uint32_t idOf(const Frame& frame)
    {
        uint32_t id = 0;
        if (frame.size() >= 4)
        {
            std::memcpy(&id, frame.data(), 4);
        }
        return id;
    }
    /// A reader over the frame after its event id.
    static orv::common::ipc::RpcBuffer payloadOf(const Frame& frame)
    {
        orv::common::ipc::RpcBuffer buffer;
        buffer.storeBlob(frame.data(), static_cast<uint32_t>(frame.size()));
        buffer.setPos(4);
        return buffer;
    }

    OrvEventSerializer m_Serializer;
    CommunicationClient m_Client;
    testsupport::FakeConnection* m_pConnection = nullptr;
};

/// Subscribed after the receiver under test: once it has seen count events, that receiver
/// has handled them too.
class Probe : public IComReceive
{
public:
    void receiveEvent(event::OrvEventPtr&) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Seen;
        m_Changed.notify_all();
    }
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Seen >= count; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Seen = 0;
};

} // namespace orv::communication::tests

#endif
