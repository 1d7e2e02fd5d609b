// The unit's trusted key proxy against the stand-in trusted-services process, over the
// stand-in bus manager.
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/TcpFrontEnd.h"
#include "sim/trustedsvc/RootKeyFile.h"
#include "sim/trustedsvc/tests/StandInKeys.h"
#include "trusted/TrustedKeyProxy.h"
#include "trusted/imx6helper/SimulatedOcotp.h"
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"
#include "trusted/seccom/Sender.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>

using orv::common::logging::LogCapture;
using orv::sim::trustedsvc::test::burnEnvelopeKey;
using orv::sim::trustedsvc::test::standInKeys;
using orv::test::ChildProgram;
using orv::test::driveFakeTime;
using orv::velmora::cryptolib::SecureCommunicationProxyIMX6;
using orv::velmora::cryptolib::imx6helper::SimulatedOcotp;
using orv::velmora::system::swdownload::utils::TrustedKey;
using orv::velmora::system::swdownload::utils::TrustedKeyProxy;
using Bytes = std::vector<uint8_t>;
using SenderThread = orv::velmora::cryptolib::SecureCommunicationClient::SenderThread;

namespace
{
// The thread that driveFakeTime is told to watch while it moves the clock.
const char* const SENDER = SenderThread::NAME;
constexpr uint32_t POLL_MS = SenderThread::POLL_MS;

// Turns the outcome into a string, so that a test can compare it in one line and an unexpected
// success shows up as "<no error>". Exceptions other than runtime_error pass through.
std::string errorOf(TrustedKeyProxy& proxy, int keyType)
{
    try
    {
        proxy.getTrustedKey(keyType);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "<no error>";
}

// The level must match exactly, while the text may stand anywhere in the message.
bool logged(const LogCapture& capture, uint32_t level, const std::string& text)
{
    for (const orv::common::logging::LogEvent& event : capture->getEvents())
    {
        if (event.m_Level == level && event.m_Message.find(text) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

bool waitLogged(const LogCapture& capture, uint32_t level, const std::string& text)
{
    // Real time on purpose: the records come from the bus threads, whatever the test clock.
    return orv::test::eventually([&] { return logged(capture, level, text); });
}

// The manager in this process, the stand-in as a child process, and the unit's end: a bus
// client with the envelope key in its fuses.
class TrustedServicesStandInTest : public ::testing::Test
{
protected:
    // m_Unit takes the address of m_Serializer, which is declared before it and so already built.
    TrustedServicesStandInTest() : m_FrontEnd(m_Manager, 0), m_Unit(&m_Serializer)
    {
        m_FrontEnd.start();
        m_Url = "tcp://127.0.0.1:" + std::to_string(m_FrontEnd.getPort());
        burnEnvelopeKey();
    }
    // The fuses are shared by the whole program and must not keep this test's key.
    ~TrustedServicesStandInTest() override { SimulatedOcotp::getInstance().reset(); }

    // Starts the child, waits until the manager routes requests to it and only then connects the
    // unit. Asking earlier could lose the first copy of a request and upset the tests that count
    // copies.
    void startStandIn(const std::vector<std::string>& switches)
    {
        std::vector<std::string> arguments = {m_Url,
                                              "--key",
                                              standInKeys().m_EnvelopeKey,
                                              "--fprk",
                                              standInKeys().m_Fprk,
                                              "--bprk",
                                              standInKeys().m_Bprk};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        m_pStandIn = std::make_unique<ChildProgram>(
            ChildProgram::builtProgram("sim/trustedsvc/karvex-trustedsvc"), arguments);
        expectLine("karvex-trustedsvc ready");
        m_Unit.connect("ZURU", m_Url.c_str(), false);
        m_pProxy = std::make_unique<TrustedKeyProxy>(m_Unit, m_Serializer);
    }

    // Reads the stand-in's lines up to the one that starts with text.
    void expectLine(const std::string& text)
    {
        EXPECT_TRUE(m_pStandIn->skipToLine(text)) << "no line " << text;
    }

    // Builds the expected key from the PEM file: the bytes from 128 on fill the first field and
    // the first 128 bytes the second. readRootKey must therefore deliver at least 128 bytes.
    static TrustedKey expected(const std::string& pem)
    {
        const Bytes key = orv::sim::trustedsvc::readRootKey(pem);
        return TrustedKey{Bytes(key.begin() + 128, key.end()), Bytes(key.begin(), key.begin() + 128)};
    }

    orv::sim::busmgr::BusManager m_Manager;
    orv::sim::busmgr::TcpFrontEnd m_FrontEnd;
    std::string m_Url;
    std::unique_ptr<ChildProgram> m_pStandIn;
    orv::communication::OrvEventSerializer m_Serializer;
    orv::communication::CommunicationClient m_Unit;
    // Declared last and so destroyed first, while the client and the serializer it was given still
    // exist.
    std::unique_ptr<TrustedKeyProxy> m_pProxy;
};
} // namespace

TEST_F(TrustedServicesStandInTest, TheUnitReceivesTheStandInsRootKeys)
{
    startStandIn({});
    const TrustedKey fprk = m_pProxy->getTrustedKey(TrustedKeyProxy::FPRK);
    EXPECT_EQ(expected(standInKeys().m_Fprk).modulus, fprk.modulus);
    EXPECT_EQ(expected(standInKeys().m_Fprk).exponent, fprk.exponent);
    const TrustedKey bprk = m_pProxy->getTrustedKey(TrustedKeyProxy::BPRK);
    EXPECT_EQ(expected(standInKeys().m_Bprk).modulus, bprk.modulus);
    // Shows that the two files hold different keys; with equal ones, the checks above could not
    // notice a mixed-up answer.
    EXPECT_NE(fprk.modulus, bprk.modulus);
}

// The key and the end mark arrive in the same message, so the unit has to take the key before it
// drops the session. The second request shows that another exchange can follow a session ended
// this way.
TEST_F(TrustedServicesStandInTest, AnAnswerThatEndsItsSessionStillDeliversTheKey)
{
    startStandIn({"--end-session"});
    EXPECT_EQ(expected(standInKeys().m_Fprk).modulus, m_pProxy->getTrustedKey(TrustedKeyProxy::FPRK).modulus);
    EXPECT_EQ(expected(standInKeys().m_Bprk).modulus, m_pProxy->getTrustedKey(TrustedKeyProxy::BPRK).modulus);
}

// getTrustedKey blocks until the answer is there, so it runs in a thread of its own while the test
// thread moves the fake clock from one copy to the next.
TEST_F(TrustedServicesStandInTest, AKeyAnsweredOnlyAtTheThirdCopyArrives)
{
    // Created before startStandIn builds the key proxy, so that its sender thread works with the
    // fake time from the start.
    orv::common::time::FakeClock clock;
    const uint64_t start = clock.nowMillis();
    LogCapture capture;
    startStandIn({"--answer-copy", "3"});
    TrustedKey fprk;
    // Written by the caller thread and polled by this one, hence atomic. fprk needs no such care
    // because it is read after the join.
    std::atomic<bool> finished(false);
    std::thread caller(
        [&]
        {
            fprk = m_pProxy->getTrustedKey(TrustedKeyProxy::FPRK);
            finished = true;
        });
    // Copies at 0, 0.5 and 1.5 s; each time move on once the copy is there and the sender
    // sleeps again (its polls in between see no answer).
    expectLine("karvex-trustedsvc received FPRK_REQUEST copy 1");
    // Advances in steps of one poll until 500 ms have passed since the start, when the second copy
    // is due.
    driveFakeTime(clock, SENDER, POLL_MS, [&] { return clock.nowMillis() - start >= 500; });
    expectLine("karvex-trustedsvc received FPRK_REQUEST copy 2");
    // Also measured from the start, not from the second copy: 1500 ms is a gap of 1000 ms after
    // the 500 ms before.
    driveFakeTime(clock, SENDER, POLL_MS, [&] { return clock.nowMillis() - start >= 1500; });
    expectLine("karvex-trustedsvc answered FPRK_REQUEST copy 3");
    EXPECT_TRUE(waitLogged(capture, 1, "handleFPRKResponse called"));
    // The session ends just after the key is handled; the sender sees it at a later poll.
    driveFakeTime(clock, SENDER, POLL_MS, [&] { return finished.load(); });
    // Joined before the assertion, because a failing ASSERT leaves the function and destroying a
    // thread that is still joinable ends the program.
    caller.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(expected(standInKeys().m_Fprk).modulus, fprk.modulus);
}

TEST_F(TrustedServicesStandInTest, AKeyOfAnotherLengthIsRefused)
{
    LogCapture capture;
    // Asks for a key of the wrong length that is not empty, so it is the length check that has to
    // refuse it.
    startStandIn({"--key-length", "159"});
    EXPECT_EQ("no valid key found", errorOf(*m_pProxy, TrustedKeyProxy::FPRK));
    // The exception text is the same as after a time-out, so the log record is what proves that
    // the key arrived and was rejected.
    EXPECT_TRUE(logged(capture, 5, "FATAL: Got malformed public root key from trusted services!"));
}

TEST_F(TrustedServicesStandInTest, ADuplicateAnswerIsDroppedAndTheKeyStillArrives)
{
    LogCapture capture;
    startStandIn({"--duplicate"});
    EXPECT_EQ(expected(standInKeys().m_Fprk).modulus, m_pProxy->getTrustedKey(TrustedKeyProxy::FPRK).modulus);
    // The second copy may be handled after getTrustedKey has returned, so the test waits for the
    // record instead of looking once.
    EXPECT_TRUE(waitLogged(capture, 2, "no token found to check HMAC, abort"));
}

// Covers two ways of getting no usable answer: none is sent, or one is sent that the unit refuses.
// Either way the request has to last for the whole session time-out before it fails.
TEST_F(TrustedServicesStandInTest, WithoutAUsableAnswerTheRequestEndsAfterTheSessionTimeOut)
{
    const struct
    {
        const char* name;
        const char* unitLog; // what the unit logs at level 2, if anything
    } cases[] = {{"--no-answer", nullptr}, {"--corrupt-hmac", "[Error] HMAC of event is invalid, abort"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a new clock and a new capture, so neither the time nor the records of the
        // first case count in the second.
        orv::common::time::FakeClock clock;
        const uint64_t start = clock.nowMillis();
        LogCapture capture;
        startStandIn({c.name});
        std::string error;
        std::atomic<bool> finished(false);
        std::thread caller(
            [&]
            {
                error = errorOf(*m_pProxy, TrustedKeyProxy::FPRK);
                finished = true;
            });
        expectLine("karvex-trustedsvc received FPRK_REQUEST copy 1");
        // Makes sure the altered answer has been refused before the clock moves; otherwise the
        // session could time out before the answer was looked at.
        if (c.unitLog != nullptr)
        {
            EXPECT_TRUE(waitLogged(capture, 2, c.unitLog));
        }
        // Takes larger steps than the other tests use, since the whole time-out has to go by.
        driveFakeTime(clock, SENDER, 1000, [&] { return finished.load(); });
        caller.join();
        EXPECT_EQ("no valid key found", error);
        // The lower bound shows that the request ended by the time-out and not earlier, at the
        // refused answer.
        EXPECT_GE(clock.nowMillis() - start, SecureCommunicationProxyIMX6::DEFAULT_SESSION_TIMEOUT);
        m_pProxy.reset();
        m_pStandIn.reset();
    }
}
