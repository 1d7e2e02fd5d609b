#ifndef ORV_VELMORA_PERSISTENCE_CLIENT_PERSTHREADCONTEXT_H
#define ORV_VELMORA_PERSISTENCE_CLIENT_PERSTHREADCONTEXT_H

#include <atomic>
#include <cstdint>
#include <memory>

namespace orv::common::ipc
{
class CountingSemaphore;
}

namespace orv::velmora::persistence::client
{

/**
 * What a calling thread needs for its asynchronous persistence requests: the semaphore
 * released when its request completes, and the flag that allows it one request at a time.
 * Shared by the thread and its outstanding request, so a thread that ends before its
 * request completes leaves nothing dangling behind.
 */
class PersThreadContext
{
public:
    PersThreadContext();
    /// Unlinks the semaphore.
    ~PersThreadContext();
    PersThreadContext(const PersThreadContext&) = delete;
    PersThreadContext& operator=(const PersThreadContext&) = delete;

    /// The calling thread's context, made on its first use.
    static std::shared_ptr<PersThreadContext> getCurrent();

    orv::common::ipc::CountingSemaphore* getSemaphore() const { return m_pSemaphore; }

    /// Set by the calling thread at hand-over, cleared by the transmitter.
    std::atomic<uint32_t> m_Busy;

private:
    orv::common::ipc::CountingSemaphore* const m_pSemaphore;
};

} // namespace orv::velmora::persistence::client

#endif
