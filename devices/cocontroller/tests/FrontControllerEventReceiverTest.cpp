/*
 * Tests the three blocking exchanges of the link, each of which sends a request and holds its
 * thread until a fitting reply or the time-out. The exchange therefore runs in a std::async task,
 * and the test thread plays the controller: it checks the request, delivers wrong and right
 * replies or moves the clock. waitingRequest() has to come before any of these, because a frame
 * that arrives while no exchange waits is not kept.
 */
#include "devices/cocontroller/FrontControllerEventReceiver.h"

#include "bus/testsupport/FakeBus.h"
#include "bus/testsupport/Probe.h"
#include "platform/common/time/FakeClock.h"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using orv::carcom::common::ORVEVENT_CARCOM_FRONT_FRONT_CMD;
using orv::carcom::common::ORVEVENT_CARCOM_FRONT_UPDATER_CMD;
using orv::common::time::FakeClock;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::Probe;
using orv::velmora::system::swdownload::device::CoControllerEvent;
using orv::velmora::system::swdownload::device::CoControllerFrames;
using orv::velmora::system::swdownload::device::FrontControllerEventReceiver;
using Bytes = std::vector<uint8_t>;

namespace
{
class FrontControllerEventReceiverTest : public ::testing::Test
{
protected:
    FrontControllerEventReceiverTest() : m_Link(&m_Bus.m_Client, &m_Bus.m_Serializer)
    {
        // The link is built before this body runs, so the probe subscribes after it, and an event
        // seen by the probe has already passed the link.
        m_Bus.m_Client.subscribe(&m_Probe, std::vector<uint32_t>{ORVEVENT_CARCOM_FRONT_FRONT_CMD});
    }
    ~FrontControllerEventReceiverTest() override { m_Bus.m_Client.unsubscribe(&m_Probe); }

    void deliver(const Bytes& frame)
    {
        m_Bus.deliver(
            CoControllerEvent(ORVEVENT_CARCOM_FRONT_FRONT_CMD, CoControllerFrames::frameOf(frame), 0));
        ASSERT_TRUE(m_Probe.waitFor(++m_Delivered));
    }

    // The request is on the bus and its sender waits; returns what was sent.
    Bytes waitingRequest()
    {
        // m_Requests is the total over the whole test, so the newest request is the last in the
        // list.
        const auto sent = m_Bus.sentWithId(ORVEVENT_CARCOM_FRONT_UPDATER_CMD, ++m_Requests);
        EXPECT_EQ(m_Requests, sent.size());
        // Being on the bus is not enough: a reply or a clock step before the sender waits would be
        // missed.
        EXPECT_TRUE(m_Clock.waitForWaiters(1));
        orv::common::ipc::RpcBuffer payload = FakeBus::payloadOf(sent.back());
        CoControllerEvent request(ORVEVENT_CARCOM_FRONT_UPDATER_CMD);
        payload >> request;
        EXPECT_EQ(static_cast<int>(request.getData1()->size()), request.getData2());
        return *request.getData1();
    }

    // The link works on the bus's client and serializer, so the bus is declared before it and
    // destroyed after it.
    FakeClock m_Clock;
    FakeBus m_Bus;
    FrontControllerEventReceiver m_Link;
    Probe m_Probe;
    int m_Delivered = 0;
    size_t m_Requests = 0;
};
} // namespace

TEST_F(FrontControllerEventReceiverTest, EachExchangeTakesOnlyItsReply)
{
    const Bytes write{0x11, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
    // The write reply must be 0x05, the first byte of the request and 0x00; more bytes may follow.
    // So 05 11 01 and the short 05 11 are ignored, and 05 11 00 33 ends the wait. An empty request
    // is answered with 0 in place of its first byte.
    const struct
    {
        std::function<Bytes()> exchange; // the reply, empty for none
        Bytes request;
        std::vector<Bytes> ignored;
        Bytes reply; // empty: none comes, the time-out ends the wait
    } cases[] = {
        {[&] { return m_Link.sendAndWaitForReplay(CoControllerFrames::frameOf(write)) ? Bytes{1} : Bytes{}; },
         write,
         {{0x05, 0x11, 0x01}, {0x05, 0x11}},
         {0x05, 0x11, 0x00, 0x33}},
        {[&] { return m_Link.sendAndWaitForReplay(CoControllerFrames::frameOf({})) ? Bytes{1} : Bytes{}; },
         {},
         {},
         {0x05, 0x00, 0x00}},
        {[&]
         {
             // The reply must be 0x21 and exactly the eight expected bytes. One byte more or one
             // less does not count, so this case ends by time-out.
             return m_Link.sendAndTestReplay(CoControllerFrames::frameOf({0x20, 0, 8}),
                                             {1, 2, 3, 4, 5, 6, 7, 8})
                        ? Bytes{1}
                        : Bytes{};
         },
         {0x20, 0, 8},
         {{0x21, 1, 2, 3, 4, 5, 6, 7, 8, 0}, {0x21, 1, 2, 3, 4, 5, 6, 7}},
         {}},
        {[&]
         {
             // With five expected bytes in a reply of eight, the other three must be 0xFF: the
             // frame ending in zeros is ignored, the one ending in FF FF FF is taken.
             return m_Link.sendAndTestReplay(CoControllerFrames::frameOf({0x20, 0, 8}), {1, 2, 3, 4, 5})
                        ? Bytes{1}
                        : Bytes{};
         },
         {0x20, 0, 8},
         {{0x21, 1, 2, 3, 4, 5, 0, 0, 0}},
         {0x21, 1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}},
        {[&] { return m_Link.sendAndWaitForSuccess(CoControllerFrames::frameOf({0x06}), {0x07}); },
         {0x06},
         {{0x04, 0x02}},
         {0x07, 0x12}},
    };
    for (const auto& c : cases)
    {
        std::future<Bytes> result = std::async(std::launch::async, c.exchange);
        EXPECT_EQ(c.request, waitingRequest());
        for (const Bytes& frame : c.ignored)
        {
            // None of these may end the wait; if one did, the result would no longer fit the
            // checks below.
            deliver(frame);
        }
        if (c.reply.empty())
        {
            m_Clock.advance(CoControllerFrames::REPLY_TIMEOUT_MS);
            EXPECT_TRUE(result.get().empty());
            continue;
        }
        deliver(c.reply);
        const Bytes got = result.get();
        // The request 0x06 marks the one exchange that returns the reply itself; the others return
        // a bool, mapped to {1} or empty. empty() is asked first because [0] on an empty vector is
        // undefined.
        if (c.request.empty() || c.request[0] != 0x06)
        {
            EXPECT_EQ(Bytes{1}, got);
        }
        else
        {
            EXPECT_EQ(c.reply, got);
        }
    }
}

TEST_F(FrontControllerEventReceiverTest, AReplyWithoutARequestIsLost)
{
    // This frame fits the pattern {0x04} used below, but it comes before the request. The link
    // keeps no queue for it, so the exchange can end only by time-out.
    deliver({0x04, 0x02, 0x15});
    std::future<Bytes> result =
        std::async(std::launch::async,
                   [&] { return m_Link.sendAndWaitForSuccess(CoControllerFrames::frameOf({0x03}), {0x04}); });
    waitingRequest();
    m_Clock.advance(CoControllerFrames::REPLY_TIMEOUT_MS);
    EXPECT_TRUE(result.get().empty());
}

TEST_F(FrontControllerEventReceiverTest, ASecondExchangeWhileOneWaitsIsRefused)
{
    std::future<bool> waiting =
        std::async(std::launch::async,
                   [&] {
                       return m_Link.sendAndWaitForReplay(CoControllerFrames::frameOf({0x10, 0, 0}));
                   });
    // The first exchange must really be waiting, or the calls below would start exchanges of their
    // own and block.
    waitingRequest();
    const struct
    {
        std::function<void()> call;
        std::string refusal;
    } cases[] = {
        {[&] {
             m_Link.sendAndWaitForReplay(CoControllerFrames::frameOf({0x13, 1}));
         },
         "illegal asynchronous call of sendAndWaitForReplay"},
        {[&] {
             m_Link.sendAndTestReplay(CoControllerFrames::frameOf({0x20, 0, 0}), {});
         },
         "illegal asynchronous call of sendAndTestReplay"},
        {[&] { m_Link.sendAndWaitForSuccess(CoControllerFrames::frameOf({0x03}), {0x04}); },
         "illegal asynchronous call of sendAndWaitForSuccess"},
    };
    for (const auto& c : cases)
    {
        try
        {
            // The refusal comes on the calling thread and at once; nothing here moves the clock to
            // free a call that waits.
            c.call();
            ADD_FAILURE() << "not refused: " << c.refusal;
        }
        catch (const std::runtime_error& e)
        {
            // The text names the method that was refused, not the one that is waiting.
            EXPECT_EQ(c.refusal, e.what());
        }
    }
    // Only the first request was sent: a refused call puts nothing on the bus.
    EXPECT_EQ(1u, m_Bus.sentWithId(ORVEVENT_CARCOM_FRONT_UPDATER_CMD).size());
    // The refusals leave the waiting exchange intact, and it still takes its own reply, with 0x10
    // repeated in byte 1.
    deliver({0x05, 0x10, 0x00});
    EXPECT_TRUE(waiting.get());
}
