/*
 * Keeps the ready operations in a bit mask and lets threads sleep on a condition variable until a
 * wanted bit is set or a wakeup arrives. Setting bits passes them on to every parent and its
 * parents in turn, so parent links must not form a cycle. Parents are plain pointers, so a parent
 * must be unlinked before it is destroyed.
 */
#include "platform/common/event/SelectionKeyImpl.h"

#include "platform/common/errors/TimeoutException.h"
#include "platform/common/time/Clock.h"

#include <algorithm>
#include <sstream>

namespace orv::common::event
{

using time::Clock;

SelectionKeyImpl::SelectionKeyImpl() : m_InterestOps(0), m_ReadyOps(0), m_Wakeups(0) {}

SelectionKeyImpl::~SelectionKeyImpl() = default;

void SelectionKeyImpl::setInterestOps(uint32_t ops)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_InterestOps = ops;
}

void SelectionKeyImpl::addToInterestOps(uint32_t ops)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_InterestOps |= ops;
}

uint32_t SelectionKeyImpl::getInterestOps() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_InterestOps;
}

uint32_t SelectionKeyImpl::getOpReadyMask() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ReadyOps;
}

void SelectionKeyImpl::addToOpReadyMask(uint32_t ops)
{
    std::vector<SelectionKeyImpl*> parents;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_ReadyOps |= ops;
        parents = m_Parents;
    }
    m_Cv.notify_all();
    // Outside the own lock: a parent's lock is never taken while a child's is held.
    for (SelectionKeyImpl* pParent : parents)
    {
        pParent->addToOpReadyMask(ops);
    }
}

void SelectionKeyImpl::removeFromOpReadyMask(uint32_t ops)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Parents keep their copy of the bit, so each has to be cleared on its own.
    m_ReadyOps &= ~ops;
}

void SelectionKeyImpl::addParent(SelectionKeyImpl& parent)
{
    // Asked first, so a parent that refuses by throwing leaves this key unlinked.
    parent.makeParent();
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (std::find(m_Parents.begin(), m_Parents.end(), &parent) == m_Parents.end())
    {
        m_Parents.push_back(&parent);
    }
}

void SelectionKeyImpl::removeParent(SelectionKeyImpl& parent)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Parents.erase(std::remove(m_Parents.begin(), m_Parents.end(), &parent), m_Parents.end());
}

bool SelectionKeyImpl::hasParent() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return !m_Parents.empty();
}

void SelectionKeyImpl::makeParent() {}

uint32_t SelectionKeyImpl::waitForOperation(uint32_t ops, uint32_t ms)
{
    // Since 0 means no limit, it cannot be used to poll; getOpReadyMask does that.
    const Clock::Deadline deadline = ms == 0 ? Clock::NO_DEADLINE : Clock::deadlineAfter(ms);
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Only a wakeup after this point counts. If the counter reads 3 here, the wait ends once it
    // has moved on, and every waiter sees that change for itself.
    const uint64_t wakeups = m_Wakeups;
    const bool ended = Clock::waitUntil(m_Cv, lock, deadline,
                                        [&] { return (m_ReadyOps & ops) != 0 || m_Wakeups != wakeups; });
    if (!ended)
    {
        std::ostringstream text;
        text << "SelectionKeyImpl::waitForOperation: no operation of 0x" << std::hex << ops
             << " ready within " << std::dec << ms << " ms";
        throw errors::TimeoutException(text.str());
    }
    // Returns 1 for ops 3 with ready mask 5. The bits stay set, so the next wait returns at once
    // until they are removed.
    return m_ReadyOps & ops;
}

uint32_t SelectionKeyImpl::wait(uint32_t ms)
{
    return waitForOperation(getInterestOps(), ms);
}

void SelectionKeyImpl::wakeup()
{
    interruptImpl();
}

void SelectionKeyImpl::interruptImpl()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Wakeups;
    }
    m_Cv.notify_all();
}

} // namespace orv::common::event
