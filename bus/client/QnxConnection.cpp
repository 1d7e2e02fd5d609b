/*
 * Exchanges frames with the manager through QNX messages. The constructor opens the name,
 * announces the client and starts a thread that keeps asking for the next frame; each reply is
 * either a frame for the callback, a request for a larger buffer, or an error. Sending runs on the
 * caller's thread and shares just the connection id with that loop, so after the start the receive
 * buffer and its capacity belong to the receive thread until it is joined.
 */
#include "bus/client/QnxConnection.h"

#include "bus/Buffer.h"
#include "bus/client/BusWire.h"
#include "bus/client/IReceiveCallback.h"
#include "platform/common/errors/AssertFatal.h"
#include "platform/common/errors/ConnectException.h"
#include "platform/common/logging/Logger.h"
#include "platform/qnx/MessageConnection.h"
#include "platform/qnx/Neutrino.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orv::communication::client
{

using orv::common::errors::ConnectException;

namespace
{
// The data area is whole four-byte words, so the length word of a reply is aligned.
char* allocateReceiveBuffer(uint32_t capacity)
{
    // Rounds up to a multiple of four: 5 becomes 8, and 32768 stays as it is.
    const size_t area = (static_cast<size_t>(capacity) + 3u) & ~static_cast<size_t>(3u);
    void* ret = std::malloc(area);
    ORV_ASSERT(ret != 0);
    return static_cast<char*>(ret);
}
} // namespace

QnxConnection::QnxConnection(IReceiveCallback* pCallback, const orv::common::logging::Logger* pLogger,
                             const std::string& name, bool global)
    : Connection(pCallback, pLogger), Thread("orv.communication.comclient.qnx"), m_ConnectionId(-1),
      m_Running(false), m_pBuffer(nullptr), m_Capacity(BusWire::INITIAL_RECEIVE_CAPACITY)
{
    m_ConnectionId = orv::qnx::name_open(name.c_str(), global ? orv::qnx::NAME_FLAG_ATTACH_GLOBAL : 0);
    if (m_ConnectionId == -1)
    {
        throw ConnectException("Could not connect to QNX ComMgr");
    }
    const QnxRequestHeader init{QnxRequest::INIT, 0, 0};
    if (orv::qnx::MsgSend(m_ConnectionId, &init, sizeof init, nullptr, 0) == -1)
    {
        // The destructor does not run when a constructor throws, so the name has to be closed
        // here.
        orv::qnx::name_close(m_ConnectionId);
        throw ConnectException("InitReq failed");
    }
    m_pLink = orv::qnx::getConnection(m_ConnectionId);
    m_pBuffer = allocateReceiveBuffer(m_Capacity);
    // Set before the start, or the new thread could find it false and leave its loop at once. The
    // link and the buffer must be ready by then as well.
    m_Running = true;
    start();
}

QnxConnection::~QnxConnection()
{
    // Cleared before closing, so that run can tell the failure caused by shutdown from a real one
    // and does not log it.
    m_Running = false;
    // Closing makes the pending receive request fail, which ends the receive thread.
    orv::qnx::name_close(m_ConnectionId);
    // The thread may still be writing to the buffer, so it is freed only after the join.
    join();
    std::free(m_pBuffer);
}

bool QnxConnection::send(const void* pData, uint32_t size)
{
    const QnxRequestHeader header{QnxRequest::SEND, 0, size};
    // Header and payload travel as one message from two places, which avoids joining them in a
    // temporary buffer.
    orv::qnx::iov_t parts[2];
    orv::qnx::SETIOV(&parts[0], &header, sizeof header);
    orv::qnx::SETIOV(&parts[1], pData, size);
    return orv::qnx::MsgSendv(m_ConnectionId, parts, 2, nullptr, 0) == 0;
}

bool QnxConnection::send(Buffer* pBuffer)
{
    return send(pBuffer->getData(), pBuffer->m_Size);
}

void QnxConnection::run()
{
    while (m_Running)
    {
        uint32_t received = 0;
        const long status = requestFrame(received);
        if (status == 0)
        {
            deliver(received);
        }
        else if (status > 0)
        {
            // Nothing was delivered in this case, so the loop simply asks again with the larger
            // capacity.
            if (!resize(status))
            {
                return;
            }
        }
        else if (status != -EINTR)
        {
            if (m_Running)
            {
                (*m_pLogger) << 4 << "QnxConnection::run(): MsgSend failed " << status;
            }
            return;
        }
    }
}

// Returns 0 for a frame, the positive capacity the manager needs, or a negative error number;
// received is the count of bytes copied into the buffer.
long QnxConnection::requestFrame(uint32_t& received)
{
    // The message calls would hide how many reply bytes arrived; the connection's own call
    // tells it, so a length word that claims more is caught.
    if (!m_pLink)
    {
        return -EBADF;
    }
    // One copy serves the header, the call and the limit on copying, so the three cannot disagree.
    const uint32_t capacity = m_Capacity;
    const QnxRequestHeader header{QnxRequest::RECEIVE, 0, capacity};
    orv::qnx::iov_t part;
    orv::qnx::SETIOV(&part, &header, sizeof header);
    long status = 0;
    char* const pBuffer = m_pBuffer;
    const int failed = m_pLink->call(&part, 1, capacity,
                                     [&](const orv::qnx::MessageConnection::Reply& reply)
                                     {
                                         if (reply.m_Error != 0)
                                         {
                                             status = -static_cast<long>(reply.m_Error);
                                             return;
                                         }
                                         status = reply.m_Status;
                                         // Cutting the size to the capacity keeps the copy below
                                         // inside the buffer.
                                         received = reply.m_Size < capacity ? reply.m_Size : capacity;
                                         std::memcpy(pBuffer, reply.m_pData, received);
                                     });
    // A failure of the call itself takes precedence over the status from the reply.
    return failed != 0 ? -static_cast<long>(failed) : status;
}

void QnxConnection::deliver(uint32_t received)
{
    // Replies come from another process: the length word must fit what arrived.
    if (received < QNX_LENGTH_WORD)
    {
        (*m_pLogger) << 4 << "QnxConnection: reply of " << received << " bytes without a length word dropped";
        return;
    }
    uint32_t length;
    std::memcpy(&length, m_pBuffer, sizeof length);
    // The subtraction cannot wrap, because the length word was checked above. With 12 bytes
    // received a length of 8 passes and 9 is dropped.
    if (length > received - QNX_LENGTH_WORD)
    {
        (*m_pLogger) << 4 << "QnxConnection: frame length " << length << " exceeds the "
                     << received - QNX_LENGTH_WORD << " bytes received; dropped";
        return;
    }
    // The payload is passed in place and is overwritten by a later reply, so the callback must
    // copy what it wants to keep.
    m_pCallback->receive(m_pBuffer + QNX_LENGTH_WORD, length);
}

bool QnxConnection::resize(long needed)
{
    // The caller passes only positive values, so the cast keeps the number. The limit is 16777220
    // bytes, and exceeding it ends the receive thread.
    if (static_cast<unsigned long>(needed) > BusWire::MAX_QNX_REPLY)
    {
        (*m_pLogger) << 4 << "QnxConnection::run(): the manager asks for " << needed
                     << " bytes, more than the limit of " << BusWire::MAX_QNX_REPLY << "; receiving stops";
        return false;
    }
    // The old content is not needed, so it is freed first and the two buffers never exist
    // together.
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    // The exact number is kept, not the rounded one: for 40001 the manager is told 40001 while
    // 40004 bytes are allocated.
    m_Capacity = static_cast<uint32_t>(needed);
    m_pBuffer = allocateReceiveBuffer(m_Capacity);
    return true;
}

} // namespace orv::communication::client
