/*
 * Sets up the two ends the MOST tests talk through, and the waits that make their order certain.
 * The fixture starts a bus manager in the process and connects a device client and a manager
 * client to it over TCP; ManagerEnd turns frames into handler calls. waitForDelivery sends a
 * marker event behind earlier traffic and waits for it to come back, which a test needs before it
 * relies on a subscription.
 */
#include "sim/most/tests/MostBusFixture.h"

#include "bus/event/OrvEvent.h"
#include "devices/most/MostEventFactory.h"
#include "devices/most/api/MostMessages.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::sim::most::test
{

using namespace orv::carcom::mostswdl;
using orv::communication::CommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::velmora::system::swdownload::device::most::IMostEventHandler;
using orv::velmora::system::swdownload::device::most::MostEventFactory;
using orv::velmora::system::swdownload::device::most::MostEventWrapperBase;
using orv::velmora::system::swdownload::device::most::MostSwInfo;

ManagerEnd::ManagerEnd(CommunicationClient& client, OrvEventSerializer& serializer,
                       IMostEventHandler& handler)
    : CarComEventReceive(&client, &serializer), m_Transmitter(&client), m_Client(client), m_Handler(handler)
{
    std::vector<uint32_t> ids;
    for (std::size_t i = 0; i < MOST_EVENT_COUNT; ++i)
    {
        // Entries without a partner are not registered here.
        if (MOST_EVENTS[i].partner != MostEventId::NONE)
        {
            ids.push_back(MOST_EVENTS[i].id);
        }
    }
    registerEvents(ids.data(), static_cast<int>(ids.size()));
}

ManagerEnd::~ManagerEnd()
{
    // The dispatch thread uses m_Context, which is destroyed before the base class is, so
    // receiving has to end here.
    stopReceiving();
}

void ManagerEnd::onCarComEvent(uint32_t, uint32_t, uint32_t eventId, uint16_t length, const uint8_t* pData)
{
    bool known = false;
    std::unique_ptr<MostEventWrapperBase> made =
        MostEventFactory::create(m_Context, m_Handler, eventId, pData, length, known);
    // Null when the factory makes nothing of the bytes; the event is then passed over.
    if (made)
    {
        made->process();
    }
}

void waitForDelivery(CommunicationClient& from, CommunicationClient& to, OrvEventSerializer& toSerializer)
{
    const uint32_t SYNC = 0x7F00F00D;
    struct Echo : orv::communication::IComReceive, orv::communication::IEventSerializer
    {
        std::mutex mutex; // guards seen
        std::condition_variable changed;
        bool seen = false;
        orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override
        {
            return std::make_unique<orv::communication::event::OrvEvent>(
                static_cast<uint32_t>(buffer.getInt()));
        }
        void receiveEvent(orv::communication::event::OrvEventPtr&) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen = true;
            changed.notify_all();
        }
    } echo;
    const auto sendAndWait = [&](CommunicationClient& sender)
    {
        // seen is cleared before the send, and the lock is let go because receiveEvent takes it;
        // an echo that arrives before the wait is still found by the predicate.
        std::unique_lock<std::mutex> lock(echo.mutex);
        echo.seen = false;
        lock.unlock();
        orv::communication::event::OrvEventPtr event =
            std::make_unique<orv::communication::event::OrvEvent>(SYNC);
        sender.send(event);
        lock.lock();
        EXPECT_TRUE(echo.changed.wait_for(lock, std::chrono::seconds(10), [&] { return echo.seen; }));
    };
    toSerializer.registerDeserializer(&echo, std::vector<uint32_t>{SYNC});
    to.subscribe(&echo, std::vector<uint32_t>{SYNC});
    // Its own event coming back shows the manager has taken the subscription.
    sendAndWait(to);
    // Sent only now: before the first echo, the marker from the other client could reach the bus
    // manager ahead of the subscription and be lost.
    if (&from != &to)
    {
        sendAndWait(from);
    }
    // echo lives on this stack, so both registrations must end before the return, after a timeout
    // too.
    to.unsubscribe(&echo);
    toSerializer.unregisterDeserializer(&echo);
}

void waitForSubscriptions(CommunicationClient& client, OrvEventSerializer& serializer)
{
    waitForDelivery(client, client, serializer);
}

MostBusFixture::MostBusFixture()
    : m_FrontEnd(m_Manager, 0), m_DeviceClient(&m_DeviceSerializer), m_ManagerClient(&m_ManagerSerializer)
{
    m_FrontEnd.start();
    // The port is asked of the started front end, so the tests need no agreed number.
    const std::string url = "tcp://127.0.0.1:" + std::to_string(m_FrontEnd.getPort());
    m_DeviceClient.connect("MOSTSIM", url.c_str(), false);
    m_ManagerClient.connect("ZURU", url.c_str(), false);
}

RadioAndAmplifier addRadioAndAmplifier(MostSimRing& ring)
{
    MostSimDeviceDescription radio;
    radio.deviceId = 0x101;
    radio.name = "Radio";
    radio.modules = {MostSwInfo(CSwdMOSTString("APP"), 1, 2, 3)};
    MostSimDevice* pRadio = &ring.addDevice(radio);
    MostSimDeviceDescription amplifier;
    amplifier.deviceId = 0x102;
    amplifier.name = "Amplifier";
    return {pRadio, &ring.addDevice(amplifier)};
}

} // namespace orv::sim::most::test
