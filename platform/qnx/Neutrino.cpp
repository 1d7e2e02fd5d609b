/*
 * Maps integer connection ids to MessageConnection objects and turns the blocking message calls
 * into one call on such an object. The ids live in a process-wide table behind a mutex: name_open
 * adds an entry, name_close removes it, and a send looks it up first. The four send functions all
 * end in sendv, which yields a status or an error number; the _r pair returns that error negated,
 * the other pair puts it in errno. The table's mutex is not held while a message is under way.
 */
#include "platform/qnx/Neutrino.h"

#include "platform/qnx/MessageConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace orv::qnx
{

namespace
{
struct Registry
{
    std::mutex m_Mutex;
    std::map<int, std::shared_ptr<MessageConnection>> m_Connections; // guarded by m_Mutex
    int m_NextId = 1;                                                // guarded by m_Mutex
};

Registry& registry()
{
    // Never destroyed: connections may still be closed during exit.
    static Registry* s_pRegistry = new Registry();
    return *s_pRegistry;
}

size_t total(const iov_t* pParts, size_t count)
{
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i)
    {
        bytes += pParts[i].iov_len;
    }
    return bytes;
}
} // namespace

int name_open(const char* name, int)
{
    if (name == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    std::shared_ptr<MessageConnection> pConnection = MessageConnection::open(name);
    if (!pConnection)
    {
        return -1;
    }
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.m_Mutex);
    int coid;
    // emplace leaves an existing entry in place, so the id has to be free before the insert.
    do
    {
        coid = all.m_NextId++;
        if (all.m_NextId <= 0)
        {
            all.m_NextId = 1;
        }
    } while (all.m_Connections.count(coid) != 0);
    all.m_Connections.emplace(coid, std::move(pConnection));
    return coid;
}

int name_close(int coid)
{
    std::shared_ptr<MessageConnection> pConnection;
    {
        Registry& all = registry();
        std::lock_guard<std::mutex> lock(all.m_Mutex);
        auto found = all.m_Connections.find(coid);
        if (found == all.m_Connections.end())
        {
            errno = EBADF;
            return -1;
        }
        // Taken out under the lock but closed after it: other threads can go on looking up ids
        // while close runs, and a second name_close of the same id already finds nothing.
        pConnection = std::move(found->second);
        all.m_Connections.erase(found);
    }
    pConnection->close();
    return 0;
}

std::shared_ptr<MessageConnection> getConnection(int coid)
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.m_Mutex);
    auto found = all.m_Connections.find(coid);
    // The caller gets a shared owner of its own, so a name_close in another thread can't destroy
    // the connection while it is in use.
    return found == all.m_Connections.end() ? nullptr : found->second;
}

namespace
{
// The status of the reply, or false with the error number.
bool sendv(int coid, const iov_t* pSendParts, size_t sendParts, const iov_t* pReplyParts, size_t replyParts,
           long& status, int& error)
{
    std::shared_ptr<MessageConnection> pConnection = getConnection(coid);
    if (!pConnection)
    {
        error = EBADF;
        return false;
    }
    const size_t capacity = total(pReplyParts, replyParts);
    auto handler = [&status, &error, pReplyParts, replyParts](const MessageConnection::Reply& reply)
    {
        if (reply.m_Error == 0)
        {
            // Scatter the reply over the caller's parts, as far as they go.
            size_t offset = 0;
            // With an 8-byte reply and parts of 3 and 5 bytes, the first chunk is min(3, 8) = 3
            // and the second min(5, 5) = 5. A shorter reply leaves the rest of the buffers as they
            // were.
            for (size_t i = 0; i < replyParts && offset < reply.m_Size; ++i)
            {
                const size_t chunk = std::min(pReplyParts[i].iov_len, reply.m_Size - offset);
                std::memcpy(pReplyParts[i].iov_base, reply.m_pData + offset, chunk);
                offset += chunk;
            }
        }
        error = reply.m_Error;
        status = reply.m_Status;
    };
    // The wire header carries the capacity in 32 bits. A plain cast would wrap, turning 4 GiB + 10
    // bytes into 10.
    const uint32_t capped = capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
    const int failed = pConnection->call(pSendParts, sendParts, capped, handler);
    if (failed != 0)
    {
        error = failed;
        return false;
    }
    // A call that went through can still bring an error number from the server, which the handler
    // stored.
    return error == 0;
}
} // namespace

long MsgSendv_r(int coid, const iov_t* pSendParts, size_t sendParts, const iov_t* pReplyParts,
                size_t replyParts)
{
    long status = 0;
    int error = 0;
    return sendv(coid, pSendParts, sendParts, pReplyParts, replyParts, status, error) ? status : -error;
}

long MsgSend_r(int coid, const void* pSend, size_t sendBytes, void* pReply, size_t replyBytes)
{
    iov_t send;
    iov_t reply;
    SETIOV(&send, pSend, sendBytes);
    SETIOV(&reply, pReply, replyBytes);
    return MsgSendv_r(coid, &send, 1, &reply, 1);
}

long MsgSendv(int coid, const iov_t* pSendParts, size_t sendParts, const iov_t* pReplyParts,
              size_t replyParts)
{
    long status = 0;
    int error = 0;
    if (!sendv(coid, pSendParts, sendParts, pReplyParts, replyParts, status, error))
    {
        // errno is set here on failure alone; a negative status from the server is returned like
        // any other.
        errno = error;
        return -1;
    }
    return status;
}

long MsgSend(int coid, const void* pSend, size_t sendBytes, void* pReply, size_t replyBytes)
{
    iov_t send;
    iov_t reply;
    SETIOV(&send, pSend, sendBytes);
    SETIOV(&reply, pReply, replyBytes);
    return MsgSendv(coid, &send, 1, &reply, 1);
}

} // namespace orv::qnx
