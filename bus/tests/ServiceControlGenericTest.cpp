// Ending the process on a terminate request, in a child process of its own.
#include "bus/lifecycle/ServiceControlGeneric.h"

#include "bus/CommunicationClient.h"
#include "bus/client/TcpConnection.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/time/FakeClock.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using orv::communication::CommunicationClient;
using orv::communication::client::TcpConnection;
using orv::communication::event::OrvEventPtr;
using orv::communication::event::OrvTemplateEvent1;

namespace
{
constexpr uint32_t EVENT_ID = 0x070A0066;
constexpr int FRAMES = 64;

// Far more than a socket holds: most of it is still queued when the process is told to end,
// as the reader starts only once told so through the pipe. Time stands still in the child,
// so the end waits for the reader however slowly the machine lets it read.
[[noreturn]] void sendAndTerminate(int socket, int told)
{
    static orv::common::time::FakeClock clock;
    CommunicationClient* pClient = CommunicationClient::getInstance();
    static const orv::common::logging::Logger logger("test.terminate");
    pClient->connect("TERMINATE", std::make_unique<TcpConnection>(pClient, &logger, socket));
    for (int frame = 0; frame < FRAMES; ++frame)
    {
        OrvEventPtr event(new OrvTemplateEvent1<std::string>(EVENT_ID, std::string(65536, 'x')));
        pClient->send(event);
    }
    const char ready = 'r';
    if (::write(told, &ready, 1) != 1)
    {
        ::_exit(2);
    }
    orv::system::mcp::client::terminateProcess(0);
}

// Counts the length-prefixed frames until the peer is gone.
int countFrames(int socket)
{
    std::string stream;
    char chunk[65536];
    ssize_t count = 0;
    while ((count = ::read(socket, chunk, sizeof chunk)) > 0)
    {
        stream.append(chunk, static_cast<std::size_t>(count));
    }
    int frames = 0;
    for (std::size_t at = 0; stream.size() - at >= sizeof(uint32_t); ++frames)
    {
        uint32_t size = 0;
        std::memcpy(&size, stream.data() + at, sizeof size);
        if (stream.size() - at - sizeof size < size)
        {
            break;
        }
        at += sizeof size + size;
    }
    return frames;
}
} // namespace

TEST(ServiceControlGenericTest, FramesQueuedForTheBusLeaveBeforeTheProcessEnds)
{
    int sockets[2];
    int pipe[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
    ASSERT_EQ(0, ::pipe(pipe));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(sockets[0]);
        ::close(pipe[0]);
        sendAndTerminate(sockets[1], pipe[1]);
    }
    ::close(sockets[1]);
    ::close(pipe[1]);
    char ready = 0;
    ASSERT_EQ(1, ::read(pipe[0], &ready, 1));
    ::close(pipe[0]);
    // The client's name comes first.
    EXPECT_EQ(FRAMES + 1, countFrames(sockets[0]));
    ::close(sockets[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
