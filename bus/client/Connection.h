#ifndef ORV_COMMUNICATION_CLIENT_CONNECTION_H
#define ORV_COMMUNICATION_CLIENT_CONNECTION_H

#include <cstdint>
#include <memory>

namespace orv::common::logging
{
class Logger;
}

namespace orv::communication
{
struct Buffer;
}

namespace orv::communication::client
{

class IReceiveCallback;

/**
 * A link to the event-bus manager that moves opaque frames, each the byte form of one
 * event. Received frames go to the callback on the connection's own receive thread.
 */
class Connection
{
public:
    Connection(IReceiveCallback* pCallback, const orv::common::logging::Logger* pLogger);
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Hands one payload to the manager: true when sent (QNX) or queued for sending (TCP).
    virtual bool send(const void* pData, uint32_t size) = 0;
    /// The same for a payload already in a Buffer (its size field's worth of bytes).
    virtual bool send(Buffer* pBuffer) = 0;
    /// Waits until every payload handed over has left, at most timeoutMs; false when some
    /// are left. A transport that sends at once has nothing to wait for.
    virtual bool drain(uint32_t timeoutMs)
    {
        (void)timeoutMs;
        return true;
    }

    /**
     * The transport for a URL: null or "LOCAL" is the local manager over QNX;
     * "qnx://local/NAME" and "qnx://global/NAME" a QNX name; "tcp://HOST[:PORT]" and a
     * plain "HOST[:PORT]" TCP. Throws ConnectException or SystemException.
     */
    static std::unique_ptr<Connection> create(IReceiveCallback* pCallback,
                                              const orv::common::logging::Logger* pLogger, const char* pUrl);
    /// Throws what create throws for a URL of a form it does not take, without connecting: a
    /// program can tell a wrong URL from a manager that does not answer.
    static void checkUrl(const char* pUrl);

protected:
    const orv::common::logging::Logger* const m_pLogger;
    IReceiveCallback* const m_pCallback;
};

} // namespace orv::communication::client

#endif
