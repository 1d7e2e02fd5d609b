#ifndef ORV_COMMON_IPC_COUNTINGSEMAPHORE_H
#define ORV_COMMON_IPC_COUNTINGSEMAPHORE_H

#include "platform/common/dispatch/IEventSemaphore.h"
#include "platform/common/ipc/Object.h"

#include <cstdint>
#include <memory>

namespace orv::common::ipc
{

namespace detail
{
class SemaphoreCore;
}

/**
 * A counting semaphore object (createCountingSemaphore). Any thread may release it; a
 * release is taken by a timed take, by a transfer armed on it (completed on the arming
 * thread, see arm) or by a dispatch::SemaphoreEvent that follows it. Unlinking it ends
 * takes that wait and fails armed transfers (STATUS_FAILED, EIDRM).
 */
class CountingSemaphore : public Object, public dispatch::IEventSemaphore
{
public:
    explicit CountingSemaphore(uint32_t initialCount);
    ~CountingSemaphore() override;

    void release();
    /// Takes one release within ms (0: only looks; Clock::WAIT_FOREVER: no limit).
    bool take(uint32_t ms);
    /**
     * Arms the transfer: the next release not taken otherwise completes it (STATUS_DONE)
     * on this thread, in its ipc::wait or, with a handler, its TransmissionController
     * wait. One release per arm; arm again for the next.
     */
    void arm(Transfer& transfer, CompletionHandler handler = {});
    uint32_t getCount() const;

    bool tryTake() override;
    void setReleaseListener(dispatch::ISemaphoreReleaseListener* pListener) override;

private:
    const std::shared_ptr<detail::SemaphoreCore> m_pCore;
};

} // namespace orv::common::ipc

#endif
