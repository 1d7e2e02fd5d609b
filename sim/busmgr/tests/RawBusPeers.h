#ifndef ORV_SIM_BUSMGR_TESTS_RAWBUSPEERS_H
#define ORV_SIM_BUSMGR_TESTS_RAWBUSPEERS_H

// Clients of the manager that speak its framing themselves, so a test can make them
// misbehave: read nothing, flood, send what the client library never would.

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace orv::qnx
{
class MessageConnection;
}

namespace orv::sim::busmgr::tests
{

using Bytes = std::vector<char>;

/// The frame of a subscription (administration event) to the ids.
Bytes subscribeFrame(const std::vector<uint32_t>& ids);
/// A frame of the id carrying value, padded to size bytes at least.
Bytes eventFrame(uint32_t id, int32_t value, size_t size = 8);
/// The value an eventFrame carries; -1 for a frame too short.
int32_t valueOf(const Bytes& frame);

/// A TCP client of the manager on the loopback port; every read waits up to 60 s.
class TcpPeer
{
public:
    explicit TcpPeer(uint16_t port);
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    /// Subscribes to the ids and returns once the manager has taken them (frames of other
    /// ids that came meanwhile are skipped); false after 60 s.
    bool subscribe(std::vector<uint32_t> ids);
    /// Writes the frame with its length word; false when the connection failed.
    bool send(const Bytes& frame);
    /// The next frame, the manager's pings skipped; false at end of stream or after 60 s.
    bool readFrame(Bytes& frame);
    int getSocket() const { return m_Fd; }

private:
    bool readExactly(char* pData, size_t size);

    int m_Fd;
};

/// A native-message client of the manager: init, send and receive requests as calls.
class QnxPeer
{
public:
    /// Opens the name and sends the init request; throws std::runtime_error.
    explicit QnxPeer(const std::string& name);
    ~QnxPeer();
    QnxPeer(const QnxPeer&) = delete;
    QnxPeer& operator=(const QnxPeer&) = delete;

    /// A request of the type with the value and payload: the status, or the negated error.
    long request(uint16_t type, uint32_t value, const Bytes& payload = Bytes());
    long init();
    long send(const Bytes& frame);

    struct Received
    {
        long m_Status = 0; ///< 0: m_Frame arrived; > 0: room needed; < 0: the negated error
        Bytes m_Frame;
    };
    /// Starts a receive request with room for capacity bytes; the manager holds it until a
    /// frame is queued.
    std::future<Received> startReceive(uint32_t capacity);
    /// One receive, waiting up to 60 s (then -ETIMEDOUT), the manager's pings skipped. A
    /// frame larger than capacity is fetched with a second request of the room asked for.
    Received receive(uint32_t capacity = 65536);

private:
    int m_Coid;
    std::shared_ptr<orv::qnx::MessageConnection> m_pConnection;
};

} // namespace orv::sim::busmgr::tests

#endif
