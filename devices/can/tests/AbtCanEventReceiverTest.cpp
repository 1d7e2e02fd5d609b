/*
 * Runs the receiver over a fake bus and a fake clock, with the test thread playing the display.
 * Commands block, so they run through std::async while the test looks at the frame sent and then
 * delivers an answer or moves the clock to the time-out. The order is fixed: wait for the sent
 * frame, wait until the command waits on the clock, then act. Further tests cover a second request
 * during a wait, frames that answer nothing, resend requests and lost-event notices.
 */
#include "devices/can/AbtCanEventReceiver.h"

#include "bus/carcom/CarComEvents.h"
#include "bus/testsupport/FakeBus.h"
#include "bus/testsupport/Probe.h"
#include "devices/can/IAbtDeviceSearch.h"
#include "devices/can/api/CanswdlException.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"

#include <atomic>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload::device::abt;
using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::Probe;
using orv::velmora::system::swdownload::definitions::CanswdlException;
using Bytes = std::vector<uint8_t>;
using Frames = AbtCanFrames;

namespace
{
// Counts the searches the receiver asks for; atomic, so the test can read the count whatever
// thread the receiver calls from.
struct CountingSearch : IAbtDeviceSearch
{
    void startTryInstantiateDevices() override { ++m_Count; }
    std::atomic<int> m_Count{0};
};

std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class AbtCanEventReceiverTest : public ::testing::Test
{
protected:
    AbtCanEventReceiverTest() : m_Receiver(&m_Search, &m_Bus.m_Client, &m_Bus.m_Serializer)
    {
        // After the receiver: once the probe has an event, the receiver has handled it.
        m_Bus.m_Client.subscribe(&m_Probe,
                                 std::vector<uint32_t>{Frames::ORVEVENT_ABT_FROM_DISPLAY,
                                                       orv::carcom::interface::CarCom::LOST_EVENT_NOTICE});
    }
    // The probe is destroyed before the bus, so it has to leave the client first.
    ~AbtCanEventReceiverTest() override { m_Bus.m_Client.unsubscribe(&m_Probe); }

    // Plays a frame from the display and returns once the probe has seen it. m_Delivered is the
    // total of events the probe should have by then, so a test that goes to the bus directly must
    // add its own events to it.
    void deliver(const Bytes& frame)
    {
        m_Bus.deliver(AbtCanEvent(Frames::ORVEVENT_ABT_FROM_DISPLAY,
                                  AbtCanFrame(new std::vector<unsigned char>(frame)),
                                  static_cast<int>(frame.size())));
        ASSERT_TRUE(m_Probe.waitFor(++m_Delivered));
    }

    /// The n-th frame sent to the display (1 = the first), once it is there.
    Bytes sentFrame(size_t n)
    {
        const auto frames = m_Bus.sentWithId(Frames::ORVEVENT_ABT_TO_DISPLAY, n);
        if (frames.size() < n)
        {
            // An empty result makes the caller's comparison fail instead of reading past the end
            // of the list.
            return {};
        }
        orv::common::ipc::RpcBuffer payload = FakeBus::payloadOf(frames[n - 1]);
        AbtCanEvent event(Frames::ORVEVENT_ABT_TO_DISPLAY);
        payload >> event;
        // The event carries the frame's length a second time beside the bytes, and the two must
        // agree.
        EXPECT_EQ(static_cast<int>(event.getData1()->size()), event.getData2());
        return *event.getData1();
    }

    size_t sentCount() { return m_Bus.sentWithId(Frames::ORVEVENT_ABT_TO_DISPLAY).size(); }

    FakeClock m_Clock;
    FakeBus m_Bus;
    CountingSearch m_Search;
    // Declared after the bus and the search because it is given pointers to both: they are built
    // before it and destroyed after it.
    AbtCanEventReceiver m_Receiver;
    Probe m_Probe;
    int m_Delivered = 0;
};

// Folds a returned value and a display failure into one string, so a single table column can
// expect either. Other exceptions pass through and come out of the future's get().
std::string outcome(const std::function<std::string()>& call)
{
    try
    {
        return call();
    }
    catch (const CanswdlException& e)
    {
        return "throw " + std::to_string(e.getCode());
    }
}

std::string code(uint8_t result)
{
    // to_string() takes the byte as a number, so 255 becomes three digits and not one character.
    return std::to_string(result);
}
} // namespace

TEST(CanswdlExceptionTest, MessageFollowsTheCode)
{
    // Codes 0, 1 and 255 have texts of their own. 7 has none and gets the general one, yet
    // getCode() still returns it.
    EXPECT_STREQ("CAN communication with zuru client succeeded.", CanswdlException(0).what());
    EXPECT_STREQ("Error response from Can zuru client.", CanswdlException(1).what());
    EXPECT_STREQ("Timeout in CAN communication with zuru client.", CanswdlException(255).what());
    EXPECT_STREQ("Unknown error in CAN communication with zuru client.", CanswdlException(7).what());
    EXPECT_EQ(7u, CanswdlException(7).getCode());
}

// Every basic command: the request it sends, and what it makes of a good answer, an error
// answer, a malformed one and none.
TEST_F(AbtCanEventReceiverTest, GoldenFramesOfEveryBasicCommand)
{
    AbtCanEventReceiver& r = m_Receiver;
    // For the writePage rows: page 0x0102 and length 4 go out low byte first, as 02 01 04 00. The
    // answer must repeat them, so one with 03 01 gives result 1. The readPage rows accept foreign
    // address bytes but refuse a count of 9 for three bytes of data.
    const Bytes page(4, 0xA5);
    // In each row with an answer, the answer's first byte is the command byte plus 0x40: 0x49 is
    // answered by 0x89. Commands that read data throw on failure ("throw 1", "throw 255"), while
    // those that return a result code return 1 or 255.
    const struct Case
    {
        const char* name;
        std::function<std::string()> call;
        Bytes request;
        std::optional<Bytes> answer; // none: no answer within the time-out
        std::string expected;
        // How far the clock must move before an unanswered command gives up. A command called with
        // time-out 0 uses the default, as the row "D none" shows.
        uint32_t timeoutMs = AbtCanEventReceiver::DEFAULT_TIMEOUT_MS;
    } cases[] = {
        {"I",
         [&]
         {
             // Two-byte fields come low byte first: 00 01 is a page size of 256, 20 00 is 32
             // pages, 02 00 is first page 2 and 21 00 is last page 33.
             auto i = r.readPageInfo();
             return std::to_string(i.pageSize) + "/" + std::to_string(i.pageCount) + "/" +
                    std::to_string(i.firstPage) + "/" + std::to_string(i.lastPage);
         },
         {0x49},
         Bytes{0x89, 0x00, 0x01, 0x20, 0x00, 0x02, 0x00, 0x21, 0x00, 0x00},
         "256/32/2/33"},
        {"I byte 9",
         [&]
         {
             // The same answer except for its last byte, 1 instead of 0, which alone is enough to
             // refuse it.
             r.readPageInfo();
             return std::string("ok");
         },
         {0x49},
         Bytes{0x89, 0x00, 0x01, 0x20, 0x00, 0x02, 0x00, 0x21, 0x00, 0x01},
         "throw 1"},
        {"I none",
         [&]
         {
             r.readPageInfo();
             return std::string("ok");
         },
         {0x49},
         std::nullopt,
         "throw 255"},
        {"H",
         [&]
         {
             // Byte 1 is the length of the text, 6 for ABT11A, and a 0 closes the frame.
             auto v = r.readHwVariant();
             return std::string(v.begin(), v.end());
         },
         {0x48},
         Bytes{0x88, 0x06, 'A', 'B', 'T', '1', '1', 'A', 0x00},
         "ABT11A"},
        {"H length",
         [&]
         {
             // With a length of 5 the closing 0 would have to stand where the sixth character is.
             r.readHwVariant();
             return std::string("ok");
         },
         {0x48},
         Bytes{0x88, 0x05, 'A', 'B', 'T', '1', '1', 'A', 0x00},
         "throw 1"},
        {"v",
         [&]
         {
             // The number is made of the digits with the dot left out: "1.2" gives 12, and "1.23"
             // further down gives 123.
             auto v = r.readAppVersion();
             return std::to_string(v.number) + " " + v.text;
         },
         {0x76},
         Bytes{0xB6, 0x03, '1', '.', '2', 0x00},
         "12 1.2"},
        {"v short",
         [&]
         {
             // Here the lengths agree, but a version text of length 0 is refused.
             r.readAppVersion();
             return std::string("ok");
         },
         {0x76},
         Bytes{0xB6, 0x00, 0x00},
         "throw 1"},
        {"V",
         [&]
         {
             auto v = r.readBoloVersion();
             return std::to_string(v.number) + " " + v.text;
         },
         {0x56},
         Bytes{0x96, 0x04, '1', '.', '2', '3', 0x00},
         "123 1.23"},
        {"V length",
         [&]
         {
             r.readBoloVersion();
             return std::string("ok");
         },
         {0x56},
         Bytes{0x96, 0x05, '1', '.', '2', '3', 0x00},
         "throw 1"},
        {"m bolo",
         [&] { return std::string(r.testForBoloMode(0) ? "bolo" : "app"); },
         {0x6D},
         Bytes{0xAD, 0x01, 0x00},
         "bolo"},
        {"m 2",
         [&] { return std::string(r.testForBoloMode(0) ? "bolo" : "app"); },
         {0x6D},
         Bytes{0xAD, 0x02, 0x00},
         "app"},
        {"m none",
         [&] { return std::string(r.testForBoloMode(5000) ? "bolo" : "app"); },
         {0x6D},
         std::nullopt,
         "throw 255",
         5000},
        {"x", [&] { return code(r.enterBoloMode()); }, {0x78}, Bytes{0xB8, 0x00}, "0"},
        {"x error", [&] { return code(r.enterBoloMode()); }, {0x78}, Bytes{0xB8, 0x03}, "1"},
        {"X", [&] { return code(r.exitBoloMode()); }, {0x58}, Bytes{0x98, 0x00}, "0"},
        {"X none", [&] { return code(r.exitBoloMode()); }, {0x58}, std::nullopt, "255"},
        {"S", [&] { return code(r.setApplicationSignature()); }, {0x53}, Bytes{0x93, 0x00}, "0"},
        {"S long", [&] { return code(r.setApplicationSignature()); }, {0x53}, Bytes{0x93, 0x00, 0x00}, "1"},
        {"C", [&] { return code(r.clearApplicationSignature()); }, {0x43}, Bytes{0x83, 0x00}, "0"},
        {"D",
         [&] { return code(r.setDisplayState(1, 5000)); },
         {0x44, 0x01},
         Bytes{0x84, 0x01, 0x00},
         "0",
         5000},
        {"D echo",
         [&] { return code(r.setDisplayState(1, 5000)); },
         {0x44, 0x01},
         Bytes{0x84, 0x02, 0x00},
         "1",
         5000},
        {"D none", [&] { return code(r.setDisplayState(1, 0)); }, {0x44, 0x01}, std::nullopt, "255"},
        {"W",
         [&] { return code(r.writePage(0x0102, page)); },
         {0x57, 0x02, 0x01, 0x04, 0x00, 0xA5, 0xA5, 0xA5, 0xA5},
         Bytes{0x97, 0x02, 0x01, 0x04, 0x00, 0x00},
         "0"},
        {"W echo",
         [&] { return code(r.writePage(0x0102, page)); },
         {0x57, 0x02, 0x01, 0x04, 0x00, 0xA5, 0xA5, 0xA5, 0xA5},
         Bytes{0x97, 0x03, 0x01, 0x04, 0x00, 0x00},
         "1"},
        {"R",
         [&] { return text(r.readPage(0, 0x0102, 3)); },
         {0x52, 0x00, 0x00, 0x02, 0x01, 0x03, 0x00},
         Bytes{0x92, 0x09, 0x09, 0x09, 0x09, 0x03, 0x00, 'a', 'b', 'c', 0x00},
         "abc"},
        {"R empty",
         [&] { return text(r.readPage(0, 1, 0)); },
         {0x52, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
         Bytes{0x92, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
         ""},
        {"R count",
         [&] { return text(r.readPage(0, 1, 3)); },
         {0x52, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00},
         Bytes{0x92, 0x00, 0x00, 0x01, 0x00, 0x09, 0x00, 'a', 'b', 'c', 0x00},
         "throw 1"},
        {"w",
         [&] { return code(r.writeEeprom(0x0029, {0x07})); },
         {0x77, 0x29, 0x00, 0x01, 0x07},
         Bytes{0xB7, 0x29, 0x00, 0x01, 0x00},
         "0"},
        {"w address",
         [&] { return code(r.writeEeprom(0x0029, {0x07})); },
         {0x77, 0x29, 0x00, 0x01, 0x07},
         Bytes{0xB7, 0x20, 0x00, 0x01, 0x00},
         "1"},
        {"r eeprom",
         [&] { return text(r.readEeprom(0x0010, 2)); },
         {0x72, 0x10, 0x00, 0x02},
         Bytes{0xB2, 0xEE, 0xEE, 0x02, 'x', 'y', 0x00},
         "xy"},
        {"r eeprom none",
         [&] { return text(r.readEeprom(0x0010, 2)); },
         {0x72, 0x10, 0x00, 0x02},
         std::nullopt,
         "throw 255"},
        {"P",
         [&] { return code(r.writeSparePartNumber("8K0919604AB")); },
         {0x50, '8', 'K', '0', '9', '1', '9', '6', '0', '4', 'A', 'B'},
         Bytes{0x90, 0x00},
         "0"},
        {"r part",
         [&] { return r.readSparePartNumber(); },
         {0x72},
         Bytes{0xB2, '8', 'K', '0', '9', '1', '9', '6', '0', '4', 'A', 'B', 0x00},
         "8K0919604AB"},
        {"t",
         [&]
         {
             auto t = r.readTRecord();
             return std::string(t.begin(), t.end());
         },
         {0x74},
         Bytes{0xB4, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0x00},
         "0123456789"},
        {"t selector",
         [&]
         {
             // The selector goes out as a second request byte. The answer holds the same ten
             // characters as the row before; only its last byte, 1 instead of 0, makes it fail.
             auto t = r.readTRecord(3);
             return std::string(t.begin(), t.end());
         },
         {0x74, 0x03},
         Bytes{0xB4, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0x01},
         "throw 1"},
    };
    // The bus keeps the frames of all rows, so each row looks at the next one. A command that sent
    // two frames would shift every row after it.
    size_t sent = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::future<std::string> result = std::async(std::launch::async, [&c] { return outcome(c.call); });
        EXPECT_EQ(c.request, sentFrame(++sent));
        // A clock step made before the command waits might not count towards its time-out.
        ASSERT_TRUE(m_Clock.waitForWaiters(1));
        if (c.answer)
        {
            deliver(*c.answer);
        }
        else
        {
            // One millisecond before the time-out the command must still be waiting, and the last
            // millisecond ends it. For 5000 the clock moves by 4999 and then by 1.
            m_Clock.advance(c.timeoutMs - 1);
            ASSERT_TRUE(m_Clock.waitForWaiters(1));
            m_Clock.advance(1);
        }
        EXPECT_EQ(c.expected, result.get());
    }
    // Only frames that answered nothing went to the search: none here.
    EXPECT_EQ(0, m_Search.m_Count.load());
}

TEST_F(AbtCanEventReceiverTest, ASecondRequestWhileOneWaitsIsRefusedWithoutSending)
{
    std::future<uint8_t> first = std::async(std::launch::async, [&] { return m_Receiver.enterBoloMode(); });
    // Called only to wait until the first request is on the bus; the frame itself is not looked
    // at.
    sentFrame(1);
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    // The CanswdlException handler comes first, so a display failure cannot pass for the refusal,
    // which must be a plain runtime_error.
    try
    {
        m_Receiver.readEeprom(0, 1);
        ADD_FAILURE() << "not refused";
    }
    catch (const CanswdlException&)
    {
        ADD_FAILURE() << "refused as a display failure";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ("illegal asynchronous call to send zuru can message", e.what());
    }
    // Still one frame: the refused request sent nothing, and the answer below shows that the first
    // one goes on waiting undisturbed.
    EXPECT_EQ(1u, sentCount());
    deliver(Frames::resultAnswer(Frames::ENTER_BOLO, 0));
    EXPECT_EQ(0, first.get());
}

TEST_F(AbtCanEventReceiverTest, FramesThatAnswerNothingStartTheSearchAndAreNeverTakenLater)
{
    // A late answer, a frame of byte 0 and another command's answer while one waits.
    std::future<uint8_t> timedOut = std::async(std::launch::async, [&] { return m_Receiver.exitBoloMode(); });
    sentFrame(1);
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    m_Clock.advance(AbtCanEventReceiver::DEFAULT_TIMEOUT_MS);
    EXPECT_EQ(255, timedOut.get());
    // The right answer, but its command has already returned 255, so it counts as a frame nobody
    // asked for.
    deliver(Frames::resultAnswer(Frames::EXIT_BOLO, 0));
    deliver({0x00});
    EXPECT_EQ(2, m_Search.m_Count.load());

    std::future<uint8_t> waiting = std::async(std::launch::async, [&] { return m_Receiver.exitBoloMode(); });
    sentFrame(2);
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    // Does not fit the waiting EXIT_BOLO: it goes to the search as the third such frame and leaves
    // the wait running.
    deliver(Frames::resultAnswer(Frames::ENTER_BOLO, 0));
    deliver({}); // an empty frame is only logged
    EXPECT_EQ(3, m_Search.m_Count.load());
    // Result 2 comes out as 1, the general error. The earlier answers carried 0, so the 1 also
    // shows that none of them was kept and taken for this request.
    deliver(Frames::resultAnswer(Frames::EXIT_BOLO, 2));
    EXPECT_EQ(1, waiting.get());
}

TEST_F(AbtCanEventReceiverTest, TheSixthResendRequestInARowResendsTheLastMessageOnce)
{
    m_Receiver.sendMostStable(1);
    const Bytes message{Frames::MOST_STABLE, 1};
    EXPECT_EQ(message, sentFrame(1));
    for (int i = 0; i < 5; ++i)
    {
        deliver({Frames::RESEND_REQUEST});
    }
    deliver({0x00}); // resets the count
    for (int i = 0; i < 5; ++i)
    {
        deliver({Frames::RESEND_REQUEST});
    }
    // Ten resend requests have come, but never more than five in a row. Without the 0x00 frame
    // between them the sixth would already have sent the message again.
    EXPECT_EQ(1u, sentCount());
    deliver({Frames::RESEND_REQUEST});
    EXPECT_EQ(message, sentFrame(2));
    // Resent once: the kept message is gone.
    for (int i = 0; i < 6; ++i)
    {
        deliver({Frames::RESEND_REQUEST});
    }
    // Six requests in a row would be enough for another resend if a message were still kept.
    EXPECT_EQ(2u, sentCount());
}

TEST_F(AbtCanEventReceiverTest, OnlyTheLossOfAFrameToTheDisplayIsLogged)
{
    LogCapture capture;
    using orv::carcom::interface::LostEventNotice;
    const uint32_t notice = orv::carcom::interface::CarCom::LOST_EVENT_NOTICE;
    // The first notice names a different event id and must leave no line; the second names the
    // frames to the display.
    m_Bus.deliver(LostEventNotice(notice, 0x08090577, 3));
    m_Bus.deliver(LostEventNotice(notice, static_cast<int>(Frames::ORVEVENT_ABT_TO_DISPLAY), 5));
    // Both notices went to the bus without deliver(), so the total is raised by 2 here.
    ASSERT_TRUE(m_Probe.waitFor(m_Delivered += 2));
    std::vector<std::string> lines;
    for (const auto& event : capture->getEvents())
    {
        // Other messages logged meanwhile are passed over, so only lost-event lines are compared.
        if (event.m_Message.find("lost event") != std::string::npos)
        {
            lines.push_back(event.m_Message);
        }
    }
    // 134808600 is the id of the second notice in decimal, 0x08090418.
    EXPECT_EQ(std::vector<std::string>{"AbtCanEventReceiver lost event 134808600 with error 5."}, lines);
}
