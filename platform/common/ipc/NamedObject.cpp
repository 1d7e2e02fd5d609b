/*
 * Carries exchanges to a named peer over one MessageConnection and turns its replies into transfer
 * results. A blocking call keeps its outcome on its own stack and waits on a condition variable
 * for the connection's reply handler. An asynchronous send arms a PendingTransfer instead: the
 * reply handler copies the bytes, stores the outcome and notifies, and the arming thread later
 * completes the transfer in its wait. In both cases the reply handler must be unable to run any
 * more before the memory it uses goes away, which the connection's cancel provides.
 */
#include "platform/common/ipc/NamedObject.h"

#include "platform/common/ipc/PendingTransfer.h"
#include "platform/common/ipc/Transfer.h"
#include "platform/qnx/MessageConnection.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace orv::common::ipc
{

namespace
{
// The bytes of a transfer as the parts of a message.
size_t partsOf(const Transfer& transfer, struct iovec& part)
{
    // The part only points at the transfer's buffer, nothing is copied. A null buffer counts as
    // empty whatever m_Size says: null with size 12 gives 0 parts, a real buffer with size 12
    // gives 1.
    part.iov_base = transfer.m_pBuffer;
    part.iov_len = transfer.m_pBuffer != nullptr ? transfer.m_Size : 0;
    return part.iov_len > 0 ? 1 : 0;
}

uint32_t copyReply(const Transfer& reply, const qnx::MessageConnection::Reply& received)
{
    // Copies no more than the reply buffer holds: of 20 bytes received into a buffer of 16, 16 are
    // copied and returned. The caller reports the total size separately, so a cut reply can be
    // told from a whole one. For a count of 0 memcpy is skipped, as the pointers may then be null.
    const uint32_t count = received.m_Size < reply.m_Size ? received.m_Size : reply.m_Size;
    if (count > 0)
    {
        std::memcpy(reply.m_pBuffer, received.m_pData, count);
    }
    return count;
}

void markSent(Transfer& request)
{
    request.m_Status = Transfer::STATUS_SENT;
    request.m_Error = 0;
    // Uses the same null rule as partsOf, so the count matches the bytes handed over.
    request.m_ByteCount = request.m_pBuffer != nullptr ? request.m_Size : 0;
}

void markFailed(Transfer& transfer, int status, int error)
{
    transfer.m_Status = status;
    // m_Error holds 16 bits, hence the explicit narrowing of the errno value.
    transfer.m_Error = static_cast<uint16_t>(error);
    transfer.m_ByteCount = 0;
    transfer.m_TotalSize = 0;
}

// Completes an asynchronous reply: the channel stores the outcome, the arming thread takes it.
class ReplySource : public detail::TransferSource
{
public:
    // A weak reference, so that a transfer still pending does not keep the connection alive after
    // its NamedObject has gone.
    explicit ReplySource(std::weak_ptr<qnx::MessageConnection> pConnection)
        : m_pConnection(std::move(pConnection))
    {
    }
    void setRequest(uint32_t id) { m_Id = id; }
    // There is one reply per request and its outcome is stored before the notify, so a completion
    // can be delivered without a further check.
    Take take(detail::PendingTransfer&) override { return DELIVER; }
    void detach(detail::PendingTransfer&) override
    {
        // Runs on cancel and also after a delivered reply. If the connection has gone there is
        // nothing to cancel, and an id of 0 means that the request never started. Resetting the id
        // makes a second detach harmless.
        std::shared_ptr<qnx::MessageConnection> pConnection = m_pConnection.lock();
        if (pConnection && m_Id != 0)
        {
            pConnection->cancel(m_Id);
        }
        m_Id = 0;
    }

private:
    const std::weak_ptr<qnx::MessageConnection> m_pConnection;
    // Needs no lock: sendAsync sets it on the arming thread, and detach reads it on that same
    // thread.
    uint32_t m_Id = 0;
};
} // namespace

NamedObject* NamedObject::open(const std::string& name)
{
    std::shared_ptr<qnx::MessageConnection> pConnection = qnx::MessageConnection::open(name);
    return pConnection ? new NamedObject(name, std::move(pConnection)) : nullptr;
}

NamedObject::NamedObject(const std::string& name, std::shared_ptr<qnx::MessageConnection> pConnection)
    : Object(name), m_pConnection(std::move(pConnection))
{
}

NamedObject::~NamedObject()
{
    // Closed explicitly because the connection is shared and may have other holders at this
    // moment.
    m_pConnection->close();
}

bool NamedObject::call(Transfer& request, Transfer& reply, uint32_t ms)
{
    // Shared between this thread and the reply handler, which holds references to it and to the
    // reply transfer. Both live in the callers' frames, so this method must not return before
    // cancel has ruled out a later run of the handler.
    struct Outcome
    {
        std::mutex m_Mutex;
        std::condition_variable m_Done;
        bool m_Finished = false; // guarded by m_Mutex
        int m_Error = 0;
        int32_t m_Status = 0;
        uint32_t m_Count = 0;
        uint32_t m_Total = 0;
    } outcome;
    struct iovec part;
    const size_t parts = partsOf(request, part);
    // Taken before the request starts, so the time spent on sending counts against ms.
    const time::Clock::Deadline deadline = time::Clock::deadlineAfter(ms);
    const uint32_t id = m_pConnection->start(&part, parts, reply.m_Size,
                                             [&outcome, &reply](const qnx::MessageConnection::Reply& received)
                                             {
                                                 std::lock_guard<std::mutex> lock(outcome.m_Mutex);
                                                 outcome.m_Error = received.m_Error;
                                                 if (received.m_Error == 0)
                                                 {
                                                     outcome.m_Count = copyReply(reply, received);
                                                     outcome.m_Total = received.m_TotalSize;
                                                     outcome.m_Status = received.m_Status;
                                                 }
                                                 outcome.m_Finished = true;
                                                 // Notified while the mutex is still held, so the
                                                 // waiting thread cannot go on and leave the frame
                                                 // with m_Done in it before this call is over.
                                                 outcome.m_Done.notify_all();
                                             });
    // An id of 0 means that the request did not start. errno is read once into the request, and
    // the reply takes the stored value from there, so both carry the same error.
    if (id == 0)
    {
        markFailed(request, Transfer::STATUS_FAILED, errno);
        markFailed(reply, Transfer::STATUS_FAILED, request.m_Error);
        return false;
    }
    markSent(request);
    {
        // The inner block gives the mutex back before cancel below. A handler running just then
        // needs it to finish, and if cancel waits for that handler, holding it would deadlock.
        std::unique_lock<std::mutex> lock(outcome.m_Mutex);
        time::Clock::waitUntil(outcome.m_Done, lock, deadline, [&outcome] { return outcome.m_Finished; });
    }
    // After cancel the handler never runs; when it already ran, its outcome stands.
    m_pConnection->cancel(id);
    std::lock_guard<std::mutex> lock(outcome.m_Mutex);
    // Looked at again after cancel, not decided by the wait: a reply that came in between the
    // timeout and cancel still counts as success.
    if (!outcome.m_Finished)
    {
        markFailed(reply, Transfer::STATUS_TIMEOUT, ETIMEDOUT);
        return false;
    }
    if (outcome.m_Error != 0)
    {
        markFailed(reply, Transfer::STATUS_FAILED, outcome.m_Error);
        return false;
    }
    reply.m_Status = Transfer::STATUS_DONE;
    reply.m_Error = 0;
    reply.m_ByteCount = outcome.m_Count;
    reply.m_TotalSize = outcome.m_Total;
    reply.m_ReplyStatus = outcome.m_Status;
    return true;
}

bool NamedObject::send(Transfer& message)
{
    struct iovec part;
    const size_t parts = partsOf(message, part);
    if (!m_pConnection->sendOneWay(&part, parts))
    {
        markFailed(message, Transfer::STATUS_FAILED, errno);
        return false;
    }
    markSent(message);
    return true;
}

bool NamedObject::sendAsync(Transfer& request, Transfer& reply, CompletionHandler handler)
{
    // Armed before the request starts, because the reply may arrive on another thread before start
    // has returned. The request is passed as alias, so cancelling either transfer ends the
    // exchange.
    detail::PendingTransfer* pPending =
        detail::PendingTransfer::arm(reply, std::move(handler), false, &request);
    auto pSource = std::make_shared<ReplySource>(m_pConnection);
    pPending->setSource(pSource);
    struct iovec part;
    const size_t parts = partsOf(request, part);
    // The handler gets the buffer address and size by value and leaves the reply transfer itself
    // to the arming thread. The buffer must stay valid until the exchange has completed or been
    // cancelled.
    void* const pBuffer = reply.m_pBuffer;
    const uint32_t capacity = reply.m_Size;
    const uint32_t id =
        m_pConnection->start(&part, parts, capacity,
                             [pPending, pBuffer, capacity](const qnx::MessageConnection::Reply& received)
                             {
                                 if (received.m_Error != 0)
                                 {
                                     pPending->setOutcome(Transfer::STATUS_FAILED,
                                                          static_cast<uint16_t>(received.m_Error), 0, 0, 0);
                                 }
                                 else
                                 {
                                     const uint32_t count =
                                         received.m_Size < capacity ? received.m_Size : capacity;
                                     if (count > 0)
                                     {
                                         std::memcpy(pBuffer, received.m_pData, count);
                                     }
                                     pPending->setOutcome(Transfer::STATUS_DONE, 0, count,
                                                          received.m_TotalSize, received.m_Status);
                                 }
                                 // Comes after setOutcome on both paths, since the arming thread
                                 // may read the outcome as soon as it is notified.
                                 pPending->notify();
                             });
    if (id == 0)
    {
        // The reply is already armed, so the failure takes the normal way: outcome, notify, then
        // completion in the next wait. The source keeps id 0 and its detach cancels nothing.
        const int error = errno;
        markFailed(request, Transfer::STATUS_FAILED, error);
        pPending->setOutcome(Transfer::STATUS_FAILED, static_cast<uint16_t>(error), 0, 0, 0);
        pPending->notify();
        return false;
    }
    // Not too late even if the reply is already there: its completion runs on this thread, in a
    // later wait, and finds the id set.
    pSource->setRequest(id);
    markSent(request);
    return true;
}

} // namespace orv::common::ipc
