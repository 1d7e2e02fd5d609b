#ifndef ORV_COMMON_IPC_PENDINGTRANSFER_H
#define ORV_COMMON_IPC_PENDINGTRANSFER_H

// Inner workings of the IPC objects; not for use outside platform/common/ipc.

#include "platform/common/dispatch/BaseAsyncTransmission.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace orv::common::ipc
{

class Transfer;

namespace detail
{

class PendingTransfer;

// What completes a pending transfer: a channel's reply, a semaphore's release.
class TransferSource
{
public:
    enum Take
    {
        NOTHING, ///< the completion turned out to be stale: keep waiting
        DELIVER, ///< complete the transfer with the outcome stored
        ENDED,   ///< the source has gone: the transfer fails
    };
    virtual ~TransferSource() = default;
    /// On the arming thread, when a completion of pending runs.
    virtual Take take(PendingTransfer& pending) = 0;
    /// On the arming thread: once this returns the source never notifies pending again.
    virtual void detach(PendingTransfer& pending) = 0;
};

/**
 * A transfer armed on the calling thread. Its source calls notify from any thread; the
 * completion runs on the arming thread in its next TransmissionController wait (ipc::wait
 * is one): the transfer gets its outcome and then either the handler runs or, without a
 * handler, ipc::wait returns the transfer. A one-shot arm deletes itself on completion; a
 * persistent one (a timer) stays until cancelled. One arm per Transfer object: arming a
 * transfer again cancels its previous arm.
 */
class PendingTransfer : public dispatch::BaseAsyncTransmission
{
public:
    using Handler = std::function<void(Transfer&)>;

    /// pAlias: the request transfer of an exchange, which then cancels it too.
    static PendingTransfer* arm(Transfer& transfer, Handler handler, bool persistent,
                                Transfer* pAlias = nullptr);
    /// Cancels the arm the transfer belongs to, if any (arming thread): status CANCELLED
    /// (of the request too). False when it was not armed.
    static bool cancel(Transfer& transfer);
    /// The transfer whose completion ran last on this thread without a handler, once.
    static Transfer* takeCompleted();

    void setSource(std::shared_ptr<TransferSource> pSource) { m_pSource = std::move(pSource); }
    /// Any thread: a completion is due.
    void notify();
    /// The outcome a channel stores before it notifies (its thread; read on the arming one).
    void setOutcome(int status, uint16_t error, uint32_t byteCount, uint32_t totalSize, int32_t replyStatus);
    Transfer& getTransfer() { return m_Transfer; }

protected:
    bool onTransmission(int status) override;

private:
    PendingTransfer(Transfer& transfer, Handler handler, bool persistent, Transfer* pAlias);
    ~PendingTransfer() override;
    void unregister();

    Transfer& m_Transfer;
    Transfer* const m_pAlias;
    const Handler m_Handler;
    const bool m_Persistent;
    uint64_t m_Generation = 0;
    std::shared_ptr<TransferSource> m_pSource;
    // Written by the notifying thread before notify, read on the arming thread after.
    int m_OutStatus = 0;
    uint16_t m_OutError = 0;
    uint32_t m_OutByteCount = 0;
    uint32_t m_OutTotalSize = 0;
    int32_t m_OutReplyStatus = 0;
};

} // namespace detail
} // namespace orv::common::ipc

#endif
