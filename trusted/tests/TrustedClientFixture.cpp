/*
 * Supports tests of bus clients that exchange secure envelopes, either over a fake connection that
 * records frames or through a real manager on a loopback TCP port. The test key has to be in the
 * simulated fuses before a unit-side proxy is made, so the fuse object is created ahead of the
 * proxies. On the fake bus a frame is stamped, kept by the base class and later taken out as an
 * envelope paired with its send time. With the manager, a probe that a client sends to itself acts
 * as a barrier, and log records from other threads are polled for.
 */
#include "trusted/tests/TrustedClientFixture.h"

#include "bus/IEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/time/Clock.h"
#include "platform/testsupport/Eventually.h"
#include "trusted/imx6helper/SimulatedOcotp.h"
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace orv::trusted::testing
{

using orv::common::ipc::RpcBuffer;
using orv::common::time::Clock;
using orv::velmora::cryptolib::imx6helper::SimulatedOcotp;

FusedTestKey::FusedTestKey()
{
    SimulatedOcotp& ocotp = SimulatedOcotp::getInstance();
    ocotp.reset();
    for (uint32_t word = 0; word < SecureCommunicationProxyIMX6::KEY_FUSE_WORDS; ++word)
    {
        uint32_t value = 0;
        for (uint32_t b = 0; b < 4; ++b)
        {
            // Packs the key little-endian: bytes 01 02 03 04 give the word 0x04030201. The cast
            // keeps the shift by 24 unsigned; a promoted int would reach its sign bit for bytes
            // from 0x80 up.
            value |= static_cast<uint32_t>(TEST_KEY[4 * word + b]) << (8 * b);
        }
        ocotp.setFuseWord(SecureCommunicationProxyIMX6::KEY_FUSE_ADDRESS + word, value);
    }
}

FusedTestKey::~FusedTestKey()
{
    // The fuses are a process-wide singleton, so without this reset the key would stay visible to
    // later tests.
    SimulatedOcotp::getInstance().reset();
}

bool StampingConnection::send(const void* pData, uint32_t size)
{
    {
        // The lock covers the stamp alone and is released before the base class sends. A stamp is
        // stored whatever the base send returns.
        std::lock_guard<std::mutex> lock(m_StampMutex);
        m_Stamps.push_back(Clock::getMonotonicMillis());
    }
    return FakeConnection::send(pData, size);
}

std::vector<uint64_t> StampingConnection::getStamps() const
{
    std::lock_guard<std::mutex> lock(m_StampMutex);
    return m_Stamps;
}

void StampingConnection::clearStamps()
{
    std::lock_guard<std::mutex> lock(m_StampMutex);
    m_Stamps.clear();
}

EnvelopeBus::EnvelopeBus()
    : FakeBus("ZURU", [](orv::communication::client::IReceiveCallback* pCallback)
              { return std::make_unique<StampingConnection>(pCallback); })
{
}

std::vector<std::unique_ptr<SecureEnvelope>> EnvelopeBus::takeSent(std::vector<uint64_t>* pStamps)
{
    // The cast holds because the factory given to FakeBus in the constructor makes a
    // StampingConnection.
    StampingConnection& connection = static_cast<StampingConnection&>(*m_pConnection);
    std::vector<std::size_t> indexes;
    std::vector<std::unique_ptr<SecureEnvelope>> envelopes = envelopesOf(connection.getSent(), &indexes);
    // Read after the sent frames: send stamps a frame before passing it on, so a recorded frame
    // has its stamp by now. The indexes pick from this list, so envelopes at frames 1 and 3 get
    // stamps 1 and 3.
    const std::vector<uint64_t> stamps = connection.getStamps();
    if (pStamps != nullptr)
    {
        for (const std::size_t index : indexes)
        {
            pStamps->push_back(stamps.at(index));
        }
    }
    // Frames and stamps are matched by position, so both lists have to be emptied together.
    connection.clearSent();
    connection.clearStamps();
    return envelopes;
}

LocalBus::LocalBus() : m_FrontEnd(m_Manager, 0)
{
    m_FrontEnd.start();
    // The port is asked for after start, so the URL carries the one the front end reports.
    m_Url = "tcp://127.0.0.1:" + std::to_string(m_FrontEnd.getPort());
}

LocalBus::~LocalBus()
{
    m_FrontEnd.stop();
}

namespace
{
const uint32_t PROBE_ID = 0x08200099;
using Probe = orv::communication::event::OrvTemplateEvent1<int>;

struct ProbeFactory : orv::communication::IEventSerializer
{
    orv::communication::event::OrvEventPtr deserialize(RpcBuffer& buffer) override
    {
        // The id leads the buffer and has to be read first; the event then reads its own fields
        // from what follows.
        orv::communication::event::OrvEventPtr event(new Probe(static_cast<uint32_t>(buffer.getInt())));
        event->deserialize(buffer);
        return event;
    }
};
} // namespace

void settle(orv::communication::CommunicationClient& client,
            orv::communication::OrvEventSerializer& serializer)
{
    // The manager keeps one sender's frames in order and routes the probe back to its
    // sender, whose default queue delivers in order.
    ProbeFactory factory;
    Recorder probes;
    // Deserializer and subscription have to be in place before the probe is sent, or it could come
    // back with nothing to build or receive it.
    serializer.registerDeserializer(&factory, std::vector<uint32_t>{PROBE_ID});
    client.subscribe(&probes, std::vector<uint32_t>{PROBE_ID});
    orv::communication::event::OrvEventPtr probe(new Probe(PROBE_ID, 1));
    ASSERT_TRUE(client.send(probe));
    ASSERT_EQ(1u, probes.waitFor(1));
    client.unsubscribe(&probes);
    serializer.unregisterDeserializer(&factory);
}

int64_t sessionOf(const SecureEnvelope& envelope)
{
    const Bytes payload = opened(envelope);
    int64_t session = 0;
    // Takes the first eight payload bytes in host byte order, by memcpy because the bytes need not
    // be aligned for int64_t. The opened payload must hold at least eight bytes.
    std::memcpy(&session, payload.data(), sizeof(session));
    return session;
}

std::size_t countLogged(const orv::common::logging::LogCapture& capture, uint32_t level,
                        const std::string& text)
{
    std::size_t count = 0;
    for (const orv::common::logging::LogEvent& event : capture->getEvents())
    {
        if (event.m_Level == level && event.m_Message.find(text) != std::string::npos)
        {
            ++count;
        }
    }
    return count;
}

bool waitLogged(const orv::common::logging::LogCapture& capture, uint32_t level, const std::string& text,
                std::size_t count)
{
    // Real time on purpose: the records come from other threads, whatever the test clock.
    return orv::test::eventually([&] { return countLogged(capture, level, text) >= count; });
}

} // namespace orv::trusted::testing
