// Round trips of small events between two processes through the stand-in bus manager,
// and the same over a bare Unix socket pair as the reference (bench/run.sh bus).
//
//   karvex_bus_bench echo URL               echoes every PING event as a PONG event
//   karvex_bus_bench drive URL SECONDS      measures against a running echo client
//   karvex_bus_bench rawecho URL            the same without the bus client: the frames
//   karvex_bus_bench rawdrive URL SECONDS   written to the manager's sockets directly
//   karvex_bus_bench unix SECONDS           the reference: ping-pong over a socket pair
//   karvex_bus_bench handoff SECONDS        two threads of one process waking each other
//                                           through the semaphore the bus client's threads use
//   karvex_bus_bench cvhandoff SECONDS      the same through the condition-variable semaphore
//   karvex_bus_bench call SECONDS           native message calls to a server process that
//                                           answers at once
//
// drive, rawdrive and unix print "latency_us X" (median round trip, one event in flight),
// "mean_latency_us" and "throughput_eps Y" (events answered per second with WINDOW events
// in flight); handoff and call print the median of their round trips. The raw
// pair shows what the manager and the sockets cost; the difference to the bus clients is
// the clients' own share (their send, receive and queue threads).
#include "bus/AdminEvents.h"
#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/OrvEventSerializer.h"
#include "bus/client/BusWire.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/system/HandOffSemaphore.h"
#include "platform/common/system/Semaphore.h"
#include "platform/qnx/MessageServer.h"
#include "platform/qnx/Neutrino.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Times of single round trips. Their median is what the bus costs while the machine lets
// the threads run: on a shared machine the mean follows whoever else is building.
class RoundTrips
{
public:
    RoundTrips() { m_Micros.reserve(1 << 20); }
    void start() { m_Last = Clock::now(); }
    // One round trip ended now (and the next one began).
    void mark()
    {
        const Clock::time_point now = Clock::now();
        if (m_Micros.size() < m_Micros.capacity())
        {
            m_Micros.push_back(std::chrono::duration<double, std::micro>(now - m_Last).count());
        }
        m_Last = now;
    }
    double median()
    {
        if (m_Micros.empty())
        {
            return 0;
        }
        std::nth_element(m_Micros.begin(), m_Micros.begin() + m_Micros.size() / 2, m_Micros.end());
        return m_Micros[m_Micros.size() / 2];
    }

private:
    std::vector<double> m_Micros;
    Clock::time_point m_Last;
};

// Receives one id. As the echo it answers every PING with a PONG; as the driver it counts
// the PONGs and, while a phase runs, answers each with the next PING from the receiving
// thread, as the echo does and as each side of the socket-pair reference does.
class Endpoint : public IComReceive, public IEventSerializer
{
public:
    enum class Role
    {
        ECHO,
        DRIVER,
        COUNTER
    };

    Endpoint(CommunicationClient& client, OrvEventSerializer& serializer, uint32_t own, Role role)
        : m_Client(client), m_Serializer(serializer), m_Own(own), m_Role(role)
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
        if (m_Role == Role::ECHO)
        {
            const SmallEvent& ping = static_cast<SmallEvent&>(*event);
            event::OrvEventPtr pong(new SmallEvent(PONG, ping.getData1(), ping.getData2()));
            m_Client.send(pong);
            return;
        }
        if (m_Timing.load())
        {
            m_RoundTrips.mark();
        }
        const long received = m_Received.fetch_add(1) + 1;
        if (m_Role == Role::DRIVER && m_Answering.load())
        {
            event::OrvEventPtr ping(new SmallEvent(PING, static_cast<int>(received), 0));
            m_Client.send(ping);
        }
        if (received >= m_Awaited.load())
        {
            // Only the thread that waits for the end of a phase is woken, once.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Changed.notify_all();
        }
    }
    // Waits until count events arrived in all; false after 10 s.
    bool waitFor(long count)
    {
        m_Awaited = count;
        std::unique_lock<std::mutex> lock(m_Mutex);
        const bool arrived =
            m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Received.load() >= count; });
        m_Awaited = LONG_MAX;
        return arrived;
    }
    long received() const { return m_Received.load(); }
    // While answering, every PONG that arrives is answered with the next PING.
    void setAnswering(bool answering) { m_Answering = answering; }
    // While timing, the time between two PONGs is recorded (one event in flight: a round
    // trip); read the times only once no PONG comes any more.
    void setTiming(bool timing)
    {
        if (timing)
        {
            m_RoundTrips.start();
        }
        m_Timing = timing;
    }
    RoundTrips& roundTrips() { return m_RoundTrips; }

private:
    CommunicationClient& m_Client;
    OrvEventSerializer& m_Serializer;
    const uint32_t m_Own;
    const Role m_Role;
    std::mutex m_Mutex; // with m_Changed: the end of a phase
    std::condition_variable m_Changed;
    std::atomic<long> m_Received{0};
    std::atomic<long> m_Awaited{LONG_MAX};
    std::atomic<bool> m_Answering{false};
    std::atomic<bool> m_Timing{false};
    RoundTrips m_RoundTrips; // the receiving thread while timing, then the driver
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
    Endpoint endpoint(client, serializer, PING, Endpoint::Role::ECHO);
    {
        // Its own PONG coming back shows the manager has the subscription.
        Endpoint self(client, serializer, PONG, Endpoint::Role::COUNTER);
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

// One phase: inFlight PINGs sent at once, each PONG answered with the next PING for the
// given time, then the last ones collected. Events answered per second.
bool runPhase(CommunicationClient& client, Endpoint& endpoint, int inFlight, double seconds,
              double& perSecond)
{
    const long before = endpoint.received();
    endpoint.setAnswering(true);
    endpoint.setTiming(inFlight == 1);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < inFlight; ++i)
    {
        send(client, PING, i);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    endpoint.setAnswering(false);
    endpoint.setTiming(false);
    const long answered = endpoint.received() - before;
    const double elapsed = secondsSince(start);
    // What is still in flight comes back unanswered; the phase ends when nothing more comes.
    long seen;
    do
    {
        seen = endpoint.received();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (endpoint.received() != seen);
    perSecond = static_cast<double>(answered) / elapsed;
    return answered > 0;
}

int drive(const char* pUrl, double seconds)
{
    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect("DRIVER", pUrl, false);
    Endpoint endpoint(client, serializer, PONG, Endpoint::Role::DRIVER);
    double single = 0;
    double window = 0;
    if (!runPhase(client, endpoint, 1, seconds / 2, single) ||
        !runPhase(client, endpoint, WINDOW, seconds / 2, window))
    {
        return 1;
    }
    std::printf("latency_us %.1f\nmean_latency_us %.1f\nthroughput_eps %.0f\n",
                endpoint.roundTrips().median(), 1e6 / single, window);
    return 0;
}

// One end of the manager spoken to directly: frames over TCP, or the native init, send and
// receive requests.
class RawLink
{
public:
    explicit RawLink(const std::string& url)
    {
        const std::string tcp = "tcp://";
        if (url.compare(0, tcp.size(), tcp) == 0)
        {
            const std::string rest = url.substr(tcp.size());
            const size_t colon = rest.find(':');
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(std::atoi(rest.c_str() + colon + 1)));
            ::inet_aton(rest.substr(0, colon).c_str(), &address.sin_addr);
            m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            ::setsockopt(m_Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            {
                throw std::runtime_error("cannot connect to " + url);
            }
            return;
        }
        m_Coid = orv::qnx::name_open(orv::communication::client::BusWire::MANAGER_NAME, 0);
        if (m_Coid < 0 || request(orv::communication::client::QnxRequest::INIT, nullptr, 0) != 0)
        {
            throw std::runtime_error("cannot open the manager's name");
        }
    }

    void subscribe(const std::vector<unsigned int>& ids)
    {
        orv::common::ipc::RpcBuffer buffer;
        OrvEventSerializer().serialize(buffer, SubscriptionEvent(AdminEvent::SUBSCRIBE, "bench", ids));
        send(buffer.getData(), buffer.getSize());
    }

    void send(const char* pFrame, uint32_t size)
    {
        if (m_Coid >= 0)
        {
            if (request(orv::communication::client::QnxRequest::SEND, pFrame, size) != 0)
            {
                throw std::runtime_error("send refused");
            }
            return;
        }
        char bytes[64];
        std::memcpy(bytes, &size, 4);
        std::memcpy(bytes + 4, pFrame, size);
        if (::write(m_Fd, bytes, 4 + size) != static_cast<ssize_t>(4 + size))
        {
            throw std::runtime_error("write failed");
        }
    }

    // The next frame (small ones only); its id.
    uint32_t receive(char* pFrame, uint32_t capacity)
    {
        uint32_t length = 0;
        if (m_Coid >= 0)
        {
            const orv::communication::client::QnxRequestHeader header{
                orv::communication::client::QnxRequest::RECEIVE, 0, capacity + 4};
            char reply[68];
            if (orv::qnx::MsgSend(m_Coid, &header, sizeof header, reply, capacity + 4) != 0)
            {
                throw std::runtime_error("receive failed");
            }
            std::memcpy(&length, reply, 4);
            std::memcpy(pFrame, reply + 4, length);
        }
        else
        {
            readExactly(reinterpret_cast<char*>(&length), 4);
            if (length > capacity)
            {
                throw std::runtime_error("frame too large");
            }
            readExactly(pFrame, length);
        }
        uint32_t id;
        std::memcpy(&id, pFrame, 4);
        return id;
    }

private:
    long request(uint16_t type, const char* pData, uint32_t size)
    {
        const orv::communication::client::QnxRequestHeader header{type, 0, size};
        orv::qnx::iov_t parts[2];
        orv::qnx::SETIOV(&parts[0], &header, sizeof header);
        orv::qnx::SETIOV(&parts[1], pData, size);
        return orv::qnx::MsgSendv(m_Coid, parts, pData != nullptr ? 2 : 1, nullptr, 0);
    }

    void readExactly(char* pData, size_t size)
    {
        size_t done = 0;
        while (done < size)
        {
            const ssize_t n = ::read(m_Fd, pData + done, size - done);
            if (n <= 0)
            {
                throw std::runtime_error("the manager closed the connection");
            }
            done += static_cast<size_t>(n);
        }
    }

    int m_Fd = -1;
    int m_Coid = -1;
};

// The 12 bytes of a SmallEvent: id and two ints.
struct RawEvent
{
    uint32_t m_Id;
    int32_t m_Value;
    int32_t m_Other;
};

// Subscribes the ids and waits for a frame of the first sent to itself: then the manager
// has the subscription.
void rawSubscribe(RawLink& link, std::vector<unsigned int> ids, uint32_t check)
{
    ids.push_back(check);
    link.subscribe(ids);
    RawEvent event{check, 0, 0};
    link.send(reinterpret_cast<const char*>(&event), sizeof event);
    while (link.receive(reinterpret_cast<char*>(&event), sizeof event) != check)
    {
    }
}

int rawEcho(const char* pUrl)
{
    RawLink link(pUrl);
    rawSubscribe(link, {PING}, PING + 0x10);
    std::printf("ready\n");
    std::fflush(stdout);
    RawEvent event;
    for (;;)
    {
        if (link.receive(reinterpret_cast<char*>(&event), sizeof event) == PING)
        {
            event.m_Id = PONG;
            link.send(reinterpret_cast<const char*>(&event), sizeof event);
        }
    }
}

int rawDrive(const char* pUrl, double seconds)
{
    RawLink link(pUrl);
    rawSubscribe(link, {PONG}, PONG + 0x10);
    RawEvent event{PING, 0, 0};
    long sent = 0;
    RoundTrips roundTrips;
    Clock::time_point start = Clock::now();
    roundTrips.start();
    while (secondsSince(start) < seconds / 2)
    {
        event.m_Id = PING;
        link.send(reinterpret_cast<const char*>(&event), sizeof event);
        link.receive(reinterpret_cast<char*>(&event), sizeof event);
        roundTrips.mark();
        ++sent;
    }
    const double latency = secondsSince(start) / static_cast<double>(sent);
    for (int i = 0; i < WINDOW; ++i)
    {
        event.m_Id = PING;
        link.send(reinterpret_cast<const char*>(&event), sizeof event);
    }
    long answered = 0;
    start = Clock::now();
    while (secondsSince(start) < seconds / 2)
    {
        link.receive(reinterpret_cast<char*>(&event), sizeof event);
        event.m_Id = PING;
        link.send(reinterpret_cast<const char*>(&event), sizeof event);
        ++answered;
    }
    const double elapsed = secondsSince(start);
    for (int i = 0; i < WINDOW; ++i)
    {
        link.receive(reinterpret_cast<char*>(&event), sizeof event);
    }
    std::printf("latency_us %.1f\nmean_latency_us %.1f\nthroughput_eps %.0f\n", roundTrips.median(),
                latency * 1e6, static_cast<double>(answered) / elapsed);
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
    RoundTrips roundTrips;
    Clock::time_point start = Clock::now();
    roundTrips.start();
    while (secondsSince(start) < seconds / 2)
    {
        exchange(fds[0], message, sizeof message, true);
        exchange(fds[0], message, sizeof message, false);
        roundTrips.mark();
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
    std::printf("latency_us %.1f\nmean_latency_us %.1f\nthroughput_eps %.0f\n", roundTrips.median(),
                latency * 1e6, static_cast<double>(answered) / elapsed);
    return 0;
}
// One round trip is two wake-ups of a sleeping thread: what each hand-over between the bus
// client's threads costs, with the semaphore they use or with the condition-variable one.
template <class Wake> int handoff(double seconds)
{
    Wake ping;
    Wake pong;
    std::atomic<bool> running{true};
    std::thread other(
        [&]
        {
            for (;;)
            {
                ping.down();
                if (!running)
                {
                    return;
                }
                pong.up();
            }
        });
    RoundTrips roundTrips;
    const Clock::time_point start = Clock::now();
    roundTrips.start();
    while (secondsSince(start) < seconds)
    {
        ping.up();
        pong.down();
        roundTrips.mark();
    }
    running = false;
    ping.up();
    other.join();
    std::printf("latency_us %.1f\n", roundTrips.median());
    return 0;
}

// Native message calls of 12 bytes to a server process that answers each at once.
int calls(double seconds)
{
    const char* const name = "orv.bench.echo";
    int ready[2];
    if (::pipe(ready) != 0)
    {
        return 1;
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        orv::qnx::MessageServer server(name);
        (void)!::write(ready[1], "r", 1);
        orv::qnx::ReceivedMessage message;
        while (server.receive(message))
        {
            server.reply(message.m_ReplyId, 0, message.m_Data.data(), message.m_Data.size());
        }
        _exit(0);
    }
    char byte;
    if (::read(ready[0], &byte, 1) != 1)
    {
        return 1;
    }
    const int coid = orv::qnx::name_open(name, 0);
    char message[12] = {};
    char reply[12];
    RoundTrips roundTrips;
    const Clock::time_point start = Clock::now();
    roundTrips.start();
    while (secondsSince(start) < seconds)
    {
        if (orv::qnx::MsgSend(coid, message, sizeof message, reply, sizeof reply) != 0)
        {
            return 1;
        }
        roundTrips.mark();
    }
    orv::qnx::name_close(coid);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::printf("latency_us %.1f\n", roundTrips.median());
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
        if (mode == "rawecho" && argc == 3)
        {
            return rawEcho(argv[2]);
        }
        if (mode == "rawdrive" && argc == 4)
        {
            return rawDrive(argv[2], std::atof(argv[3]));
        }
        if (mode == "handoff" && argc == 3)
        {
            return handoff<orv::common::system::HandOffSemaphore>(std::atof(argv[2]));
        }
        if (mode == "cvhandoff" && argc == 3)
        {
            return handoff<orv::common::system::Semaphore>(std::atof(argv[2]));
        }
        if (mode == "call" && argc == 3)
        {
            orv::qnx::testsupport::ScopedChannelDirectory names;
            return calls(std::atof(argv[2]));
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
    std::fprintf(stderr, "usage: karvex_bus_bench echo|rawecho URL | drive|rawdrive URL SECONDS | "
                         "unix|handoff|cvhandoff|call SECONDS\n");
    return 2;
}
