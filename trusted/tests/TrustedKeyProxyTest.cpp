/*
 * Tests how a public root key is fetched over the secure channel, split and cached, and how the
 * fetch fails on wrong lengths, bad key types, mismatched answers and silence. In the fixture
 * tests a request goes from the unit through an in-process manager to a responder, whose callback
 * builds the answer from two atomics the test can change. The number of requests the responder
 * received tells a cached key from a fetched one. The stand-alone tests use the fake bus, either
 * handing events straight to the proxy or letting a request run into its time-out under a fake
 * clock.
 */
#include "trusted/TrustedKeyProxy.h"

#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/ErrorOf.h"
#include "trusted/events/TrustedServicesEvents.h"
#include "trusted/seccom/ISecureCommunicationProxy.h"
#include "trusted/seccom/Sender.h"
#include "trusted/tests/TrustedClientFixture.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace orv::trusted::testing;
using namespace orv::velmora::system::trustedservices::events;
using orv::common::logging::LogCapture;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
using orv::test::errorOf;
using orv::velmora::system::swdownload::utils::TrustedKey;
using orv::velmora::system::swdownload::utils::TrustedKeyProxy;
using SenderThread = orv::velmora::cryptolib::SecureCommunicationClient::SenderThread;

namespace
{
// Byte i holds i modulo 256, so the 160 bytes of a valid key are all different and a wrong split
// point shows: the modulus must be 0 to 127 and the exponent 128 to 159.
Bytes counting(std::size_t length)
{
    Bytes key(length);
    for (std::size_t i = 0; i < length; ++i)
    {
        key[i] = static_cast<uint8_t>(i);
    }
    return key;
}

// The unit and a responder on a bus manager in this process; the responder answers each
// request with m_Answer (by default the key of the request's kind, m_KeyLength bytes).
class TrustedKeyProxyTest : public ::testing::Test
{
protected:
    TrustedKeyProxyTest()
        : m_Responder("TRUSTEDSVC", writeKeyFile(m_Directory, TEST_KEY), Role::RESPONDER, false,
                      orv::velmora::cryptolib::ISecureCommunicationProxy::DEFAULT_SESSION_TIMEOUT,
                      m_Bus.m_Url),
          m_Unit("ZURU", m_Bus.m_Url)
    {
        // Assigned in the constructor body, when the atomics it reads already exist. They are read
        // anew for each request, so a test can change the answer between two calls on the same
        // proxy.
        m_Responder.m_Receiver.m_Answer = [this](const OrvEvent& request)
        {
            const Bytes key = counting(m_KeyLength);
            // With the flag set, an FPRK request is answered with a BPRKResponse too.
            if (m_AnswerFprkWithBprk || request.getEventId() == BPRK_REQUEST)
            {
                m_Responder.proxy().sendEvent(BPRKResponse(key), &request);
            }
            else
            {
                m_Responder.proxy().sendEvent(FPRKResponse(key), &request);
            }
        };
        // Lets the manager handle what the responder sent during its set-up before the unit's
        // first request can arrive.
        settle(m_Responder.m_Client, m_Responder.m_Serializer);
    }

    std::unique_ptr<TrustedKeyProxy> makeProxy()
    {
        return std::make_unique<TrustedKeyProxy>(m_Unit.m_Client, m_Unit.m_Serializer);
    }

    // Members are constructed in this order, so the fuses, the directory and the bus are ready
    // before the responder and the unit that depend on them, and they are destroyed after those
    // two.
    FusedTestKey m_Key;
    orv::test::TemporaryDirectory m_Directory;
    LocalBus m_Bus;
    Peer m_Responder;
    BusClient m_Unit;
    std::atomic<std::size_t> m_KeyLength{160};
    std::atomic<bool> m_AnswerFprkWithBprk{false};
};
} // namespace

TEST_F(TrustedKeyProxyTest, AKeyIsSplitIntoModulusAndExponentAndAskedForOnce)
{
    LogCapture capture;
    std::unique_ptr<TrustedKeyProxy> proxy = makeProxy();
    const Bytes key = counting(160);
    for (int keyType : {TrustedKeyProxy::FPRK, TrustedKeyProxy::BPRK})
    {
        const TrustedKey first = proxy->getTrustedKey(keyType);
        EXPECT_EQ(Bytes(key.begin(), key.begin() + 128), first.modulus);
        EXPECT_EQ(Bytes(key.begin() + 128, key.end()), first.exponent);
        const TrustedKey second = proxy->getTrustedKey(keyType);
        EXPECT_EQ(first.modulus, second.modulus);
        EXPECT_EQ(first.exponent, second.exponent);
    }
    // One request per kind reached the responder.
    EXPECT_EQ(2u, m_Responder.m_Receiver.size());
    // The two calls for key type 0 log the found line twice but the miss once, so that line
    // follows a fetch as well as a cache hit.
    EXPECT_EQ(2u, countLogged(capture, 1, "Found valid key for : 0"));
    EXPECT_EQ(1u, countLogged(capture, 1, "Valid key for : 0 is not in cache: go for it!"));
}

TEST_F(TrustedKeyProxyTest, AnswersWithoutAKeyOfExactly160BytesLeaveNoKey)
{
    // 159 and 161 enclose the one accepted length from both sides. An empty answer has its own
    // message at level 3, while a wrong length is logged at level 5.
    const struct
    {
        std::size_t length;
        uint32_t level;
        const char* fprkLog;
        const char* bprkLog;
    } cases[] = {
        {0, 3, "got empty FENU public root key", "got empty binary public root key"},
        {159, 5, "FATAL: Got malformed public root key from trusted services!",
         "FATAL: Got malformed binary public root key from trusted services!"},
        {161, 5, "FATAL: Got malformed public root key from trusted services!",
         "FATAL: Got malformed binary public root key from trusted services!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        LogCapture capture;
        m_KeyLength = c.length;
        // A new proxy per case starts without a key; the previous round ended with a successful
        // FPRK fetch, which would otherwise be answered from the cache.
        std::unique_ptr<TrustedKeyProxy> proxy = makeProxy();
        EXPECT_EQ("no valid key found", errorOf([&] { proxy->getTrustedKey(TrustedKeyProxy::FPRK); }));
        EXPECT_TRUE(logged(capture, c.level, c.fprkLog));
        EXPECT_EQ("no valid key found", errorOf([&] { proxy->getTrustedKey(TrustedKeyProxy::BPRK); }));
        EXPECT_TRUE(logged(capture, c.level, c.bprkLog));
        // A failed request leaves the entry empty: the next call asks again.
        m_KeyLength = 160;
        EXPECT_EQ(128u, proxy->getTrustedKey(TrustedKeyProxy::FPRK).modulus.size());
    }
}

TEST_F(TrustedKeyProxyTest, AnInvalidKeyTypeIsRefusedAfterTheClientIsSetUp)
{
    // Both types end in the same error, but they are told apart in the log: 2 at level 5 and -1 at
    // level 6.
    const struct
    {
        int keyType;
        uint32_t level;
        const char* log;
    } cases[] = {{2, 5, "Invalid key type: 2"}, {-1, 6, "unknown key type"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.keyType);
        LogCapture capture;
        std::unique_ptr<TrustedKeyProxy> proxy = makeProxy();
        EXPECT_EQ("Invalid keyType", errorOf([&] { proxy->getTrustedKey(c.keyType); }));
        EXPECT_TRUE(logged(capture, c.level, c.log));
        // 0x7050017 is the id of BPRKResponse; its log line shows that the event handling was set
        // up although the key type was then refused.
        EXPECT_TRUE(logged(capture, 3, "will handle event 0x7050017"));
    }
    EXPECT_EQ(0u, m_Responder.m_Receiver.size());
}

TEST_F(TrustedKeyProxyTest, ABprkArrivingWhileTheFprkIsAwaitedFillsTheBprkEntry)
{
    m_AnswerFprkWithBprk = true;
    std::unique_ptr<TrustedKeyProxy> proxy = makeProxy();
    // The answer has the wrong kind for the entry being waited for, so this call ends without a
    // key even though a well-formed key arrived.
    EXPECT_EQ("no valid key found", errorOf([&] { proxy->getTrustedKey(TrustedKeyProxy::FPRK); }));
    EXPECT_EQ(counting(160).back(), proxy->getTrustedKey(TrustedKeyProxy::BPRK).exponent.back());
    // The BPRK call was served from the entry filled by the stray answer; a second request would
    // make this 2.
    EXPECT_EQ(1u, m_Responder.m_Receiver.size());
}

TEST(TrustedKeyProxyEventTest, AResponseIdOfAnotherClassOrAnUnknownIdIsLeftWithTheCaller)
{
    LogCapture capture;
    EnvelopeBus bus;
    TrustedKeyProxy proxy(bus.m_Client, bus.m_Serializer);
    const struct
    {
        uint32_t id;
        uint32_t level;
        const char* log;
    } cases[] = {{FPRK_RESPONSE, 5, "got malformed FPRK_RESPONSE"},
                 {BPRK_RESPONSE, 5, "got malformed BPRK_RESPONSE"},
                 {VIN_RESPONSE, 4, "got unknown event"}};
    for (const auto& c : cases)
    {
        // The event has an id from the table but is an OrvTemplateEvent1<int>, so for the two key
        // responses the id matches and the class does not. VIN_RESPONSE belongs to the same event
        // family but is not handled by this proxy.
        OrvEventPtr event(new orv::communication::event::OrvTemplateEvent1<int>(c.id, 5));
        proxy.receiveEvent(event);
        // A pointer that is still set shows that the proxy did not take the event over.
        EXPECT_TRUE(event);
        EXPECT_TRUE(logged(capture, c.level, c.log)) << c.log;
    }
}

TEST(TrustedKeyProxyBoundTest, WithoutAnAnswerTheRequestEndsAfterTheSessionTimeOut)
{
    orv::common::time::FakeClock clock;
    const uint64_t start = clock.nowMillis();
    FusedTestKey key;
    EnvelopeBus bus;
    TrustedKeyProxy proxy(bus.m_Client, bus.m_Serializer);
    std::atomic<bool> finished(false);
    std::atomic<uint64_t> endedAt(0);
    std::string error;
    // getTrustedKey blocks until the request ends, so it runs on its own thread while this one
    // moves the clock.
    std::thread caller(
        [&]
        {
            error = errorOf([&] { proxy.getTrustedKey(TrustedKeyProxy::FPRK); });
            // Read before finished is set, because the driving of the clock stops on that flag.
            endedAt = clock.nowMillis();
            finished = true;
        });
    orv::test::driveFakeTime(clock, SenderThread::NAME, 1000, [&] { return finished.load(); });
    caller.join();
    EXPECT_EQ("no valid key found", error);
    // Only a lower bound is checked, since fake time can move on between the time-out and the
    // caller's reading of the clock.
    EXPECT_GE(endedAt - start, orv::velmora::cryptolib::ISecureCommunicationProxy::DEFAULT_SESSION_TIMEOUT);
}
