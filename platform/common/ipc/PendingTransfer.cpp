/*
 * Keeps track of the transfers armed on threads and completes them there. A registry shared by all
 * threads maps transfer addresses to their arm, with two entries for an exchange that has a
 * separate request. A source stores an outcome where it has one and calls notify from whichever
 * thread it runs on; onTransmission then fills in the transfer on the arming thread and runs the
 * handler or leaves the transfer in a thread-local slot for takeCompleted. Before an arm is
 * deleted it must be out of the registry and detached from its source, which holds a plain pointer
 * to it.
 */
#include "platform/common/ipc/PendingTransfer.h"

#include "platform/common/ipc/Transfer.h"

#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace orv::common::ipc::detail
{

namespace
{
struct Registry
{
    std::mutex m_Mutex;
    std::unordered_map<const Transfer*, PendingTransfer*> m_Armed; // guarded by m_Mutex
};

Registry& registry()
{
    // Allocated once and not deleted, so threads still running while the program exits find it
    // intact.
    static Registry* s_pRegistry = new Registry();
    return *s_pRegistry;
}

// Holds one transfer, and being per thread it needs no lock.
thread_local Transfer* t_pCompleted = nullptr;
} // namespace

PendingTransfer* PendingTransfer::arm(Transfer& transfer, Handler handler, bool persistent, Transfer* pAlias)
{
    cancel(transfer);
    if (pAlias != nullptr && pAlias != &transfer)
    {
        cancel(*pAlias);
    }
    else
    {
        // With one transfer as both request and reply, a single registry entry is enough.
        pAlias = nullptr;
    }
    PendingTransfer* pPending = new PendingTransfer(transfer, std::move(handler), persistent, pAlias);
    {
        Registry& all = registry();
        std::lock_guard<std::mutex> lock(all.m_Mutex);
        // The address is the key, so the Transfer object must stay in place while it is armed.
        all.m_Armed[&transfer] = pPending;
        if (pAlias != nullptr)
        {
            all.m_Armed[pAlias] = pPending;
        }
    }
    transfer.m_Status = Transfer::STATUS_PENDING;
    transfer.m_Error = 0;
    transfer.m_ByteCount = 0;
    transfer.m_TotalSize = 0;
    transfer.m_ReplyStatus = 0;
    return pPending;
}

bool PendingTransfer::cancel(Transfer& transfer)
{
    PendingTransfer* pPending = nullptr;
    {
        Registry& all = registry();
        std::lock_guard<std::mutex> lock(all.m_Mutex);
        auto found = all.m_Armed.find(&transfer);
        if (found == all.m_Armed.end())
        {
            return false;
        }
        pPending = found->second;
        all.m_Armed.erase(found);
        // Removes the entry under the other address as well: cancelling the request of an exchange
        // has to drop the reply's entry too. The comparison leaves an entry alone that belongs to
        // a different arm.
        for (Transfer* pOther : {&pPending->m_Transfer, pPending->m_pAlias})
        {
            auto other = pOther != nullptr ? all.m_Armed.find(pOther) : all.m_Armed.end();
            if (other != all.m_Armed.end() && other->second == pPending)
            {
                all.m_Armed.erase(other);
            }
        }
    }
    // Done outside the registry lock, and before the delete: until detach returns, the source may
    // still notify through its pointer.
    if (pPending->m_pSource)
    {
        pPending->m_pSource->detach(*pPending);
    }
    // The transfers belong to the caller, so these references stay usable once the arm is deleted.
    Transfer& reply = pPending->m_Transfer;
    Transfer* const pRequest = pPending->m_pAlias;
    delete pPending;
    // A persistent arm may have completed already with its transfer still in the slot. Clearing it
    // keeps ipc::wait from returning a transfer that has been cancelled.
    if (t_pCompleted == &reply)
    {
        t_pCompleted = nullptr;
    }
    reply.m_Status = Transfer::STATUS_CANCELLED;
    if (pRequest != nullptr)
    {
        pRequest->m_Status = Transfer::STATUS_CANCELLED;
    }
    return true;
}

Transfer* PendingTransfer::takeCompleted()
{
    Transfer* pTransfer = t_pCompleted;
    t_pCompleted = nullptr;
    return pTransfer;
}

PendingTransfer::PendingTransfer(Transfer& transfer, Handler handler, bool persistent, Transfer* pAlias)
    : m_Transfer(transfer), m_pAlias(pAlias), m_Handler(std::move(handler)), m_Persistent(persistent)
{
    // notify passes this value back to complete, so it must be set before a source can learn of
    // the arm.
    m_Generation = BaseAsyncTransmission::arm(true);
}

PendingTransfer::~PendingTransfer()
{
    disarm();
}

void PendingTransfer::notify()
{
    // The arm stays busy until the transfer is delivered: a completion that finds nothing
    // to take (another taker was first) must not end it, or a later release would be lost.
    complete(m_Generation, 0, false);
}

void PendingTransfer::setOutcome(int status, uint16_t error, uint32_t byteCount, uint32_t totalSize,
                                 int32_t replyStatus)
{
    m_OutStatus = status;
    m_OutError = error;
    m_OutByteCount = byteCount;
    m_OutTotalSize = totalSize;
    m_OutReplyStatus = replyStatus;
}

void PendingTransfer::unregister()
{
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.m_Mutex);
    for (Transfer* pTransfer : {&m_Transfer, m_pAlias})
    {
        auto found = pTransfer != nullptr ? all.m_Armed.find(pTransfer) : all.m_Armed.end();
        if (found != all.m_Armed.end() && found->second == this)
        {
            all.m_Armed.erase(found);
        }
    }
}

bool PendingTransfer::onTransmission(int)
{
    // The source decides what the completion is worth; an arm without a source counts as ended.
    // NOTHING leaves transfer, registry and arm untouched, so a later notify can still deliver.
    const TransferSource::Take take = m_pSource ? m_pSource->take(*this) : TransferSource::ENDED;
    if (take == TransferSource::NOTHING)
    {
        return false;
    }
    Transfer& transfer = m_Transfer;
    if (take == TransferSource::ENDED)
    {
        transfer.m_Status = Transfer::STATUS_FAILED;
        // An error stored by the source wins; with none stored, the failure reads as a removed
        // object.
        transfer.m_Error = m_OutError != 0 ? m_OutError : EIDRM;
    }
    else
    {
        transfer.m_Status = m_OutStatus;
        transfer.m_Error = m_OutError;
        transfer.m_ByteCount = m_OutByteCount;
        transfer.m_TotalSize = m_OutTotalSize;
        transfer.m_ReplyStatus = m_OutReplyStatus;
    }
    // The handler is copied and the transfer held by its own reference because the arm may be
    // deleted below, after which no member may be touched.
    Handler handler = m_Handler;
    // A persistent arm survives a delivery and can complete again, but not the end of its source.
    if (!m_Persistent || take == TransferSource::ENDED)
    {
        unregister();
        if (m_pSource)
        {
            m_pSource->detach(*this);
        }
        // Gone before the handler runs, which may arm the same transfer again.
        delete this;
    }
    if (handler)
    {
        handler(transfer);
    }
    else
    {
        t_pCompleted = &transfer;
    }
    return true;
}

} // namespace orv::common::ipc::detail
