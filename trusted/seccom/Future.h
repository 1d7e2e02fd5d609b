#ifndef KARVEX_TRUSTED_SECCOM_FUTURE_H
#define KARVEX_TRUSTED_SECCOM_FUTURE_H

#include <cstdint>
#include <memory>

namespace orv::common::system
{
class Semaphore;
}

namespace orv::velmora::cryptolib
{

/**
 * Lets the caller of an asynchronous request wait for its sender to end. The sender raises
 * the shared semaphore once, when it ends; the first isDone or wait that sees the signal
 * makes the future done for good and lets go of the semaphore.
 */
class Future
{
public:
    /// Without a semaphore the future is never done.
    explicit Future(std::shared_ptr<orv::common::system::Semaphore> semaphore);
    virtual ~Future();

    bool isDone();
    /// Waits at most milliseconds (Clock::WAIT_FOREVER: no limit); the outcome is isDone's.
    void wait(uint32_t milliseconds);
    void wait();

private:
    bool m_Done;
    std::shared_ptr<orv::common::system::Semaphore> m_pSemaphore; // shared with the sender
};

} // namespace orv::velmora::cryptolib

#endif
