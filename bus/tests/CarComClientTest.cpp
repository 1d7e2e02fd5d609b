/*
 * Drives the CarCom and datapool client classes over an in-process FakeBus and checks both
 * directions. Outgoing calls are judged by the frames the bus collected, incoming ones by
 * injecting events with deliver and reading what the Recording subclasses noted. Handlers may run
 * on another thread than the test, so the recorders lock. Each test with incoming events that must
 * be handled also subscribes a Probe to the same ids, after the object under test; once the probe
 * has counted the events, the recorder has had its turn and its calls can be compared.
 */
#include "bus/carcom/CarComEventReceive.h"
#include "bus/carcom/CarComEventRequest.h"
#include "bus/carcom/CarComEvents.h"
#include "bus/carcom/DatapoolRequest.h"
#include "bus/carcom/DatapoolResponse.h"
#include "bus/testsupport/FakeBus.h"
#include "bus/testsupport/Probe.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

using namespace orv::carcom::interface;
using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogCapture;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::Probe;
using Bytes = std::vector<unsigned char>;

namespace
{

struct CarComCall
{
    uint32_t m_SecondWord;
    uint32_t m_FirstWord;
    uint32_t m_EventId;
    Bytes m_Data;
    // Tells a null pointer from data of length zero, since both leave m_Data empty.
    bool m_NullData;
};

class RecordingReceive : public carcomevents::CarComEventReceive
{
public:
    explicit RecordingReceive(FakeBus& bus) : CarComEventReceive(&bus.m_Client, &bus.m_Serializer) {}
    std::vector<CarComCall> calls()
    {
        // Returns a copy made under the lock, so a test can compare it while the handler may still
        // be adding calls.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }

protected:
    void onCarComEvent(uint32_t secondWord, uint32_t firstWord, uint32_t eventId, uint16_t length,
                       const uint8_t* pData) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Copies the bytes instead of keeping pData, so the record does not depend on how long the
        // event lives. A null pointer is sorted out first and becomes an empty vector plus the
        // flag.
        m_Calls.push_back({secondWord, firstWord, eventId, pData ? Bytes(pData, pData + length) : Bytes(),
                           pData == nullptr});
    }

private:
    std::mutex m_Mutex;
    std::vector<CarComCall> m_Calls;
};

using DatapoolCall = std::tuple<int, int, int>; // datapool id, status, value

class RecordingResponse : public datapool::DatapoolResponse
{
public:
    explicit RecordingResponse(FakeBus& bus) : DatapoolResponse(&bus.m_Client, &bus.m_Serializer) {}
    std::vector<DatapoolCall> calls()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }

protected:
    void onDatapoolValue(int datapoolId, uint8_t status, int value) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The status comes in as one byte and is widened to int here, so a status of 0x105 on the
        // bus can show up with its low byte at most.
        m_Calls.emplace_back(datapoolId, status, value);
    }

private:
    std::mutex m_Mutex;
    std::vector<DatapoolCall> m_Calls;
};

ByteBlock blockOf(const Bytes& bytes)
{
    // The block owns the new vector. With no bytes this still gives a block that exists and is
    // empty, unlike ByteBlock(), which holds nothing; the tests use both.
    return ByteBlock(new Bytes(bytes));
}

TEST(CarComClientTest, IdsAreMarkedOnTheBusAndUnmarkedForTheHandler)
{
    FakeBus bus;
    carcomevents::CarComEventRequest request(&bus.m_Client);
    const uint8_t data[] = {0xAB, 0x00, 0xCD};
    // The two words differ (7 first, 9 second) so that swapping them anywhere on the way would
    // show.
    EXPECT_TRUE(request.send(7, 0x2901, sizeof data, data, 9));
    const std::vector<FakeBus::Frame> sent = bus.sentWithId(0x08FF2901, 1);
    // The frame has 4 + 1 + 4 + 3 * 4 + 4 + 4 = 29 bytes, integers with the lowest byte first.
    // Each data byte takes four: 0xAB becomes AB 00 00 00, with no sign carried into the upper
    // bytes.
    ASSERT_EQ(1u, sent.size());
    // id, presence, count, one int per byte, first word, second word
    EXPECT_EQ((Bytes{0x01, 0x29, 0xFF, 0x08, 1, 3, 0, 0, 0, 0xAB, 0, 0, 0, 0, 0,
                     0,    0,    0xCD, 0,    0, 0, 7, 0, 0, 0,    9, 0, 0, 0}),
              sent[0]);

    RecordingReceive receive(bus);
    const uint32_t ids[] = {0x2901, 0x2902};
    receive.registerEvents(ids, 2);
    // The receiver keeps the marked ids, 0x2901 as 0x08FF2901, and takes the mark off again before
    // it calls the handler.
    EXPECT_EQ((std::vector<uint32_t>{0x08FF2901, 0x08FF2902}), receive.getRegisteredIds());
    Probe probe;
    bus.m_Client.subscribe(&probe, std::vector<uint32_t>{0x08FF2901, 0x08FF2902});
    // The request's own frame goes back in unchanged, so this checks that sender and receiver
    // agree on the layout.
    bus.deliverBytes(sent[0]);
    bus.deliver(CarComEvent(0x08FF2902, blockOf({}), 1, 2));
    bus.deliver(CarComEvent(0x08FF2902, ByteBlock(), 3, 4));
    ASSERT_TRUE(probe.waitFor(3));
    // The client was given a bare pointer to the probe, so the probe has to be signed off before
    // it goes out of scope.
    bus.m_Client.unsubscribe(&probe);
    const std::vector<CarComCall> calls = receive.calls();
    // Three events make two calls: the two for 0x2902, one with an empty block and one with no
    // block, together add a single call, and that one has a null data pointer.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(9u, calls[0].m_SecondWord);
    EXPECT_EQ(7u, calls[0].m_FirstWord);
    EXPECT_EQ(0x2901u, calls[0].m_EventId);
    EXPECT_EQ((Bytes{0xAB, 0x00, 0xCD}), calls[0].m_Data);
    EXPECT_EQ(0x2902u, calls[1].m_EventId);
    EXPECT_TRUE(calls[1].m_NullData);
}

TEST(CarComClientTest, RegisteringTooManyIdsIsLoggedAndNoneDoesNothing)
{
    LogCapture capture;
    FakeBus bus;
    RecordingReceive none(bus);
    // With a count of zero the null pointer must not be read, and neither a subscription frame nor
    // the log message may result.
    none.registerEvents(nullptr, 0);
    EXPECT_TRUE(bus.sentWithId(0x01000001).empty());
    EXPECT_FALSE(capture->contains("!!! To many Events !!!"));

    RecordingReceive many(bus);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 150; ++i)
    {
        ids.push_back(0x3000 + i);
    }
    many.registerEvents(ids.data(), 150);
    EXPECT_TRUE(capture->contains("!!! To many Events !!!"));
    // The message is a warning and cuts nothing off: all 150 ids are kept and go out in one
    // subscription frame.
    EXPECT_EQ(150u, many.getRegisteredIds().size());
    const std::vector<FakeBus::Frame> subscriptions = bus.sentWithId(0x01000001, 1);
    ASSERT_EQ(1u, subscriptions.size());
    Probe probe;
    // Uses the last id, 0x08FF3000 + 149 = 0x08FF3095, because a list cut short would lose it
    // first.
    bus.m_Client.subscribe(&probe, std::vector<uint32_t>{0x08FF3000 + 149});
    bus.deliver(CarComEvent(0x08FF3000 + 149, blockOf({1}), 0, 0));
    ASSERT_TRUE(probe.waitFor(1));
    bus.m_Client.unsubscribe(&probe);
    ASSERT_EQ(1u, many.calls().size());
    EXPECT_EQ(0x3000u + 149, many.calls()[0].m_EventId);
}

TEST(CarComClientTest, DatapoolRequestsCarryTheirKindAndBytes)
{
    FakeBus bus;
    datapool::DatapoolRequest request(0x080E0005, &bus.m_Client);
    // The last argument of the write calls picks the kind seen in the table below: false gives 0,
    // true gives 6.
    EXPECT_TRUE(request.writeValue(8264, -1, 3, false));
    EXPECT_TRUE(request.writeValue64(8372, 0x0102030405060708LL, 0, true));
    EXPECT_TRUE(request.requestValue(8264));
    EXPECT_TRUE(request.sendKind4(1));
    EXPECT_TRUE(request.sendKind5(2));
    const uint8_t two[] = {5, 6};
    EXPECT_TRUE(request.writeData(9, two, 2, 4, true));
    // A length of 3 with a null pointer is refused and must leave no frame, hence six frames
    // expected from seven calls.
    EXPECT_FALSE(request.send(9, 0, 0, 3, nullptr));

    struct Expected
    {
        int m_Id;
        int m_Kind;
        int m_Extra;
        Bytes m_Block;
    };
    // Values travel with the lowest byte first: -1 is four times 0xFF, and 0x0102030405060708
    // becomes 8, 7, 6 down to 1. The kinds without a value expect an empty block.
    const Expected expected[] = {{8264, 0, 3, {0xFF, 0xFF, 0xFF, 0xFF}},
                                 {8372, 6, 0, {8, 7, 6, 5, 4, 3, 2, 1}},
                                 {8264, 1, 0, {}},
                                 {1, 4, 0, {}},
                                 {2, 5, 0, {}},
                                 {9, 6, 4, {5, 6}}};
    const std::vector<FakeBus::Frame> sent = bus.sentWithId(0x080E0005, 6);
    ASSERT_EQ(6u, sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
    {
        DatapoolEvent event(0x080E0005);
        RpcBuffer payload = FakeBus::payloadOf(sent[i]);
        payload >> event;
        // Nothing may be left after the four fields, which would point to a frame longer than its
        // event.
        EXPECT_EQ(0u, payload.getRemainingReadSize());
        EXPECT_EQ(expected[i].m_Id, event.getData1()) << i;
        EXPECT_EQ(expected[i].m_Kind, event.getData2()) << i;
        EXPECT_EQ(expected[i].m_Extra, event.getData3()) << i;
        // Even a request without bytes carries a block that exists, and the next line dereferences
        // it, so a missing one has to stop the test.
        ASSERT_TRUE(event.getData4()) << i;
        EXPECT_EQ(expected[i].m_Block, *event.getData4()) << i;
    }
}

TEST(CarComClientTest, DatapoolAnswersReachTheHandlerForTheValueRanges)
{
    LogCapture capture;
    FakeBus bus;
    RecordingResponse response(bus);
    response.registerEvent(0x080E0006);
    Probe probe;
    bus.m_Client.subscribe(&probe, std::vector<uint32_t>{0x080E0006});

    struct Case
    {
        int m_Id;
        int m_Status;
        ByteBlock m_Block;
    };
    // Of the eleven cases the first six reach the handler. The status is cut to its low byte, and
    // a block too short for an int also sets bit 1: 0x105 gives 5, then 7. The empty block leaves
    // its status 1 as it is, with value 0.
    const Case cases[] = {
        {8264, 0, blockOf({3, 0, 0, 0})},      // (8264, 0, 3)
        {8264, 0x105, blockOf({1, 2})},        // too short: (8264, 7, 0)
        {8264, 0x102, ByteBlock()},            // no block: (8264, 2, 0)
        {0x20B4, 1, blockOf({})},              // empty: (0x20B4, 1, 0)
        {0x2A00, 0, blockOf({9, 0, 0, 0, 1})}, // the first int: (0x2A00, 0, 9)
        {0x2E78, 0, blockOf({0xFF, 0xFF, 0xFF, 0xFF})},
        {0x1FFF, 0, blockOf({1, 0, 0, 0})}, // outside every range
        {0x2B52, 0, blockOf({1, 0, 0, 0})},
        {0x2300, 0, blockOf({1, 0, 0, 0})},
        {0x2400, 0, blockOf({1, 0, 0, 0})},
        {0x3000, 0, blockOf({1, 0, 0, 0})},
    };
    for (const Case& c : cases)
    {
        // An answer has its status in the third data field, where a request has its extra number.
        bus.deliver(DatapoolEvent(0x080E0006, c.m_Id, 0, c.m_Status, c.m_Block));
    }
    bus.deliver(DatapoolEvent(0x080E0007, 8264, 0, 0, blockOf({1, 0, 0, 0}))); // not the kept id
    ASSERT_TRUE(probe.waitFor(static_cast<int>(std::size(cases))));
    bus.m_Client.unsubscribe(&probe);

    EXPECT_EQ((std::vector<DatapoolCall>{
                  {8264, 0, 3}, {8264, 7, 0}, {8264, 2, 0}, {0x20B4, 1, 0}, {0x2A00, 0, 9}, {0x2E78, 0, -1}}),
              response.calls());
    // These lines are compared whole and counted, so the missing block must be logged once and the
    // short or empty ones not under that text.
    const std::vector<std::string> messages = capture->getMessages();
    EXPECT_EQ(1,
              std::count(messages.begin(), messages.end(), "DatapoolResponse: pEvent->getData4() == NULL"));
    EXPECT_EQ(1, std::count(messages.begin(), messages.end(), "10 Byte"));
    EXPECT_EQ(1, std::count(messages.begin(), messages.end(), "20 Byte"));
    // The numbers are decimal: 12288 is the datapool id 0x3000 and 135135238 the event id
    // 0x080E0006.
    EXPECT_TRUE(capture->contains("ORVEVENT_CARCOM_DP_..._REQUEST Event: 12288 DatapoolResponse: 135135238"));
}

} // namespace
