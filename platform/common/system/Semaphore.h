#ifndef ORV_COMMON_SYSTEM_SEMAPHORE_H
#define ORV_COMMON_SYSTEM_SEMAPHORE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orv::common::system
{

/// Counting semaphore. Timed downs run on the clock service (fake time in tests).
class Semaphore
{
public:
    explicit Semaphore(uint32_t initialCount = 0);
    virtual ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void up();
    /// Blocks until a count can be taken.
    void down();
    /// Takes a count within ms milliseconds (Clock::WAIT_FOREVER: no limit); false at time-out.
    bool down(uint32_t ms);
    /// Takes a count if one is there, without waiting.
    bool tryDown();
    uint32_t getCount() const;

protected:
    Semaphore(uint32_t initialCount, uint32_t maximum);

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    uint32_t m_Count;         // guarded by m_Mutex
    const uint32_t m_Maximum; // ups at the maximum collapse
};

} // namespace orv::common::system

#endif
