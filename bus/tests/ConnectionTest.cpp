/*
 * Checks how a connection URL is judged and which transport or error it leads to. A Listener
 * supplies a real loopback port, failureOf turns the outcome into a string made of exception type
 * and message, and the tables compare that string. Each URL is tried twice, once by connecting and
 * once through checkUrl alone, and both must give the same answer.
 */
#include "bus/client/Connection.h"

#include "bus/client/IReceiveCallback.h"
#include "platform/common/errors/ConnectException.h"
#include "platform/common/errors/SystemException.h"
#include "platform/common/logging/Logger.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using orv::common::errors::ConnectException;
using orv::common::errors::SystemException;
using orv::communication::client::Connection;
using orv::communication::client::IReceiveCallback;

namespace
{
class NoCallback : public IReceiveCallback
{
public:
    void receive(const char*, uint32_t) override {}
    void disconnected() override {}
};

// A listening loopback socket on an ephemeral port.
struct Listener
{
    Listener()
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port zero lets the system choose a free port, which getsockname then reports.
        EXPECT_EQ(0, ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        // Nothing accepts: the backlog holds every connect of a test.
        EXPECT_EQ(0, ::listen(m_Fd, 16));
        socklen_t length = sizeof address;
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_Fd); }
    int m_Fd;
    uint16_t m_Port;
};

// What connecting to the URL gives, or with check only what checking its form gives.
std::string failureOf(const char* pUrl, bool check = false)
{
    NoCallback callback;
    orv::common::logging::Logger logger("orv.communication.comclient");
    try
    {
        if (check)
        {
            Connection::checkUrl(pUrl);
        }
        else
        {
            // The connection itself is not needed: getting past this call without an exception
            // counts as connected.
            Connection::create(&callback, &logger, pUrl);
        }
    }
    catch (const ConnectException& e)
    {
        // The type is put before the message so that one comparison covers both.
        return std::string("ConnectException ") + e.what();
    }
    catch (const SystemException& e)
    {
        return std::string("SystemException ") + e.what();
    }
    return "connected";
}
} // namespace

TEST(ConnectionTest, UrlsChooseTheTransport)
{
    Listener listener;
    const std::string port = std::to_string(listener.m_Port);
    // In 16 bits this number would wrap round to the listener's own port, so a missing range check
    // would show up as "connected" instead of an error.
    const std::string beyond = std::to_string(listener.m_Port + 65536);
    struct Case
    {
        std::string m_Url;
        std::string m_Result;
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:" + port, "connected"},
        {"127.0.0.1:" + port, "connected"},
        {"127.0.0.1:" + beyond, "SystemException Invalid port: " + beyond},
        {"127.0.0.1:" + port + "x", "SystemException Invalid port: " + port + "x"},
        {"tcp://127.0.0.1:", "SystemException Invalid port: "},
        {"udp://h:1", "ConnectException Invalid protocol: udp://h:1"},
        {"qnx://x", "ConnectException Neither local nor global QNX protocol"},
        {"tcp://localhost:" + port, "SystemException Invalid host address: localhost"},
        {"bus.example:1", "SystemException Invalid host address: bus.example"},
        {"256.0.0.1", "SystemException Invalid host address: 256.0.0.1"},
        {"127.0.0.1.1:" + port, "SystemException Invalid host address: 127.0.0.1.1"},
        {":" + port, "SystemException Invalid host address: "},
        // Every numeric form of an IPv4 address names its host: parts left out, one number,
        // hexadecimal and octal parts.
        {"127.1:" + port, "connected"},
        {"2130706433:" + port, "connected"},
        {"tcp://0x7f.0.0.1:" + port, "connected"},
        {"0177.0.0.1:" + port, "connected"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Url);
        EXPECT_EQ(c.m_Result, failureOf(c.m_Url.c_str()));
        // The form alone is judged the same, without connecting.
        EXPECT_EQ(c.m_Result, failureOf(c.m_Url.c_str(), true));
    }
}

TEST(ConnectionTest, RefusedConnectNamesTheError)
{
    int port;
    {
        // Leaving the block closes the socket, which gives a port number that was valid a moment
        // ago and now has no listener, so the connect is refused at once.
        Listener closed; // the port is free again once it is gone
        port = closed.m_Port;
    }
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ("SystemException connect failed: Connection refused", failureOf(url.c_str()));
}
