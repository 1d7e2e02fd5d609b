/*
 * Exercises the receiver that sends request frames to the power controller and matches the replies
 * to them, on a fake bus. A blocking call runs on a second thread while the test thread plays the
 * controller: it waits until the request is out, then delivers a reply or moves the fake clock to
 * the time-out. A probe on the same bus client counts the delivered events, which tells the test
 * when the receiver has handled one. The tests cover reply matching, overlapping calls, the
 * read-back error text and the logging of status changes and lost requests.
 */
#include "devices/local/PowerControllerEventReceiver.h"

#include "bus/carcom/CarComEvents.h"
#include "bus/testsupport/FakeBus.h"
#include "bus/testsupport/Probe.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "state/PowerEvents.h"

#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::Probe;
using orv::velmora::system::swdownload::PowerEvents;
using orv::velmora::system::swdownload::PowerStateEvent;
using orv::velmora::system::swdownload::device::PowerControllerEvent;
using orv::velmora::system::swdownload::device::PowerControllerEventReceiver;
using orv::velmora::system::swdownload::device::PowerControllerFrame;
using orv::velmora::system::swdownload::device::PowerControllerFrames;
using Bytes = std::vector<uint8_t>;

namespace
{
// Copies the bytes to the heap, because the frame type is built from a pointer to a vector.
// Nothing here deletes the copy; it is left to the frame.
PowerControllerFrame frameOf(const Bytes& bytes)
{
    return PowerControllerFrame(new std::vector<unsigned char>(bytes));
}

// The controller's reply frame: three bytes of its own, the request's head, the data.
PowerControllerEvent replyOf(const Bytes& head, const Bytes& data)
{
    // The third byte is the number of data bytes, so a reply built here can describe at most 255
    // of them. The head 04 01 08 with the data 01 02 gives 00 00 02 04 01 08 01 02.
    Bytes frame{0x00, 0x00, static_cast<uint8_t>(data.size())};
    frame.insert(frame.end(), head.begin(), head.end());
    frame.insert(frame.end(), data.begin(), data.end());
    return PowerControllerEvent(PowerControllerFrames::ORVEVENT_POWERC_RESPONSE, frameOf(frame), 0);
}

std::vector<std::string> linesAt(const LogCapture& capture, uint32_t level, const std::string& start)
{
    std::vector<std::string> lines;
    for (const orv::common::logging::LogEvent& event : capture->getEvents())
    {
        // With position 0, rfind can match only at the very beginning, so the same words later in
        // a message do not count.
        if (event.m_Level == level && event.m_Message.rfind(start, 0) == 0)
        {
            lines.push_back(event.m_Message);
        }
    }
    return lines;
}

class PowerControllerEventReceiverTest : public ::testing::Test
{
protected:
    PowerControllerEventReceiverTest() : m_Receiver(&m_Bus.m_Client, &m_Bus.m_Serializer)
    {
        // After the receiver: once the probe has an event, the receiver has handled it.
        m_Bus.m_Client.subscribe(&m_Probe,
                                 std::vector<uint32_t>{PowerControllerFrames::ORVEVENT_POWERC_RESPONSE,
                                                       orv::carcom::interface::CarCom::LOST_EVENT_NOTICE,
                                                       PowerEvents::STATE});
    }
    // Runs before the members are destroyed, so the client lets go of the probe while both still
    // exist.
    ~PowerControllerEventReceiverTest() override { m_Bus.m_Client.unsubscribe(&m_Probe); }

    void deliver(const orv::communication::event::OrvEvent& event)
    {
        m_Bus.deliver(event);
        // The count runs over the whole test: the first delivery waits for one event, the fourth
        // for four. Only the ids the probe subscribed to may pass through here, since another
        // would never raise its count. A failed ASSERT leaves this helper, not the test that
        // called it.
        ASSERT_TRUE(m_Probe.waitFor(++m_Delivered));
    }

    // The request is on the bus and its sender waits for the reply.
    void expectWaitingRequest(size_t count)
    {
        // The count is the total sent since the test began, not the number still open, so a test's
        // third request passes 3.
        ASSERT_EQ(count, m_Bus.sentWithId(PowerControllerFrames::ORVEVENT_POWERC_REQUEST, count).size());
        // The sender must be blocked on the clock before a test advances it. Otherwise its wait
        // could start after the advance and the time-out would not come.
        ASSERT_TRUE(m_Clock.waitForWaiters(1));
    }

    // The order of these members matters: the receiver holds pointers into the bus, so the bus is
    // built before it and destroyed after it. The clock comes first and outlives both.
    FakeClock m_Clock;
    FakeBus m_Bus;
    PowerControllerEventReceiver m_Receiver;
    Probe m_Probe;
    int m_Delivered = 0;
};
} // namespace

TEST_F(PowerControllerEventReceiverTest, OnlyTheReplyThatRepeatsThePendingRequestIsTaken)
{
    const Bytes head{PowerControllerFrames::COMMAND_READ, 0x01, 0x08};
    Bytes data;
    std::future<bool> first =
        std::async(std::launch::async, [&] { return m_Receiver.sendAndWaitForReply(frameOf(head), data); });
    expectWaitingRequest(1);
    // None of the next four replies may end the wait. The first has no bytes, the second has five
    // where the three leading bytes and the head need six. The third has 0x10 instead of 0x08 at
    // the end of its head, and the fourth differs only in the command byte.
    deliver(PowerControllerEvent(PowerControllerFrames::ORVEVENT_POWERC_RESPONSE, PowerControllerFrame(), 0));
    deliver(PowerControllerEvent(PowerControllerFrames::ORVEVENT_POWERC_RESPONSE,
                                 frameOf({0, 0, 0, 0x02, 0x01}), 0));
    deliver(replyOf({0x02, 0x01, 0x10}, {1, 2}));
    deliver(replyOf({0x04, 0x01, 0x08}, {1, 2}));
    m_Clock.advance(PowerControllerEventReceiver::REPLY_TIMEOUT_MS);
    EXPECT_FALSE(first.get());
    EXPECT_TRUE(data.empty());

    // A late reply while nothing is pending is not kept for the next request.
    deliver(replyOf(head, {9, 9}));
    std::future<bool> second =
        std::async(std::launch::async, [&] { return m_Receiver.sendAndWaitForReply(frameOf(head), data); });
    // Had the receiver kept the late 9 9, this request would have been answered at once and would
    // return true instead of running into its time-out.
    expectWaitingRequest(2);
    m_Clock.advance(PowerControllerEventReceiver::REPLY_TIMEOUT_MS);
    EXPECT_FALSE(second.get());

    std::future<bool> third =
        std::async(std::launch::async, [&] { return m_Receiver.sendAndWaitForReply(frameOf(head), data); });
    expectWaitingRequest(3);
    deliver(replyOf(head, {1, 2, 3}));
    EXPECT_TRUE(third.get());
    EXPECT_EQ((Bytes{1, 2, 3}), data);

    // What went out: the frame and its length.
    orv::common::ipc::RpcBuffer sent =
        FakeBus::payloadOf(m_Bus.sentWithId(PowerControllerFrames::ORVEVENT_POWERC_REQUEST)[2]);
    // Built with its id alone; the frame and length are then read from the payload of the third
    // request, index 2 above. A request holds just the three bytes of the head, without the three
    // that lead a reply.
    PowerControllerEvent request(PowerControllerFrames::ORVEVENT_POWERC_REQUEST);
    sent >> request;
    EXPECT_EQ(head, *request.getData1());
    EXPECT_EQ(3, request.getData2());
}

TEST_F(PowerControllerEventReceiverTest, ARequestWhileAnotherWaitsIsRefusedWithoutSending)
{
    // This call stays pending while the table below runs, because the clock is not moved until the
    // refusals are done.
    std::future<bool> waiting = std::async(std::launch::async,
                                           [&] {
                                               return m_Receiver.sendAndWaitForReply(frameOf({0x08, 0, 0}));
                                           });
    expectWaitingRequest(1);
    const Bytes image(0x10000, 0xFF);
    Bytes data;
    const struct
    {
        // Held as functions because the three entry points take different arguments. Each has its
        // own refusal text, so the texts are compared in full.
        std::function<void()> call;
        std::string refusal;
    } cases[] = {
        {[&] {
             m_Receiver.sendAndWaitForReply(frameOf({0x04, 0, 0}));
         },
         "illegal asynchronous call of sendAndWaitForReply"},
        {[&] {
             m_Receiver.sendAndWaitForReply(frameOf({0x04, 0, 0}), data);
         },
         "illegal asynchronous call of PowerControllerEventReceiver::sendAndWaitForReply (with receive "
         "buffer)"},
        {[&] {
             m_Receiver.sendAndTestReply(frameOf({0x02, 0, 8}), image, 0xBB08, 8);
         },
         "illegal asynchronous call of sendAndTestReply"},
    };
    for (const auto& c : cases)
    {
        try
        {
            c.call();
            ADD_FAILURE() << "not refused: " << c.refusal;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(c.refusal, e.what());
        }
    }
    EXPECT_EQ(1u, m_Bus.sentWithId(PowerControllerFrames::ORVEVENT_POWERC_REQUEST).size());
    // The refused calls must leave the waiting one undisturbed: it still runs to its own time-out
    // and returns false.
    m_Clock.advance(PowerControllerEventReceiver::REPLY_TIMEOUT_MS);
    EXPECT_FALSE(waiting.get());
}

TEST_F(PowerControllerEventReceiverTest, AReadBackThatDiffersListsBothSidesAlignedAtTheirEnd)
{
    Bytes image(0x10000, 0xFF);
    for (uint32_t i = 0; i < 8; ++i)
    {
        // Only BB10 to BB17 differ from the 0xFF fill, so a comparison at a wrong address would
        // show up as ff in the expected row.
        image[0xBB10 + i] = static_cast<uint8_t>(i + 1);
    }
    // The last eight received bytes decide, so AA BB CC in front of 1 to 8 still counts as equal.
    // Four bytes are a mismatch even though 5 6 7 8 is how the expected data ends. The shorter row
    // is indented by three characters for each byte it lacks, which puts equal positions under
    // each other.
    const struct
    {
        Bytes data;
        std::string error; // empty: equal
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, ""},
        {{0xAA, 0xBB, 0xCC, 1, 2, 3, 4, 5, 6, 7, 8}, ""},
        {{1, 2, 3, 4, 5, 6, 7, 9},
         "\nreceived data:          01 02 03 04 05 06 07 09\nexpected data at bb10:  01 02 03 04 05 06 07 "
         "08"},
        {{0xAA, 0xBB, 0xCC, 0xDD, 1, 2, 3, 4, 5, 6, 7, 0},
         "\nreceived data: aa bb cc dd 01 02 03 04 05 06 07 00\nexpected data at bb10:     01 02 03 04 05 06 "
         "07 08"},
        {{5, 6, 7, 8},
         "\nreceived data:                      05 06 07 08\nexpected data at bb10:  01 02 03 04 05 06 07 "
         "08"},
    };
    size_t sent = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        // Folds the three outcomes into one text: empty for a match, "<no reply>" for a false
        // return and the exception's message for a difference.
        std::future<std::string> test =
            std::async(std::launch::async,
                       [&]
                       {
                           try
                           {
                               return std::string(
                                   m_Receiver.sendAndTestReply(frameOf({0x02, 0x00, 0x10}), image, 0xBB10, 8)
                                       ? ""
                                       : "<no reply>");
                           }
                           catch (const std::runtime_error& e)
                           {
                               return std::string(e.what());
                           }
                       });
        expectWaitingRequest(++sent);
        // The reply has to repeat the request's head. Otherwise it would be ignored and the get
        // below would block, as the clock stands still here.
        deliver(replyOf({0x02, 0x00, 0x10}, c.data));
        EXPECT_EQ(c.error, test.get());
    }
}

TEST_F(PowerControllerEventReceiverTest, StatusChangesAndLostRequestsAreLogged)
{
    LogCapture capture;
    const uint32_t request = PowerControllerFrames::ORVEVENT_POWERC_REQUEST;
    // These four events give two log lines. All zeros at the start is no change, nor is the
    // repeated event, while the fourth differs from the third in its last value alone and is
    // logged again.
    deliver(PowerStateEvent(PowerEvents::STATE, 0, 0, 0, 0, 0, 0));
    deliver(PowerStateEvent(PowerEvents::STATE, 1, 2, 3, 4, 5, 6));
    deliver(PowerStateEvent(PowerEvents::STATE, 1, 2, 3, 4, 5, 6));
    deliver(PowerStateEvent(PowerEvents::STATE, 1, 2, 3, 4, 5, 0));
    deliver(orv::carcom::interface::LostEventNotice(orv::carcom::interface::CarCom::LOST_EVENT_NOTICE,
                                                    static_cast<int>(request), 7));
    // One above the request's own id, which is 0x08090577 or 134808951 in decimal. The error
    // number is the same, so the id alone decides that this notice gives no line.
    deliver(orv::carcom::interface::LostEventNotice(orv::carcom::interface::CarCom::LOST_EVENT_NOTICE,
                                                    0x08090578, 7));
    EXPECT_EQ(
        (std::vector<std::string>{"Power Management Status: 1 Mode: 2 Zuru Mode: 3 Customer Zuru Mode: 4 "
                                  "Inic Zuru Request: 5 Inic Zuru Mode: 6",
                                  "Power Management Status: 1 Mode: 2 Zuru Mode: 3 Customer Zuru Mode: 4 "
                                  "Inic Zuru Request: 5 Inic Zuru Mode: 0"}),
        linesAt(capture, 1, "Power Management Status: "));
    EXPECT_EQ((std::vector<std::string>{"PowerControllerEventReceiver lost event 134808951 with error 7."}),
              linesAt(capture, 4, "PowerControllerEventReceiver lost event"));
}
