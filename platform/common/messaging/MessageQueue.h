#ifndef ORV_COMMON_MESSAGING_MESSAGEQUEUE_H
#define ORV_COMMON_MESSAGING_MESSAGEQUEUE_H

#include "platform/common/errors/IllegalStateException.h"
#include "platform/common/event/RegularSelectionKey.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/MutexGuard.h"

#include <cstddef>
#include <cstdint>
#include <list>

namespace orv::common::messaging
{

/**
 * First-in-first-out queue that hands values of type T between threads. Its key's read
 * operation (K::OP_READ) is ready while values are queued; pop waits for it.
 * One consumer per queue: a second consumer may find the ready mark gone stale.
 */
template <class T, class K = event::RegularSelectionKey> class MessageQueue : public K
{
public:
    MessageQueue() { K::setInterestOps(K::OP_READ); }
    ~MessageQueue() override = default;

    /// Appends a copy of value; never blocks beyond the queue's mutex.
    void push(const T& value)
    {
        system::MutexGuard guard(m_Mutex);
        m_Values.push_back(value);
        K::addToOpReadyMask(K::OP_READ);
    }

    /**
     * Takes the oldest value, waiting at most ms milliseconds for one (0 or
     * Clock::WAIT_FOREVER: no limit). Throws errors::TimeoutException when the time runs
     * out, errors::IllegalStateException when the wait ended with the queue empty.
     */
    T pop(uint32_t ms)
    {
        K::waitForOperation(K::OP_READ, ms);
        system::MutexGuard guard(m_Mutex);
        K::removeFromOpReadyMask(K::OP_READ);
        if (m_Values.empty())
        {
            throw errors::IllegalStateException("Queue empty despite read ready!");
        }
        T value = m_Values.front();
        m_Values.pop_front();
        if (!m_Values.empty())
        {
            K::addToOpReadyMask(K::OP_READ);
        }
        return value;
    }

    /// The number of values queued now.
    std::size_t size()
    {
        system::MutexGuard guard(m_Mutex);
        return m_Values.size();
    }

    /// Drops every queued value.
    void clear()
    {
        system::MutexGuard guard(m_Mutex);
        m_Values.clear();
        K::removeFromOpReadyMask(K::OP_READ);
    }

    void makeParent() override { throw errors::IllegalStateException("A MessageQueue MUST NOT be parent!"); }

private:
    system::Mutex m_Mutex;
    std::list<T> m_Values; // guarded by m_Mutex
};

} // namespace orv::common::messaging

#endif
