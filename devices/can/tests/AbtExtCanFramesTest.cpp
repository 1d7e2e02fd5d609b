// The extended frames byte for byte, and how the transport reads the display's frames into
// events of the extended-CAN machine.
#include "devices/can/api/AbtExtCanFrames.h"

#include "bus/testsupport/FakeBus.h"
#include "bus/testsupport/Probe.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/IAbtDeviceSearch.h"
#include "devices/can/api/AbtCanFrames.h"
#include "devices/can/extcan/ExtCanStm.h"
#include "devices/can/extcan/ExtCanStmObserver.h"
#include "devices/can/extcan/ExtCanStmParameter.h"
#include "platform/common/time/FakeClock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload::device::abt;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::Probe;
using orv::velmora::system::swdownload::device::stm::extcan::ExtCanStm;
using orv::velmora::system::swdownload::device::stm::extcan::ExtCanStmObserver;
using orv::velmora::system::swdownload::device::stm::extcan::ExtCanStmParameter;
using Ext = AbtExtCanFrames;
using Bytes = std::vector<uint8_t>;
using E = ExtCanStm::EventEnum;

namespace
{
// The dump is lowercase hex with a space after each byte, the last one included, so the expected
// strings below end in a space.
std::string hex(const Bytes& frame)
{
    return AbtCanFrames::dump(frame);
}

// Builds the device that the byte table and the readers share. "DUV" is shorter than the four-byte
// name field and "TOUC" fills it, so one record shows the zero padding and the other the full
// width.
AbtDeviceDescription description()
{
    AbtDeviceDescription d;
    d.name = "DU1234";
    d.language = 2;
    d.maxBlockSize = 0x0100;
    // The third value prints as bl and the fourth as app in toString(). The version bytes of the
    // first record all differ, so a swapped field or byte order shows up.
    d.modules = {AbtSwInfo{"DUV", 0x0B, 0x01020304, 0x0A0B0C0D}, AbtSwInfo{"TOUC", 3, 0, 7}};
    d.moduleCount = 2;
    return d;
}
} // namespace

TEST(AbtExtCanFramesTest, EveryExtendedMessageByteForByte)
{
    SOpenSysFileStart open;
    open.text = "FILE";
    open.moduleName = "DUV";
    open.hwIndex = 0x0B;
    open.moduleKind = Ext::MODULE_KIND_BOOTLOADER;
    // Matches the count of 3 given to getBlockExRes() below. The builder gets a bare pointer, so
    // the count must not exceed the bytes behind it.
    const uint8_t block[3] = {0xAA, 0xBB, 0xCC};
    const struct
    {
        Bytes frame;
        std::string expected;
    } cases[] = {
        {Ext::notificationSet(), "22 01 00 03 "},
        {Ext::controlStatus(Ext::CONTROL_START_APPLICATION), "23 07 "},
        {Ext::deviceDescriptionGet("ABCDEFGH"), "24 41 42 43 44 45 46 47 48 "},
        // Names padded with zero bytes (and cut to their width), versions most significant first.
        {Ext::deviceDescriptionStatus(description()),
         "25 02 44 55 56 00 0b 01 02 03 04 0a 0b 0c 0d 54 4f 55 43 03 00 00 00 00 00 00 00 07 "},
        {Ext::deviceDescriptionSet(description()),
         "26 44 55 31 32 33 34 00 00 02 01 00 02 44 55 56 00 0b 01 02 03 "
         "04 0a 0b 0c 0d 54 4f 55 43 03 00 00 00 00 00 00 00 07 "},
        {Ext::downloadStatusSetGet("ST", Ext::STATUS_DOWNLOAD_FINISHED), "27 53 54 00 00 00 00 00 00 06 "},
        {Ext::downloadStatusStatus(Ext::STATUS_DOWNLOADING), "28 03 "},
        {Ext::openSysFileStartRes(open), "29 46 49 4c 45 00 00 00 00 44 55 56 00 0b 01 "},
        {Ext::openSysFileProcessing(), "2a "},
        {Ext::openSysFileRes(5, 0x00012345), "2b 05 00 01 23 45 "},
        {Ext::closeFile(5), "2c 05 "},
        {Ext::closeFileRes(1), "2d 01 "},
        {Ext::getBlockExStartRes(3, 256), "2e 03 00 00 01 00 "},
        {Ext::getBlockExRes(3, 7, 0x01020304, block), "2f 03 07 01 02 03 04 aa bb cc "},
        {Bytes{Ext::RESEND_REQUEST}, "31 "},
        {Ext::flashTimeout(0x1234), "32 12 34 "},
        {Ext::flashTimeoutRes(0x1234), "33 12 34 "},
        {Ext::progressBarSet(55), "35 37 "},
        {Ext::criticalUnlock(9), "36 09 "},
        {Ext::mostBusStableRequest(), "37 "},
        {Ext::mostStable(1), "38 01 "},
        {Ext::errorInfoSet(0x85), "39 85 "},
        {Ext::errorStatus(Ext::ERROR_WRONG_HANDLE), "3a 00 00 20 01 26 00 00 00 00 00 00 00 00 "},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected, hex(c.frame));
    }
    // A block of 256 bytes carries 0 as its count and is 263 bytes long.
    const Bytes full(256, 0x11);
    // The count field is one byte, so 256 (0x100) is stored as 0. Seven bytes precede the data
    // (one for the id, one for the count, one for the value 1, four for the 32-bit value), and 7 +
    // 256 gives 263.
    const Bytes frame = Ext::getBlockExRes(256, 1, 0, full.data());
    EXPECT_EQ(263u, frame.size());
    EXPECT_EQ(0, frame[1]);
    // Ends the test if the frame is refused, because the next line dereferences the result. The
    // reader has to take the count 0 as 256 to give back all the data.
    ASSERT_TRUE(Ext::readGetBlockExRes(frame));
    EXPECT_EQ(full, Ext::readGetBlockExRes(frame)->data);
    // In the one-byte field 257 would wrap to 1, so the builder throws instead. The temporary
    // buffer lives until the end of the full expression, which keeps its pointer valid during the
    // call.
    EXPECT_THROW(Ext::getBlockExRes(257, 1, 0, Bytes(257).data()), std::invalid_argument);
}

TEST(AbtExtCanFramesTest, ReadersTakeOnlyWhatTheFrameHolds)
{
    // Starts as false, so the check below holds only if the reader sets it.
    bool complete = false;
    const AbtDeviceDescription read =
        Ext::readDeviceDescriptionSet(Ext::deviceDescriptionSet(description()), complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(description().toString(), read.toString());
    EXPECT_EQ("(DU1234,lang=2,blSize=256,modCnt=2,swInfos=[(DUV,hw=11,app=168496141,bl=16909060),"
              "(TOUC,hw=3,app=7,bl=0)])",
              read.toString());

    // A count of 200 with room for one record: one record taken, the frame reported short.
    Bytes shortFrame = Ext::deviceDescriptionSet(description());
    // Index 12 is the module count: it follows the id (1 byte), the name (8), the language (1) and
    // the block size (2).
    shortFrame[12] = 200;
    // 13 bytes of head, one full record of 13 (name 4, hardware index 1, two versions of 4) and 5
    // bytes of the second record, which are too few to be taken.
    shortFrame.resize(13 + 13 + 5);
    const AbtDeviceDescription cut = Ext::readDeviceDescriptionSet(shortFrame, complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(1u, cut.modules.size());
    // The count follows the records taken, not the 200 in the frame, so it agrees with the size of
    // the list.
    EXPECT_EQ(1, cut.moduleCount);
    // Shorter than its head: the fields it lacks read as zero.
    const AbtDeviceDescription stub = Ext::readDeviceDescriptionSet(Bytes{0x26, 'A'}, complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ("A", stub.name);
    EXPECT_EQ(0, stub.maxBlockSize);
    EXPECT_TRUE(stub.modules.empty());

    // The text field spans indexes 1 to 8 and ends at its first zero, so the 'X' behind it is
    // dropped. The module name starts at index 9 and has two of its four bytes; the hardware index
    // is missing and reads as 0.
    const SOpenSysFileStart open =
        Ext::readOpenSysFileStart(Bytes{0x29, 'T', 0, 'X', 0, 0, 0, 0, 0, 'A', 'B'});
    EXPECT_EQ("T", open.text);
    EXPECT_EQ("AB", open.moduleName);
    EXPECT_EQ(0, open.hwIndex);
    EXPECT_EQ(0x01020304u, Ext::u32At(Bytes{0, 1, 2, 3, 4}, 1));
    // Only the high byte lies inside the frame. The missing low byte reads as zero, which gives
    // 0x0300 and not 0x0003.
    EXPECT_EQ(0x0300u, Ext::u16At(Bytes{0, 0, 3}, 2));

    // The display's side refuses the service's frames of the wrong form.
    EXPECT_FALSE(Ext::readDeviceDescriptionStatus(Bytes{0x25, 2, 0}));
    // The count announces 2 data bytes, but only one (9) follows the seven bytes of head.
    EXPECT_FALSE(Ext::readGetBlockExRes(Bytes{0x2F, 2, 1, 0, 0, 0, 0, 9}));
    EXPECT_FALSE(Ext::readOpenSysFileRes(Bytes{0x2B, 1, 0, 0}));
    EXPECT_FALSE(Ext::readValue(Ext::DOWNLOAD_CONTROL_STATUS, Bytes{0x23}));
    // Six bytes, where errorStatus() builds a frame of fourteen.
    EXPECT_FALSE(Ext::readErrorStatus(Bytes{0x3A, 0, 0, 0x20, 1, 0x21}));
}

namespace
{
// Stands in for the device search and only counts the calls. The counter is atomic, so it may be
// raised on one thread and read on another.
struct CountingSearch : IAbtDeviceSearch
{
    void startTryInstantiateDevices() override { ++m_Count; }
    std::atomic<int> m_Count{0};
};

// The transport with a queue of its own in the machine's place.
class ExtendedReceiveTest : public ::testing::Test
{
protected:
    // The probe listens to the same event id as the frames that deliver() puts on the bus, which
    // lets deliver() wait for their arrival.
    ExtendedReceiveTest() : m_Receiver(&m_Search, &m_Bus.m_Client, &m_Bus.m_Serializer), m_Observer(&m_Queue)
    {
        m_Bus.m_Client.subscribe(&m_Probe, std::vector<uint32_t>{AbtCanFrames::ORVEVENT_ABT_FROM_DISPLAY});
        m_Receiver.setStmObserver(&m_Observer);
    }
    // The observer and the probe are declared after the receiver and the bus and so are destroyed
    // before them. Both are detached here, so that neither the receiver nor the client is left
    // with a pointer to a dead object.
    ~ExtendedReceiveTest() override
    {
        m_Receiver.setStmObserver(nullptr);
        m_Bus.m_Client.unsubscribe(&m_Probe);
    }

    void deliver(const Bytes& frame)
    {
        m_Bus.deliver(AbtCanEvent(AbtCanFrames::ORVEVENT_ABT_FROM_DISPLAY,
                                  AbtCanFrame(new std::vector<unsigned char>(frame)),
                                  static_cast<int>(frame.size())));
        // The probe is asked for the running total, so the counter goes up with each delivery. A
        // failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(m_Probe.waitFor(++m_Delivered));
    }

    // The events queued so far, as "event" or "event:parameter".
    std::vector<std::string> events()
    {
        std::vector<std::string> result;
        // Empties the queue, so each call reports only what was queued since the one before. The
        // size is checked first, so pop() is not called on an empty queue.
        while (m_Queue.size() > 0)
        {
            const ExtCanStm::SQueueData data = m_Queue.pop(1);
            std::string text = std::to_string(data.event);
            // An event without a parameter of this class stays a bare number, such as "8" for the
            // bus-stable request. Otherwise byte and long value are always written, as in
            // "7:3/256", and the optional parts follow if present.
            if (const auto* p = dynamic_cast<const ExtCanStmParameter*>(data.parameter.get()))
            {
                text += ":" + std::to_string(p->getByteValue()) + "/" + std::to_string(p->getLongValue());
                if (p->getText() != nullptr)
                {
                    text += "/" + *p->getText();
                }
                if (p->getDeviceDescription() != nullptr)
                {
                    text += "/" + p->getDeviceDescription()->toString();
                }
                if (p->getOpenSysFileStart() != nullptr)
                {
                    text += "/" + p->getOpenSysFileStart()->moduleName + "," +
                            std::to_string(p->getOpenSysFileStart()->moduleKind);
                }
            }
            result.push_back(text);
        }
        return result;
    }

    // Returns every frame sent to the display since the fixture was built. Unlike events() it
    // removes nothing, so the tests compare running totals.
    std::vector<std::string> sent()
    {
        std::vector<std::string> frames;
        for (const auto& frame : m_Bus.sentWithId(AbtCanFrames::ORVEVENT_ABT_TO_DISPLAY))
        {
            orv::common::ipc::RpcBuffer payload = FakeBus::payloadOf(frame);
            AbtCanEvent event(AbtCanFrames::ORVEVENT_ABT_TO_DISPLAY);
            payload >> event;
            frames.push_back(hex(*event.getData1()));
        }
        return frames;
    }

    // Declared first, so the clock is in place before the members below are built and is destroyed
    // after them.
    orv::common::time::FakeClock m_Clock;
    FakeBus m_Bus;
    CountingSearch m_Search;
    AbtCanEventReceiver m_Receiver;
    // Has to come before the observer, which is constructed with its address.
    ExtCanStm::Queue m_Queue;
    ExtCanStmObserver m_Observer;
    Probe m_Probe;
    int m_Delivered = 0;
};
} // namespace

TEST_F(ExtendedReceiveTest, EachFrameOfTheDisplayBecomesItsEvent)
{
    // The value carries byte 242 and long 0. Rows with a malformed frame expect this entry ahead
    // of the event itself.
    const std::string error = std::to_string(E::EVT_CLIENT_PROTOCOL_ERROR) + ":242/0";
    const struct
    {
        Bytes frame;
        // The events in the order queued; an empty list means that the frame queues none. For 2e
        // 03 00 00 01 00 the byte value is 3 and the long value 0x00000100, hence "7:3/256"; the
        // error info 0x85 appears as 133.
        std::vector<std::string> expected;
    } cases[] = {
        {Ext::notificationSet(), {"4:0/0"}},
        // Another content: the protocol error, then the notification all the same.
        {Bytes{0x22, 0x01, 0x00, 0x04}, {error, "4:0/0"}},
        {Ext::deviceDescriptionGet("ABCDEFGH"), {"1:0/0/ABCDEFGH"}},
        {Ext::deviceDescriptionSet(description()), {"2:0/0/" + description().toString()}},
        // A count the frame cannot hold: the error, then the records it holds.
        {Bytes{0x26, 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 5},
         {error, "2:0/0/(X,lang=0,blSize=16,modCnt=0,swInfos=[])"}},
        {Ext::downloadStatusSetGet("T", Ext::STATUS_DOWNLOAD_ABORTED), {"11:0/0/T" + std::string(7, '\0')}},
        {Ext::downloadStatusSetGet("T", 4), {}},
        {Ext::downloadStatusSetGet("T", 9), {}},
        {Ext::downloadStatusSetGet("T", 10), {}},
        {Ext::downloadStatusSetGet("", Ext::STATUS_WAITING_FOR_DOWNLOAD), {"16:0/0/" + std::string(8, '\0')}},
        {Bytes{0x29, 'T', 0, 0, 0, 0, 0, 0, 0, 'D', 'U', 'V', 0, 11, 1}, {"9:0/0/DUV,1"}},
        {Ext::closeFile(4), {"6:4/0"}},
        {Bytes{0x2E, 0x03, 0x00, 0x00, 0x01, 0x00}, {"7:3/256"}},
        // Too short: the error first; the bytes it lacks read as zero.
        {Bytes{0x2E, 0x03}, {error, "7:3/0"}},
        {Ext::progressBarSet(40), {"5:40/0"}},
        {Ext::errorInfoSet(0x85), {"3:133/0"}},
        {Bytes{0x37, 0x00}, {error, "8"}},
        {Ext::criticalUnlock(0), {}},
        {Ext::flashTimeout(0), {}},
    };
    for (const auto& c : cases)
    {
        // One frame at a time, with the queue emptied after it, so an event cannot be credited to
        // the wrong row.
        deliver(c.frame);
        EXPECT_EQ(c.expected, events()) << hex(c.frame);
    }
    // The bus-stable request also starts the device search; extended frames do not otherwise.
    EXPECT_EQ(1, m_Search.m_Count.load());
    // The flash time-out is answered with its value even when it extends nothing.
    EXPECT_EQ(std::vector<std::string>{"33 00 00 "}, sent());
}

TEST_F(ExtendedReceiveTest, WithoutAMachineFramesQueueNothingButTheSearchAndTheTimeOutAnswerStay)
{
    // Undoes what the fixture's constructor set up; the destructor may pass null a second time.
    m_Receiver.setStmObserver(nullptr);
    deliver(Ext::notificationSet());
    // A frame cut to its id, which with a machine attached would count as malformed. Here it must
    // not queue even the protocol error.
    deliver(Bytes{0x22});
    deliver(Ext::mostBusStableRequest());
    deliver(Ext::flashTimeout(0x0102));
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(1, m_Search.m_Count.load());
    EXPECT_EQ(std::vector<std::string>{"33 01 02 "}, sent());
}

TEST_F(ExtendedReceiveTest, TheSixthResendRequestInARowResendsTheLastMessageOnce)
{
    // Gives the receiver a last message, "23 01 ", that can be resent.
    m_Receiver.sendControlStatus(Ext::CONTROL_DOWNLOAD_MODE);
    for (int i = 0; i < 5; ++i)
    {
        // The extra byte 0x55 does not matter: these five still count towards the sixth request
        // below.
        deliver(Bytes{Ext::RESEND_REQUEST, 0x55});
    }
    // After five requests only the original message has gone out.
    EXPECT_EQ(1u, sent().size());
    deliver(Bytes{Ext::RESEND_REQUEST});
    EXPECT_EQ((std::vector<std::string>{"23 01 ", "23 01 "}), sent());
    // Resent once: six more requests find nothing to send.
    for (int i = 0; i < 6; ++i)
    {
        deliver(Bytes{Ext::RESEND_REQUEST});
    }
    EXPECT_EQ(2u, sent().size());
    // Any other frame in between starts the count again.
    m_Receiver.sendErrorStatus(Ext::ERROR_NOTHING_READ);
    for (int i = 0; i < 5; ++i)
    {
        deliver(Bytes{Ext::RESEND_REQUEST});
    }
    deliver(Ext::progressBarSet(1));
    deliver(Bytes{Ext::RESEND_REQUEST});
    // Two control frames and one error frame make three. The progress frame broke the run of five,
    // so the request after it counts as the first and not as the sixth.
    EXPECT_EQ(3u, sent().size());
}
