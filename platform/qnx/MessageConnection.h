#ifndef ORV_QNX_MESSAGECONNECTION_H
#define ORV_QNX_MESSAGECONNECTION_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/uio.h>
#include <thread>

namespace orv::qnx
{

namespace wire
{
struct Header;
}

/**
 * The client end of one connection to a named message channel. Any number of requests
 * may be in flight at once, from any threads; each reply finds its request by id, in
 * whatever order the server answers. A receive thread per connection reads the replies of
 * requests started with start(); a call() is read by its own thread.
 *
 *     auto pConnection = MessageConnection::open("orv.persmaster.tx");   // null: errno
 *     uint32_t id = pConnection->start(parts, 2, sizeof reply, [&](const Reply& r) { ... });
 *
 * The handler runs on the receive thread with the connection's lock held: it copies what
 * it needs and signals its waiter; it must not call back into the connection.
 */
class MessageConnection
{
public:
    /// Sockets of calling threads kept open while no call runs on them; beyond these, the
    /// socket whose call ended longest ago goes (its thread opens a new one when it calls).
    static constexpr size_t MAX_IDLE_LANES = 4;

    struct Reply
    {
        int m_Error;            ///< 0 when the server replied; else why not (ESRCH: it is gone)
        int32_t m_Status;       ///< the server's status (its error number when it failed the request)
        const uint8_t* m_pData; ///< the reply, cut to the capacity the request announced
        uint32_t m_Size;
        uint32_t m_TotalSize; ///< the size the server replied with
    };
    using ReplyHandler = std::function<void(const Reply&)>;

    /// Connects to the channel of the name; null with errno set when nobody serves it.
    static std::shared_ptr<MessageConnection> open(const std::string& name);
    ~MessageConnection();
    MessageConnection(const MessageConnection&) = delete;
    MessageConnection& operator=(const MessageConnection&) = delete;

    /**
     * Sends the parts as one request and returns its id (never 0). The handler is called
     * once: with the reply, or with an error when the connection ends first. 0 with errno
     * when the request could not be sent (the handler is then never called); EMSGSIZE for
     * more than wire::MAX_MESSAGE bytes. A long message travels in several packets.
     */
    uint32_t start(const struct iovec* pParts, size_t count, uint32_t replyCapacity, ReplyHandler handler);
    /**
     * Sends the parts as one request and waits for the reply, which the calling thread
     * reads itself from a socket of its own (opened on its first call): no other thread
     * stands between the caller and the server. The handler runs once, on the calling
     * thread, before this returns 0; otherwise the error number (ESRCH: the server is gone,
     * EBADF: the connection was closed, EMSGSIZE: too long) and the handler never runs.
     */
    int call(const struct iovec* pParts, size_t count, uint32_t replyCapacity, const ReplyHandler& handler);
    /// Sends the parts as a message that gets no reply.
    bool sendOneWay(const struct iovec* pParts, size_t count);
    /// Forgets a request: once this returns its handler does not run. False when it had
    /// already completed.
    bool cancel(uint32_t id);
    /// Ends the connection: pending requests complete with EBADF, later ones fail.
    void close();
    bool isOpen() const;
    /// Sockets of calling threads now open; a test helper.
    size_t getCallSocketCount() const;

private:
    struct Lane;

    MessageConnection(int fd, const std::string& path);
    void receiveLoop();
    bool closing() const;
    int callOn(Lane& lane, const struct iovec* pParts, size_t count, uint32_t replyCapacity,
               const ReplyHandler& handler);
    static Reply makeReply(const wire::Header& header, const uint8_t* pData, size_t carried,
                           uint32_t capacity);
    void failAllLocked(int error);

    const int m_Fd; // requests started asynchronously and one-way messages
    const std::string m_Path;
    mutable std::mutex m_Mutex;
    // The calling threads' own sockets, by thread; guarded by m_Mutex (a lane itself is
    // used by its thread only).
    std::map<std::thread::id, std::unique_ptr<Lane>> m_Lanes;
    uint64_t m_CallsEnded = 0; // guarded by m_Mutex; stamps a lane's last use
    struct Pending
    {
        ReplyHandler m_Handler;
        uint32_t m_Capacity;
    };
    std::map<uint32_t, Pending> m_Pending; // guarded by m_Mutex
    uint32_t m_NextId = 1;                 // guarded by m_Mutex
    int m_ClosedError = 0;                 // guarded by m_Mutex; non-zero once ended
    bool m_Closing = false;                // guarded by m_Mutex
    // Held while the packets of one message are sent, so messages of two threads never mix.
    std::mutex m_SendMutex;
    std::thread m_Receiver;
};

} // namespace orv::qnx

#endif
