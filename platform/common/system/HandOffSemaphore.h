#ifndef ORV_COMMON_SYSTEM_HANDOFFSEMAPHORE_H
#define ORV_COMMON_SYSTEM_HANDOFFSEMAPHORE_H

#include <atomic>
#include <cstdint>

namespace orv::common::system
{

/**
 * A counting semaphore for two threads that hand work to each other at a high rate (a
 * connection's receive thread and a receive queue, a sender and the send thread). A thread
 * that finds no count sleeps at once reading a pipe (it never spins: on a loaded processor
 * a spinning thread keeps the one it waits for from running), and up() wakes it by writing
 * a byte there. The kernel wakes a pipe's reader as a
 * hand-over, on the writer's processor when that is about to be free, while a futex
 * (condition variable) wakes the sleeper wherever it slept, where on a loaded machine it
 * waits behind other work for tens of microseconds.
 *
 * The count is negative while threads sleep: each up() that finds it below zero owes one
 * sleeper one byte. Waits have no limit and no fake time; use Semaphore for timed ones.
 */
class HandOffSemaphore
{
public:
    /// Throws SystemException when the process has no descriptors left for the pipe.
    HandOffSemaphore();
    ~HandOffSemaphore();
    HandOffSemaphore(const HandOffSemaphore&) = delete;
    HandOffSemaphore& operator=(const HandOffSemaphore&) = delete;

    void up();
    /// Blocks until a count can be taken.
    void down();
    /// Takes a count if one is there, without waiting.
    bool tryDown();

private:
    std::atomic<int32_t> m_Count{0};
    int m_Pipe[2]; // read end, write end; one byte per sleeper woken
};

} // namespace orv::common::system

#endif
