/*
 * Free functions over the IPC objects: they check the object, then forward to its methods, so
 * callers can work with plain Object pointers. Exchanges test for null and record EINVAL in the
 * transfer, while semaphore and timer calls use dynamic_cast, which yields null for a null object
 * and for one of another type alike. The RpcBuffer overloads wrap the buffer bytes in transfers
 * and go through the Transfer overloads. Asynchronous work started here ends in wait, which runs
 * the completions of the calling thread and picks up the finished transfer from PendingTransfer.
 */
#include "platform/common/ipc/Ipc.h"

#include "platform/common/dispatch/TransmissionController.h"
#include "platform/common/ipc/NamedObject.h"
#include "platform/common/ipc/PendingTransfer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"

#include <cerrno>
#include <memory>

namespace orv::common::ipc
{

namespace
{
// The most reply bytes a call into an RpcBuffer takes.
constexpr uint32_t MAX_RPC_REPLY = 1024 * 1024;
} // namespace

Object* getNamedObject(const char* name)
{
    return name != nullptr ? NamedObject::open(name) : nullptr;
}

void unlinkObject(Object* pObject)
{
    // The virtual destructor runs the cleanup of the actual type: a NamedObject closes its
    // connection, a CountingSemaphore its core.
    delete pObject;
}

bool call(Object* pObject, Transfer& request, Transfer& reply, uint32_t ms)
{
    if (pObject == nullptr)
    {
        reply.m_Status = Transfer::STATUS_FAILED;
        reply.m_Error = EINVAL;
        return false;
    }
    return pObject->call(request, reply, ms);
}

bool call(Object* pObject, RpcBuffer& request, RpcBuffer& reply, uint32_t ms)
{
    Transfer requestTransfer(request.getData(), request.getSize());
    // The reply size is not known beforehand, so the largest one is provided for. A megabyte
    // belongs on the heap rather than on a thread's stack, and unique_ptr frees it on the early
    // return too.
    std::unique_ptr<char[]> received(new char[MAX_RPC_REPLY]);
    Transfer replyTransfer(received.get(), MAX_RPC_REPLY);
    if (!call(pObject, requestTransfer, replyTransfer, ms))
    {
        return false;
    }
    // Remembers where the reply begins, because storing moves the position. With the position at
    // 8, the reply is stored from 8 on and the position then goes back to 8 for reading. On
    // failure this is not reached and the reply buffer stays as it was.
    const uint32_t start = reply.getPos();
    reply.storeBlob(received.get(), replyTransfer.m_ByteCount);
    reply.setPos(start);
    return true;
}

bool send(Object* pObject, Transfer& message)
{
    if (pObject == nullptr)
    {
        message.m_Status = Transfer::STATUS_FAILED;
        message.m_Error = EINVAL;
        return false;
    }
    return pObject->send(message);
}

bool send(Object* pObject, RpcBuffer& message)
{
    Transfer transfer(message.getData(), message.getSize());
    return send(pObject, transfer);
}

bool sendAsync(Object* pObject, Transfer& request, Transfer& reply)
{
    if (pObject == nullptr)
    {
        reply.m_Status = Transfer::STATUS_FAILED;
        reply.m_Error = EINVAL;
        return false;
    }
    return pObject->sendAsync(request, reply);
}

bool cancel(Transfer& transfer)
{
    return detail::PendingTransfer::cancel(transfer);
}

CountingSemaphore* createCountingSemaphore(uint32_t initialCount)
{
    return new CountingSemaphore(initialCount);
}

bool releaseSemaphore(Object* pSemaphore)
{
    auto* pCounting = dynamic_cast<CountingSemaphore*>(pSemaphore);
    if (pCounting == nullptr)
    {
        return false;
    }
    pCounting->release();
    return true;
}

bool takeSemaphore(Object* pSemaphore, uint32_t ms)
{
    auto* pCounting = dynamic_cast<CountingSemaphore*>(pSemaphore);
    return pCounting != nullptr && pCounting->take(ms);
}

bool armSemaphore(Object* pSemaphore, Transfer& transfer)
{
    auto* pCounting = dynamic_cast<CountingSemaphore*>(pSemaphore);
    if (pCounting == nullptr)
    {
        return false;
    }
    pCounting->arm(transfer);
    return true;
}

Timer* createTimer()
{
    return new Timer();
}

bool setTimer(Object* pTimer, Transfer& transfer, uint32_t ms, bool cyclic)
{
    auto* pIpcTimer = dynamic_cast<Timer*>(pTimer);
    if (pIpcTimer == nullptr)
    {
        return false;
    }
    pIpcTimer->set(transfer, ms, cyclic);
    return true;
}

bool stopTimer(Object* pTimer)
{
    auto* pIpcTimer = dynamic_cast<Timer*>(pTimer);
    if (pIpcTimer == nullptr)
    {
        return false;
    }
    pIpcTimer->stop();
    return true;
}

Transfer* wait(uint32_t ms)
{
    // The limit is fixed once as a deadline, so completions that do not end the wait cannot
    // prolong it.
    const time::Clock::Deadline deadline = time::Clock::deadlineAfter(ms);
    for (;;)
    {
        uint32_t left = time::Clock::WAIT_FOREVER;
        if (deadline != time::Clock::NO_DEADLINE)
        {
            const uint64_t now = time::Clock::getMonotonicMillis();
            // Only the rest of the time is left for this round: with a deadline of 1100 and now at
            // 1030 it is 70. The comparison comes first because the unsigned subtraction would
            // wrap once the deadline has passed; 0 then still lets the controller be asked once
            // more.
            left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
        }
        dispatch::BaseAsyncTransmission* pCallback = nullptr;
        int status = 0;
        if (!dispatch::TransmissionController::waitForTransmission(pCallback, status, left))
        {
            return nullptr;
        }
        // Null here means that the completion that ran left no transfer behind, for instance
        // because it had a handler, so the loop waits on.
        if (Transfer* pTransfer = detail::PendingTransfer::takeCompleted())
        {
            return pTransfer;
        }
    }
}

bool createConnectServer(const char* url, int port)
{
    static const logging::Logger s_Logger("orv.common.ipc");
    s_Logger << 3 << "createConnectServer(" << (url != nullptr ? url : "(null)") << ", " << port
             << "): no name is published, nothing bound";
    return true;
}

} // namespace orv::common::ipc
