// The bus state over scripted data-pool answers on the fake clock: each case a timeline of
// answers and readiness queries.
#include "diagnosis/ExternDeviceBusState.h"

#include "bus/carcom/CarComEvents.h"
#include "bus/testsupport/FakeBus.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/time/FakeClock.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using orv::carcom::interface::ByteBlock;
using orv::carcom::interface::DatapoolEvent;
using orv::communication::testsupport::FakeBus;
using orv::velmora::system::swdownload::diagnosis::ExternDeviceBusState;

namespace
{
constexpr int DEVICE = ExternDeviceBusState::DEVICE_VALUE;
constexpr int MOST = ExternDeviceBusState::MOST_VALUE;

// Either a query or a data-pool answer, told apart by the id. Times count from the start of run()
// and must not fall within a list.
struct Step
{
    uint64_t at; // fake milliseconds after the start
    int id;      // 0: a readiness query
    int status;  // query: the expected answer (1 ready)
    int value;
};

// Status 4 is the one the state acts on; the cases with 3 and 7 show others having no effect.
Step answer(uint64_t at, int id, int value, int status = 4)
{
    return Step{at, id, status, value};
}

Step ready(uint64_t at, bool expected)
{
    return Step{at, 0, expected ? 1 : 0, 0};
}

// Nests the value as a data-pool answer carries it: the four bytes of the int become the block,
// the block goes into the event, and the frame is the event id followed by the serialized event.
FakeBus::Frame responseFrame(int id, int status, int value)
{
    orv::common::ipc::RpcBuffer value4;
    value4.storeInt(value);
    ByteBlock block(new std::vector<unsigned char>(value4.getData(), value4.getData() + value4.getSize()));
    DatapoolEvent event(ExternDeviceBusState::RESPONSE_EVENT, id, 0, status, block);
    orv::common::ipc::RpcBuffer buffer;
    buffer.storeInt(static_cast<int32_t>(ExternDeviceBusState::RESPONSE_EVENT));
    event.serialize(buffer);
    return FakeBus::Frame(buffer.getData(), buffer.getData() + buffer.getSize());
}

class ExternDeviceBusStateTest : public ::testing::Test
{
protected:
    // The pointers lead to the fixture's bus, so the state must not outlive the fixture; the tests
    // hold it in a local.
    std::unique_ptr<ExternDeviceBusState> make(bool device, bool most)
    {
        return std::make_unique<ExternDeviceBusState>(device, most, &m_Bus.m_Client, &m_Bus.m_Serializer);
    }

    /// Runs the steps and reports the first query that answered otherwise.
    void run(ExternDeviceBusState& state, const std::vector<Step>& steps, const std::string& name)
    {
        // Taken anew at each call, since the clock runs on from case to case.
        const uint64_t start = m_Clock.nowMillis();
        for (const Step& step : steps)
        {
            // Advances by the difference to the step before: times 0, 2000 and 2001 give 0, 2000
            // and 1. The sum is unsigned, so a step earlier than the last one would wrap round to
            // a huge advance.
            m_Clock.advance(start + step.at - m_Clock.nowMillis());
            if (step.id == 0)
            {
                EXPECT_EQ(step.status == 1, state.areExternDevicesReady()) << name << " at " << step.at;
            }
            else
            {
                ASSERT_TRUE(
                    FakeBus::deliverTo(state, state, responseFrame(step.id, step.status, step.value)));
            }
        }
    }

    orv::common::time::FakeClock m_Clock;
    FakeBus m_Bus;
};
} // namespace

TEST_F(ExternDeviceBusStateTest, DeviceSideIsUpAfterMoreThan2000MsWithoutContraryValue)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    // After a contrary value the span begins again with the next matching one: 1800 + 2000 = 3800
    // is still too early, 3801 is enough. A repeated matching value does not restart it, or the
    // answer at 2001 would leave the query at 2002 unready. The value 2 is as contrary as 0.
    const Case cases[] = {
        {"2000 ms is not enough, 2001 is", {answer(0, DEVICE, 1), ready(2000, false), ready(2001, true)}},
        {"a contrary value starts again",
         {answer(0, DEVICE, 1), answer(1500, DEVICE, 0), answer(1800, DEVICE, 1), ready(3800, false),
          ready(3801, true)}},
        {"another status changes nothing",
         {answer(0, DEVICE, 1), answer(1000, DEVICE, 0, 3), ready(2500, true)}},
        {"promoted by the next matching answer",
         {answer(0, DEVICE, 1), answer(2001, DEVICE, 1), answer(2002, DEVICE, 1, 7), ready(2002, true)}},
        {"up until a contrary value",
         {answer(0, DEVICE, 1), ready(2001, true), answer(9000, DEVICE, 1), ready(9001, true),
          answer(9500, DEVICE, 2), ready(20000, false)}},
        {"no value yet", {ready(0, false), ready(100000, false)}},
        {"other ids are ignored", {answer(0, 8265, 1), answer(0, MOST, 7), ready(5000, false)}},
    };
    for (const Case& c : cases)
    {
        auto state = make(true, false);
        run(*state, c.steps, c.name);
    }
}

TEST_F(ExternDeviceBusStateTest, ConfiguredSidesAreAskedForOnceAndUnconfiguredOnesCount)
{
    struct Case
    {
        bool device;
        bool most;
        size_t requests;
    };
    for (const Case c :
         {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 1}, Case{true, true, 2}})
    {
        // The bus is shared by the four rounds and the requests go out as the state is built, so
        // older frames have to be cleared before that.
        m_Bus.clearSent();
        auto state = make(c.device, c.most);
        const auto frames = m_Bus.sentWithId(ExternDeviceBusState::REQUEST_EVENT, c.requests);
        ASSERT_EQ(c.requests, frames.size()) << c.device << c.most;
        std::vector<int> asked;
        for (const auto& frame : frames)
        {
            orv::common::ipc::RpcBuffer payload = FakeBus::payloadOf(frame);
            asked.push_back(payload.getInt());
            EXPECT_EQ(orv::carcom::interface::Datapool::KIND_REQUEST, payload.getInt());
        }
        if (c.device && c.most)
        {
            EXPECT_EQ((std::vector<int>{DEVICE, MOST}), asked);
        }
        // Neither side configured: ready at once.
        EXPECT_EQ(!c.device && !c.most, state->areExternDevicesReady());
    }
}

TEST_F(ExternDeviceBusStateTest, MostSideNeedsItsLowThreeBitsAndCanBeLeftOutByTheCoding)
{
    // The three low bits must be set and higher ones do not matter: 15 is 1111 and passes, while 6
    // is 110 and lacks the lowest.
    for (int value : {7, 15, 0xFF})
    {
        auto state = make(false, true);
        run(*state, {answer(0, MOST, value), ready(2001, true)}, "value " + std::to_string(value));
    }
    {
        auto state = make(false, true);
        run(*state, {answer(0, MOST, 6), ready(5000, false)}, "value 6");
        // With the MOST side left out and no device side configured, nothing is left to wait for.
        // Requiring it again makes the value 6 count once more, and the answer is no.
        state->setMostRequired(false);
        EXPECT_TRUE(state->areExternDevicesReady());
        state->setMostRequired(true);
        EXPECT_FALSE(state->areExternDevicesReady());
    }
    {
        // Not configured: the coding cannot bring the MOST side in.
        auto state = make(true, false);
        state->setMostRequired(true);
        run(*state, {answer(0, DEVICE, 1), ready(2001, true)}, "most not configured");
    }
    {
        // Both configured: both sides must be up.
        auto state = make(true, true);
        // Each side has its own span: that of the device side is over at 2001, that of the MOST
        // side, begun at 1000, after 3000.
        run(*state, {answer(0, DEVICE, 1), answer(1000, MOST, 7), ready(2001, false), ready(3001, true)},
            "both");
    }
}
