/*
 * Keeps the count in an atomic and touches the pipe only when a thread has to sleep or be woken.
 * up() and down() change the count first, and the value they replaced decides whether a byte is
 * written or read.
 */
#include "platform/common/system/HandOffSemaphore.h"

#include "platform/common/errors/SystemException.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace orv::common::system
{

HandOffSemaphore::HandOffSemaphore()
{
    if (::pipe2(m_Pipe, O_CLOEXEC) != 0)
    {
        throw errors::SystemException("HandOffSemaphore: pipe failed: " +
                                      std::generic_category().message(errno));
    }
}

HandOffSemaphore::~HandOffSemaphore()
{
    ::close(m_Pipe[0]);
    ::close(m_Pipe[1]);
}

void HandOffSemaphore::up()
{
    // With one sleeper the old value is -1: the count becomes 0 and a byte is sent.
    if (m_Count.fetch_add(1, std::memory_order_acq_rel) >= 0)
    {
        return; // nobody sleeps: the count waits for the next down
    }
    const char token = 1;
    // The byte may arrive before the sleeper reaches read(); the pipe keeps it, so the wake-up is
    // not lost.
    while (::write(m_Pipe[1], &token, 1) < 0 && errno == EINTR)
    {
    }
}

bool HandOffSemaphore::tryDown()
{
    int32_t count = m_Count.load(std::memory_order_relaxed);
    while (count > 0)
    {
        // A failed exchange reloads count, so the loop tests the fresh value before trying again.
        if (m_Count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
        {
            return true;
        }
    }
    return false;
}

void HandOffSemaphore::down()
{
    if (m_Count.fetch_sub(1, std::memory_order_acq_rel) > 0)
    {
        return;
    }
    // Counted as a sleeper: the up() that finds this one owes it a byte.
    char token;
    ssize_t got;
    do
    {
        got = ::read(m_Pipe[0], &token, 1);
    } while (got < 0 && errno == EINTR);
}

} // namespace orv::common::system
