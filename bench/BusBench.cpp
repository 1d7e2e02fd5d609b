// Round trips of small events between two processes through the stand-in bus manager,
// and the same over a bare Unix socket pair as the reference (bench/run.sh bus).
//
//   karvex_bus_bench echo URL               echoes every PING event as a PONG event
//   karvex_bus_bench drive URL SECONDS      measures against a running echo client
//   karvex_bus_bench unix SECONDS           the reference: ping-pong over a socket pair
//
// drive and unix print "latency_us X" (mean round trip, one event in flight) and
// "throughput_eps Y" (events answered per second with WINDOW events in flight).
#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orv::communication;
using SmallEvent = event::OrvTemplateEvent2<int, int>; // 12 bytes on the wire
using Clock = std::chrono::steady_clock;

namespace
{
const uint32_t PING = 0x08400001;
const uint32_t PONG = 0x08400002;
const int WINDOW = 32;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Receives one id; counts what arrived and, as the echo, sends each event back.
class Endpoint : public IComReceive, public IEventSerializer
{
public:
    Endpoint(CommunicationClient& client, OrvEventSerializer& serializer, uint32_t own, bool echo)
        : m_Client(client), m_Serializer(serializer), m_Own(own), m_Echo(echo)
    {
        m_Serializer.registerDeserializer(this, std::vector<uint32_t>{own});
        m_Client.subscribe(this, std::vector<uint32_t>{own});
    }
    ~Endpoint() override
    {
        m_Client.unsubscribe(this);
        m_Serializer.unregisterDeserializer(this);
    }
    event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        event::OrvEventPtr event(new SmallEvent(static_cast<uint32_t>(buffer.getInt())));
        buffer >> *event;
        return event;
    }
    void receiveEvent(event::OrvEventPtr& event) override
    {
        if (m_Echo)
        {
            const SmallEvent& ping = static_cast<SmallEvent&>(*event);
            event::OrvEventPtr pong(new SmallEvent(PONG, ping.getData1(), ping.getData2()));
            m_Client.send(pong);
            return;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Received;
        m_Changed.notify_all();
    }
    // Waits until count events arrived in all; false after 10 s.
    bool waitFor(long count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Received >= count; });
    }
    long received()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Received;
    }

private:
    CommunicationClient& m_Client;
    OrvEventSerializer& m_Serializer;
    const uint32_t m_Own;
    const bool m_Echo;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    long m_Received = 0;
};

bool send(CommunicationClient& client, uint32_t id, int value)
{
    event::OrvEventPtr event(new SmallEvent(id, value, 0));
    return client.send(event);
}

int echo(const char* pUrl)
{
    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect("ECHO", pUrl, false);
    Endpoint endpoint(client, serializer, PING, true);
    {
        // Its own PONG coming back shows the manager has the subscription.
        Endpoint self(client, serializer, PONG, false);
        send(client, PING, 0);
        if (!self.waitFor(1))
        {
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    int signal;
    sigwait(&stop, &signal);
    return 0;
}

int drive(const char* pUrl, double seconds)
{
    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect("DRIVER", pUrl, false);
    Endpoint endpoint(client, serializer, PONG, false);
    long sent = 0;
    Clock::time_point start = Clock::now();
    while (secondsSince(start) < seconds / 2)
    {
        send(client, PING, static_cast<int>(sent));
        if (!endpoint.waitFor(++sent))
        {
            return 1;
        }
    }
    const double latency = secondsSince(start) / static_cast<double>(sent);
    const long before = endpoint.received();
    start = Clock::now();
    long window = 0;
    while (secondsSince(start) < seconds / 2)
    {
        send(client, PING, static_cast<int>(++window));
        if (!endpoint.waitFor(before + window - WINDOW))
        {
            return 1;
        }
    }
    if (!endpoint.waitFor(before + window))
    {
        return 1;
    }
    std::printf("latency_us %.1f\nthroughput_eps %.0f\n", latency * 1e6,
                static_cast<double>(window) / secondsSince(start));
    return 0;
}

bool exchange(int fd, char* pMessage, size_t size, bool write)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n =
            write ? ::write(fd, pMessage + done, size - done) : ::read(fd, pMessage + done, size - done);
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The same messages as the bus carries (length word and 12-byte event) over a socket pair.
int unixReference(double seconds)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
    {
        return 1;
    }
    char message[16] = {12};
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(fds[0]);
        while (exchange(fds[1], message, sizeof message, false) &&
               exchange(fds[1], message, sizeof message, true))
        {
        }
        _exit(0);
    }
    ::close(fds[1]);
    long rounds = 0;
    Clock::time_point start = Clock::now();
    while (secondsSince(start) < seconds / 2)
    {
        exchange(fds[0], message, sizeof message, true);
        exchange(fds[0], message, sizeof message, false);
        ++rounds;
    }
    const double latency = secondsSince(start) / static_cast<double>(rounds);
    long answered = 0;
    for (int i = 0; i < WINDOW; ++i)
    {
        exchange(fds[0], message, sizeof message, true);
    }
    start = Clock::now();
    while (secondsSince(start) < seconds / 2)
    {
        exchange(fds[0], message, sizeof message, false);
        exchange(fds[0], message, sizeof message, true);
        ++answered;
    }
    const double elapsed = secondsSince(start);
    ::close(fds[0]);
    int status;
    ::waitpid(child, &status, 0);
    std::printf("latency_us %.1f\nthroughput_eps %.0f\n", latency * 1e6,
                static_cast<double>(answered) / elapsed);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    try
    {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "echo" && argc == 3)
        {
            sigset_t stop;
            sigemptyset(&stop);
            sigaddset(&stop, SIGTERM);
            sigaddset(&stop, SIGINT);
            pthread_sigmask(SIG_BLOCK, &stop, nullptr);
            return echo(argv[2]);
        }
        if (mode == "drive" && argc == 4)
        {
            return drive(argv[2], std::atof(argv[3]));
        }
        if (mode == "unix" && argc == 3)
        {
            return unixReference(std::atof(argv[2]));
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "karvex_bus_bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: karvex_bus_bench echo URL | drive URL SECONDS | unix SECONDS\n");
    return 2;
}
