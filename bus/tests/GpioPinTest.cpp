/*
 * Checks GpioPin::read against an ObjectServer registered as "test.gpio" in a channel directory of
 * the test's own. The server's handler notes each request and picks the answer by the pin number,
 * so a test chooses success, a short answer or an error by the pin it reads.
 */
#include "bus/gpio/GpioPin.h"

#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/ObjectServer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using orv::common::ipc::ObjectServer;
using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogCapture;
using orv::velmora::gpio::GpioPin;

namespace
{

// Answers pin 1 with 0x01020304, pin 2 with two bytes only and fails pin 3.
class GpioPinTest : public ::testing::Test
{
protected:
    GpioPinTest()
        : m_Server("test.gpio",
                   [this](ObjectServer& server, ObjectServer::Request& request)
                   {
                       {
                           // Noted before the answer goes out, so the request is in the list once
                           // read() returns. The block ends the lock before the reply.
                           std::lock_guard<std::mutex> lock(m_Mutex);
                           m_Requests.push_back(request.m_Data);
                       }
                       RpcBuffer in;
                       in.init(static_cast<const void*>(request.m_Data.data()),
                               static_cast<uint32_t>(request.m_Data.size()));
                       in.getInt();
                       const int32_t pin = in.getInt();
                       if (pin == 3)
                       {
                           server.fail(request.m_ReplyId, EIO);
                           return;
                       }
                       const unsigned char shortAnswer[] = {1, 2};
                       RpcBuffer answer;
                       answer.storeInt(0x01020304);
                       if (pin == 2)
                       {
                           server.reply(request.m_ReplyId, shortAnswer, sizeof shortAnswer);
                       }
                       else
                       {
                           server.reply(request.m_ReplyId, answer);
                       }
                   }),
          m_pObject(orv::common::ipc::getNamedObject("test.gpio"))
    {
    }
    ~GpioPinTest() override { orv::common::ipc::unlinkObject(m_pObject); }

    // The order counts: the directory must exist before the server takes its name there, the mutex
    // and the list before the handler can run, and the server before the constructor looks up its
    // object.
    orv::qnx::testsupport::ScopedChannelDirectory m_Channels;
    std::mutex m_Mutex;
    std::vector<std::vector<uint8_t>> m_Requests;
    ObjectServer m_Server;
    orv::common::ipc::Object* m_pObject;
};

TEST_F(GpioPinTest, AReadSendsTheCommandAndThePinAndTakesTheFirstInt)
{
    ASSERT_NE(nullptr, m_pObject);
    EXPECT_EQ(0x01020304, GpioPin(m_pObject, 1).read());
    std::lock_guard<std::mutex> lock(m_Mutex);
    ASSERT_EQ(1u, m_Requests.size());
    // Command 0 and then pin 1, each as a four-byte int with the low byte first.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}), m_Requests[0]);
}

TEST_F(GpioPinTest, AFailedReadGivesZeroAndALogLine)
{
    LogCapture capture;
    // A result of 0 could also be a real value, so the log line is what tells a failure. Two bytes
    // are too few for an int; a null object is reported just like a server that fails the request.
    EXPECT_EQ(0, GpioPin(m_pObject, 2).read());
    EXPECT_TRUE(capture->contains("GpioPin::read(): answer of 2 bytes for pin 2"));
    EXPECT_EQ(0, GpioPin(m_pObject, 3).read());
    EXPECT_TRUE(capture->contains("GpioPin::read(): no answer from the GPIO server for pin 3"));
    EXPECT_EQ(0, GpioPin(nullptr, 4).read());
    EXPECT_TRUE(capture->contains("GpioPin::read(): no answer from the GPIO server for pin 4"));
}

} // namespace
