/*
 * Checks when a question about being alive gets an answer and which reason is logged for it. The
 * fixture connects a real bus client to a recording connection and steers time with a fake clock;
 * most tests go through ask, which hands over one question and turns the outcome into a string.
 * Progress reports, the deadline and suspension are static calls on the class, so their state
 * outlasts a single object and the fixture resets it before each test. Within a test the order of
 * calls matters, since an answer can use up a progress report.
 */
#include "state/ZuruAlive.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "bus/testsupport/FakeConnection.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;
using orv::communication::CommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::communication::event::OrvEventPtr;
using orv::communication::testsupport::FakeConnection;
using orv::velmora::system::swdownload::utils::isNumeric;
using orv::velmora::system::swdownload::utils::ZuruAlive;
using IntEvent = orv::communication::event::OrvTemplateEvent1<int>;
using Bytes = std::vector<unsigned char>;

namespace
{

Bytes frame(uint32_t id, int32_t value)
{
    RpcBuffer buffer;
    buffer.storeInt(static_cast<int32_t>(id));
    buffer.storeInt(value);
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

// The signs of life are process-wide: every test starts from a fresh object, not suspended.
class ZuruAliveTest : public ::testing::Test
{
protected:
    ZuruAliveTest() : m_Bus(&m_Serializer)
    {
        // The raw pointer is taken before ownership moves to the client, and stays usable as long
        // as the client keeps the connection. Clearing at the end drops frames sent while
        // connecting and constructing, so tests see just their own.
        auto connection = std::make_unique<FakeConnection>(&m_Bus);
        m_pConnection = connection.get();
        m_Bus.connect("ZURU", std::move(connection));
        ZuruAlive::resume();
        m_pAlive = std::make_unique<ZuruAlive>(&m_Bus, &m_Serializer);
        m_pConnection->clearSent();
    }

    // The reason of the answer to one question, or "" when it stays unanswered.
    std::string ask(int value)
    {
        LogCapture capture;
        m_pConnection->clearSent();
        OrvEventPtr question = std::make_unique<IntEvent>(ZuruAlive::EVENT_IS_ALIVE, value);
        m_pAlive->receiveEvent(question);
        const std::vector<FakeConnection::Frame> sent = m_pConnection->getSent();
        if (sent.empty())
        {
            // Silence alone is not enough: the refusal must also be logged, which tells a
            // deliberate refusal from a lost question.
            EXPECT_TRUE(
                capture->contains("still waiting for progress ==> can not respond with alive message"));
            return "";
        }
        EXPECT_EQ(1u, sent.size());
        // The answer carries the question's value plus one. The sum is done unsigned because
        // adding one to the largest int would overflow, which is undefined for signed numbers.
        EXPECT_EQ(frame(ZuruAlive::EVENT_ALIVE, static_cast<int32_t>(static_cast<uint32_t>(value) + 1)),
                  Bytes(sent[0].begin(), sent[0].end()));
        const std::string prefix = "respond with ORVEVENT_CARCOM_SYSTEM_UPDATER_ALIVE with data ";
        for (const std::string& message : capture->getMessages())
        {
            const std::string::size_type because = message.find(", because ");
            if (message.rfind(prefix, 0) == 0 && because != std::string::npos)
            {
                // The text ", because " is 10 characters long, so this returns what follows it,
                // for example "update in progress".
                return message.substr(because + 10);
            }
        }
        ADD_FAILURE() << "no answer line";
        // No test expects this string, so the caller's comparison fails as well.
        return "?";
    }

    // Declared first, so the fake clock is in place before the object under test is built. Members
    // are destroyed in reverse, so m_pAlive goes while the bus, serializer and clock still exist.
    FakeClock m_Clock;
    OrvEventSerializer m_Serializer;
    CommunicationClient m_Bus;
    FakeConnection* m_pConnection = nullptr;
    std::unique_ptr<ZuruAlive> m_pAlive;
};

TEST_F(ZuruAliveTest, FirstQuestionIsAnsweredAndOneSecondLaterWithoutProgressNone)
{
    EXPECT_EQ("update in progress", ask(5));
    EXPECT_EQ("deadline not expired", ask(6)); // a deadline equal to now still holds
    m_Clock.advance(1000);
    EXPECT_EQ("", ask(7));
}

TEST_F(ZuruAliveTest, AProgressReportIsUsedUpByOneAnswer)
{
    // Moves past the initial deadline, so a progress report is the one thing left that can earn an
    // answer. Two reports in a row still pay for a single answer.
    m_Clock.advance(3000);
    ZuruAlive::setAlive();
    EXPECT_EQ("update in progress", ask(1));
    EXPECT_EQ("", ask(2));
    ZuruAlive::setAlive();
    ZuruAlive::setAlive();
    EXPECT_EQ("update in progress", ask(3));
    EXPECT_EQ("", ask(4));
}

TEST_F(ZuruAliveTest, TheDeadlineOnlyMovesForward)
{
    EXPECT_EQ("update in progress", ask(0));
    ZuruAlive::extendDeadline(45);
    // Counted from now, this would end after 1 second, so the 45 second deadline stands: a
    // question at 45 seconds is answered, one at 46 is not.
    ZuruAlive::extendDeadline(1);
    m_Clock.advance(45000);
    EXPECT_EQ("deadline not expired", ask(1));
    m_Clock.advance(1000);
    EXPECT_EQ("", ask(2));
    ZuruAlive::extendDeadline(20000); // seconds: far beyond any other step
    // The clock stood at 46 seconds when the deadline moved to 20046, so this question at 20045 is
    // still in time.
    m_Clock.advance(19999000);
    EXPECT_EQ("deadline not expired", ask(3));
}

TEST_F(ZuruAliveTest, WhileSuspendedEveryQuestionIsAnsweredAndOnlyResumeEndsIt)
{
    EXPECT_EQ("update in progress", ask(0));
    ZuruAlive::suspend();
    m_Clock.advance(600000);
    EXPECT_EQ("waiting for user input", ask(1));
    EXPECT_EQ("waiting for user input", ask(2));
    // A progress report takes precedence over the suspension and is used up by one answer; after
    // that the suspension is the reason again.
    ZuruAlive::setAlive();
    EXPECT_EQ("update in progress", ask(3));
    EXPECT_EQ("waiting for user input", ask(4));
    ZuruAlive::resume();
    // The earlier report was spent on question 3, so this answer comes from resume itself, which
    // counts as one progress report.
    EXPECT_EQ("update in progress", ask(5));
    EXPECT_EQ("", ask(6));
}

TEST_F(ZuruAliveTest, TheAnswerWrapsAtTheLargestInt)
{
    EXPECT_EQ("update in progress", ask(2147483647)); // ask checks the bytes of -2147483648
}

TEST_F(ZuruAliveTest, QuestionsArriveThroughTheBusAndOtherEventsAreNotBuilt)
{
    const Bytes question = frame(ZuruAlive::EVENT_IS_ALIVE, 41);
    m_Bus.receive(reinterpret_cast<const char*>(question.data()), static_cast<uint32_t>(question.size()));
    const std::vector<FakeConnection::Frame> sent = m_pConnection->waitForSent(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(frame(ZuruAlive::EVENT_ALIVE, 42), Bytes(sent[0].begin(), sent[0].end()));

    const Bytes other = frame(ZuruAlive::EVENT_ALIVE, 1);
    RpcBuffer buffer;
    buffer.init(static_cast<const void*>(other.data()), static_cast<uint32_t>(other.size()));
    EXPECT_EQ(nullptr, m_pAlive->deserialize(buffer));
    // Hands the wrong event in directly, past deserialize, so receiveEvent has to check the id on
    // its own.
    OrvEventPtr otherEvent = std::make_unique<IntEvent>(ZuruAlive::EVENT_ALIVE, 1);
    m_pConnection->clearSent();
    m_pAlive->receiveEvent(otherEvent);
    EXPECT_TRUE(m_pConnection->getSent().empty());
}

TEST(IsNumericTest, DigitsOnly)
{
    struct Case
    {
        const char* m_Text;
        bool m_Expected;
    };
    const Case cases[] = {{"0042", true}, {"7", true},    {"", false},    {"-1", false},
                          {"+1", false},  {"1 2", false}, {"12a", false}, {"\xd9\xa1", false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.m_Expected, isNumeric(c.m_Text)) << '"' << c.m_Text << '"';
    }
}

} // namespace
