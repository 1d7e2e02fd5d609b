#ifndef ORV_COMMON_IPC_TRANSFER_H
#define ORV_COMMON_IPC_TRANSFER_H

#include <cstdint>

namespace orv::common::ipc
{

/**
 * One buffer of an IPC exchange and, once the exchange has ended, how it went. The buffer
 * stays the caller's and must live until the exchange completes or is cancelled.
 *
 * A request transfer carries its first m_Size bytes to the server; a reply transfer takes
 * the reply, cut to m_Size (m_TotalSize tells the size the server replied with). A transfer
 * armed on a semaphore or timer carries no bytes (buffer null, size 0 is fine).
 */
class Transfer
{
public:
    enum Status : int
    {
        STATUS_IDLE = 0,      ///< never used, or initialised again
        STATUS_PENDING = 1,   ///< started, not yet completed
        STATUS_CANCELLED = 2, ///< cancelled before it completed
        STATUS_TIMEOUT = 3,   ///< no reply within the time-out
        STATUS_FAILED = 4,    ///< the exchange failed: m_Error says why
        STATUS_SENT = 5,      ///< a request or one-way message that left
        STATUS_DONE = 6,      ///< reply received; semaphore taken; timer expired
    };

    Transfer() = default;
    Transfer(void* pBuffer, uint32_t size, uintptr_t cookie = 0) { init(pBuffer, size, cookie); }

    /// Sets buffer, size and cookie and clears the outcome.
    void init(void* pBuffer, uint32_t size, uintptr_t cookie = 0);

    void* m_pBuffer = nullptr;
    uint32_t m_Size = 0;
    /// The caller's own tag (a number or a pointer), handed back unchanged.
    uintptr_t m_Cookie = 0;

    int m_Status = STATUS_IDLE;
    /// The error number of a failed exchange (ESRCH: the server went away), else 0.
    uint16_t m_Error = 0;
    /// Bytes placed in (reply) or taken from (request) the buffer.
    uint32_t m_ByteCount = 0;
    /// The size of the reply as the server sent it; above m_ByteCount when it was cut.
    uint32_t m_TotalSize = 0;
    /// The server's status word of the reply.
    int32_t m_ReplyStatus = 0;
};

} // namespace orv::common::ipc

#endif
