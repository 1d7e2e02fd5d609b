#ifndef ORV_COMMON_IPC_SEMAPHORECORE_H
#define ORV_COMMON_IPC_SEMAPHORECORE_H

// Inner workings of the IPC objects; not for use outside platform/common/ipc.

#include "platform/common/dispatch/IEventSemaphore.h"
#include "platform/common/ipc/PendingTransfer.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace orv::common::ipc::detail
{

// The count behind a counting semaphore or a timer, shared with the transfers armed on
// it so that they outlive the object safely. Lock order: m_Mutex, then any dispatch lock.
class SemaphoreCore : public std::enable_shared_from_this<SemaphoreCore>
{
public:
    SemaphoreCore(uint32_t initial, uint32_t maximum) : m_Count(initial), m_Maximum(maximum) {}

    void release();
    bool take(uint32_t ms);
    bool tryTake();
    uint32_t getCount();
    void reset();
    /// The object goes: waits end, armed transfers fail.
    void close();
    void setReleaseListener(dispatch::ISemaphoreReleaseListener* pListener);
    /// Arms the transfer on the calling thread; each release completes it there once.
    void arm(Transfer& transfer, PendingTransfer::Handler handler, bool persistent);

private:
    class Source;

    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    uint32_t m_Count; // guarded by m_Mutex
    const uint32_t m_Maximum;
    bool m_Closed = false;                                      // guarded by m_Mutex
    dispatch::ISemaphoreReleaseListener* m_pListener = nullptr; // guarded by m_Mutex
    std::set<PendingTransfer*> m_Armed;                         // guarded by m_Mutex
};

} // namespace orv::common::ipc::detail

#endif
