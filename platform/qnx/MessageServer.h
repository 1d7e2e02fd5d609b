#ifndef ORV_QNX_MESSAGESERVER_H
#define ORV_QNX_MESSAGESERVER_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orv::qnx
{

/// One message taken by MessageServer::receive.
struct ReceivedMessage
{
    /// What MessageServer::reply needs; 0 for a message that expects no reply.
    uint64_t m_ReplyId = 0;
    std::vector<uint8_t> m_Data;
    /// The most reply bytes the sender can take (a longer reply is cut, its size told).
    uint32_t m_ReplyCapacity = 0;
    pid_t m_SenderPid = 0;

    bool expectsReply() const { return m_ReplyId != 0; }
};

/**
 * The server end of a named message channel: a stand-in peer's receive, hold and reply.
 *
 *     MessageServer server("orv.persmaster.tx");
 *     ReceivedMessage message;
 *     while (server.receive(message))
 *         if (message.expectsReply()) server.reply(message.m_ReplyId, 0, bytes, size);
 *
 * A message may be answered later, from any thread and in any order (a held receive);
 * reply after the sender has gone returns false. receive is for one thread at a time.
 *
 * No client can stall the server: replies are sent without blocking, and what a client's
 * socket does not take waits in a queue of its own, written as the client reads. A client
 * with more than MAX_QUEUED_BYTES waiting is dropped (its calls fail). Clients with
 * messages waiting are served in turn, one message each, so a flooding client delays the
 * others by one message at most.
 */
class MessageServer
{
public:
    /// Reply bytes that may wait for one client that does not read (each packet counts
    /// PACKET_COST more), room for a few of the largest messages.
    static constexpr size_t MAX_QUEUED_BYTES = 64u * 1024u * 1024u;
    static constexpr size_t PACKET_COST = 256;

    /// Binds the name in the channel directory (creating it). A socket left by an ended
    /// server is replaced; a name that is being served throws std::system_error (EADDRINUSE).
    explicit MessageServer(const std::string& name);
    /// Closes every connection (their pending requests fail) and removes the name.
    ~MessageServer();
    MessageServer(const MessageServer&) = delete;
    MessageServer& operator=(const MessageServer&) = delete;

    /// The next message of any client. timeoutMs < 0 waits without limit. False on
    /// time-out or after shutdown.
    bool receive(ReceivedMessage& message, int timeoutMs = -1);
    /// Answers a held message with a status and bytes (cut to its reply capacity). False
    /// when the sender is gone or has been dropped; a reply over wire::MAX_MESSAGE bytes
    /// fails the sender's call with EMSGSIZE instead (and gives false).
    bool reply(uint64_t replyId, int32_t status, const void* pData = nullptr, size_t size = 0);
    /// Fails a held message: the sender's call fails with the error number.
    bool replyError(uint64_t replyId, int error);
    /// Ends receive (now and later) from any thread.
    void shutdown();

    const std::string& getPath() const { return m_Path; }
    const std::string& getName() const { return m_Name; }
    /// Connected clients; a test helper.
    size_t getConnectionCount() const;

private:
    struct Client;

    bool acceptClient();
    // Reads packets of the client until one message is whole (then delivered), the socket is
    // empty or a turn's share was read; false when the client has gone or broke the rules.
    bool readFrom(Client& client, ReceivedMessage& message, bool& delivered);
    void dropClient(const std::shared_ptr<Client>& pClient);
    bool send(uint64_t replyId, uint32_t kind, uint32_t value, const void* pData, size_t size);
    // Polls every socket once and lines up the readable clients; false on time-out.
    bool pollOnce(int waitMs);
    void wake();

    const std::string m_Name;
    std::string m_Path;
    int m_ListenFd = -1;
    int m_WakePipe[2] = {-1, -1};
    std::deque<std::shared_ptr<Client>> m_Ready; // receive's thread only: clients to serve this turn
    std::vector<uint8_t> m_Packet;               // receive's thread only: one packet as read
    mutable std::mutex m_Mutex;
    std::map<int, std::shared_ptr<Client>> m_Clients; // by descriptor; guarded by m_Mutex
    // Held requests: reply id -> (client, its request id); guarded by m_Mutex.
    struct Held
    {
        std::weak_ptr<Client> m_pClient;
        uint32_t m_RequestId;
        uint32_t m_Capacity;
    };
    std::map<uint64_t, Held> m_Held;
    uint64_t m_NextReplyId = 1; // guarded by m_Mutex
    bool m_Shutdown = false;    // guarded by m_Mutex
};

} // namespace orv::qnx

#endif
