#include "bus/IEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/TcpFrontEnd.h"
#include "trusted/events/TrustedServicesEvents.h"
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"
#include "trusted/tests/SecureProxyFixture.h"

#include <gtest/gtest.h>
#include <string>

using namespace orv::trusted::testing;
using namespace orv::velmora::system::trustedservices::events;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
using Probe = orv::communication::event::OrvTemplateEvent1<int>;

namespace
{
const uint32_t PROBE_ID = 0x08200099;

struct ProbeFactory : orv::communication::IEventSerializer
{
    OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        OrvEventPtr event(new Probe(static_cast<uint32_t>(buffer.getInt())));
        event->deserialize(buffer);
        return event;
    }
};

// Returns once the manager has handled everything the peer sent before and the peer's
// dispatch thread everything it received before: the manager keeps one sender's frames in
// order and routes a probe back to its sender, whose default queue delivers in order.
void settle(Peer& peer)
{
    ProbeFactory factory;
    Recorder probes;
    peer.m_Serializer.registerDeserializer(&factory, std::vector<uint32_t>{PROBE_ID});
    peer.m_Client.subscribe(&probes, std::vector<uint32_t>{PROBE_ID});
    OrvEventPtr probe(new Probe(PROBE_ID, 1));
    ASSERT_TRUE(peer.m_Client.send(probe));
    ASSERT_EQ(1u, probes.waitFor(1));
    peer.m_Client.unsubscribe(&probes);
    peer.m_Serializer.unregisterDeserializer(&factory);
}
} // namespace

TEST(SecureExchangeOverBusTest, EachRequestIsAnsweredOnceAndEveryTableEmptiesAfterwards)
{
    orv::common::time::FakeClock clock;
    orv::sim::busmgr::BusManager manager;
    orv::sim::busmgr::TcpFrontEnd frontEnd(manager, 0);
    frontEnd.start();
    const std::string url = "tcp://127.0.0.1:" + std::to_string(frontEnd.getPort());
    orv::test::TemporaryDirectory directory;
    const std::string keyFile = writeKeyFile(directory, TEST_KEY);

    // A short session time-out: fake time then stays far below the bus queue's watchdog limit.
    const uint32_t sessionTimeout = 1000;
    Peer responder("TRUSTEDSVC", keyFile, Role::RESPONDER, false, sessionTimeout, url);
    responder.m_Receiver.m_Answer = [&responder](const OrvEvent& request)
    {
        const auto& asked = dynamic_cast<const BPRKRequest&>(request);
        responder.proxy().sendEvent(BPRKResponse(Bytes(160, static_cast<uint8_t>(asked.getSerialNumber()))),
                                    &request);
    };
    settle(responder);
    Peer requester("ZURU", keyFile, Role::REQUESTER, false,
                   SecureCommunicationProxyIMX6::DEFAULT_SESSION_TIMEOUT, url);

    const BPRKRequest first;
    const int64_t firstSession = requester.proxy().sendEvent(first);
    ASSERT_NE(0, firstSession);
    ASSERT_EQ(1u, requester.m_Receiver.waitFor(1));

    // The second answer, sent after the first, shows that the first came only once.
    const BPRKRequest second;
    const int64_t secondSession = requester.proxy().sendEvent(second);
    ASSERT_NE(0, secondSession);
    ASSERT_EQ(2u, requester.m_Receiver.waitFor(2));
    // Both dispatch threads done with everything before (and before fake time moves on).
    settle(requester);
    settle(responder);
    EXPECT_FALSE(requester.proxy().isWaitingForResponse(firstSession));
    EXPECT_FALSE(requester.proxy().isWaitingForResponse(secondSession));
    EXPECT_EQ(2u, responder.m_Receiver.size());
    EXPECT_EQ(Bytes(160, static_cast<uint8_t>(first.getSerialNumber())),
              requester.m_Receiver.get<BPRKResponse>(0)->getKey());
    EXPECT_EQ(Bytes(160, static_cast<uint8_t>(second.getSerialNumber())),
              requester.m_Receiver.get<BPRKResponse>(1)->getKey());

    // The requester ends its sessions; the responder's expire.
    EXPECT_TRUE(requester.proxy().removeSession(firstSession));
    EXPECT_TRUE(requester.proxy().removeSession(secondSession));
    EXPECT_EQ(0u, requester.proxy().getNumberOfSessions());
    EXPECT_EQ(2u, responder.proxy().getNumberOfSessions());
    clock.advance(sessionTimeout + 1);
    EXPECT_EQ(2u, responder.proxy().removeExpiredSessions());
    EXPECT_EQ(0u, responder.proxy().getNumberOfSessions());
}
