/*
 * Feeds power state frames through a real client into the receiver and checks its stored mode, its
 * waits and its log lines. Frames are handled on the client's dispatch thread, waits run on a
 * background thread, and the test thread moves the fake clock that decides their timeouts. A probe
 * subscribed behind the receiver tells the test when a frame has been handled, so the receiver has
 * to be created before the probe subscribes.
 */
#include "devices/most/InicStateEventReceiver.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/testsupport/FakeConnection.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "state/PowerEvents.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;
using orv::communication::CommunicationClient;
using orv::communication::IComReceive;
using orv::communication::OrvEventSerializer;
using orv::communication::event::OrvEventPtr;
using orv::communication::testsupport::FakeConnection;
using orv::velmora::system::swdownload::PowerEvents;
using orv::velmora::system::swdownload::device::InicStateEventReceiver;

namespace
{

// Subscribed after the receiver under test on the same dispatch thread: once it has seen an
// event, the receiver has handled it too.
class Probe : public IComReceive
{
public:
    void receiveEvent(OrvEventPtr&) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Seen;
        m_Changed.notify_all();
    }
    // The count is the total since the fixture was built, so an event that came before the call
    // still satisfies it. The ten seconds are real time, not the fake clock's, and false means
    // they ran out.
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Seen >= count; });
    }

private:
    std::mutex m_Mutex; // guards m_Seen
    std::condition_variable m_Changed;
    int m_Seen = 0;
};

class InicStateEventReceiverTest : public ::testing::Test
{
protected:
    InicStateEventReceiverTest() : m_Client(&m_Serializer)
    {
        m_Client.connect("ZURU", std::make_unique<FakeConnection>(&m_Client));
        m_pReceiver = std::make_unique<InicStateEventReceiver>(&m_Client, &m_Serializer);
        m_Client.subscribe(&m_Probe, std::vector<uint32_t>{PowerEvents::STATE});
    }
    // m_Probe is destroyed before m_Client because it is declared later; without the unsubscribe
    // the client would keep a pointer to a dead receiver of events.
    ~InicStateEventReceiverTest() override
    {
        m_Client.unsubscribe(&m_Probe);
        m_pReceiver.reset();
    }

    // The power management publishes its state; returns once it was handled.
    void publish(int inicMode, int status = 1)
    {
        RpcBuffer frame;
        frame.storeInt(static_cast<int32_t>(PowerEvents::STATE));
        // The order is that of the log line: status, mode, Zuru mode, customer Zuru mode, Inic
        // request, Inic mode. The four fixed values differ from each other, so swapped fields
        // among them would show in the logged text.
        for (int value : {status, 2, 3, 4, 5, inicMode})
        {
            frame.storeInt(value);
        }
        m_Client.receive(frame.getData(), frame.getSize());
        // A failed assertion leaves publish but not the calling test, which carries on.
        ASSERT_TRUE(m_Probe.waitFor(++m_Published));
    }

    std::future<bool> waitInBackground(uint32_t mode, uint32_t timeoutMs)
    {
        // Without the async policy the wait might not start until get() is called. The lambda
        // copies mode and timeoutMs because this function returns while the wait is still running.
        auto result = std::async(std::launch::async, [this, mode, timeoutMs]
                                 { return m_pReceiver->waitForInicZuruMode(mode, timeoutMs); });
        // Holds the caller until the wait has reached the clock; otherwise a following advance
        // could pass before the wait began and never end it.
        EXPECT_TRUE(m_Clock.waitForWaiters(1));
        return result;
    }

    FakeClock m_Clock;
    OrvEventSerializer m_Serializer;
    CommunicationClient m_Client;
    Probe m_Probe;
    std::unique_ptr<InicStateEventReceiver> m_pReceiver;
    int m_Published = 0;
};

TEST_F(InicStateEventReceiverTest, AWaitEndsWhenTheModeArrivesOrAtOnceWhenItIsThere)
{
    std::future<bool> toUpdateMode = waitInBackground(PowerEvents::INIC_MODE_UPDATE, 10000);
    publish(3); // another mode is stored but does not end the wait
    EXPECT_EQ(3u, m_pReceiver->getInicZuruMode());
    // 1000 of the 10000 ms remain, so the true result below comes from the mode and not from the
    // timeout.
    m_Clock.advance(9000);
    publish(static_cast<int>(PowerEvents::INIC_MODE_UPDATE));
    EXPECT_TRUE(toUpdateMode.get());

    // Runs on the test thread while nothing advances the clock, so it has to find the stored mode
    // instead of waiting.
    EXPECT_TRUE(m_pReceiver->waitForInicZuruMode(PowerEvents::INIC_MODE_UPDATE, 10000));
}

TEST_F(InicStateEventReceiverTest, AWaitThatTimesOutFailsAndTheNextOneWaitsAgain)
{
    std::future<bool> back = waitInBackground(PowerEvents::INIC_MODE_NORMAL, 10000);
    m_Clock.advance(10000);
    EXPECT_FALSE(back.get());

    // A state while nobody waits leaves no signal behind: the next wait still waits.
    publish(0);
    publish(0, 7);
    // The stored mode is 0, which does not match INIC_MODE_NORMAL, so this wait runs through its
    // full 5000 ms.
    std::future<bool> again = waitInBackground(PowerEvents::INIC_MODE_NORMAL, 5000);
    m_Clock.advance(5000);
    EXPECT_FALSE(again.get());
}

TEST_F(InicStateEventReceiverTest, OnlyChangesAreLogged)
{
    LogCapture capture;
    publish(2);
    publish(2);
    // Just the status differs, 9 instead of 1, yet it is logged: the comparison is not limited to
    // the Inic mode. Three states thus give two lines.
    publish(2, 9);
    std::vector<std::string> lines;
    for (const std::string& line : capture->getMessages())
    {
        if (line.rfind("Power Management Status: ", 0) == 0)
        {
            lines.push_back(line);
        }
    }
    EXPECT_EQ(
        (std::vector<std::string>{"Power Management Status: 1 Mode: 2 Zuru Mode: 3 Customer Zuru Mode: 4 "
                                  "Inic Zuru Request: 5 Inic Zuru Mode: 2",
                                  "Power Management Status: 9 Mode: 2 Zuru Mode: 3 Customer Zuru Mode: 4 "
                                  "Inic Zuru Request: 5 Inic Zuru Mode: 2"}),
        lines);
}

TEST_F(InicStateEventReceiverTest, OtherEventsAreNotRead)
{
    RpcBuffer frame;
    frame.storeInt(0x08100008);
    frame.storeInt(1);
    // Rewinds the buffer so that deserialize starts at the event id.
    frame.setPos(0);
    EXPECT_EQ(nullptr, m_pReceiver->deserialize(frame));
}

} // namespace
