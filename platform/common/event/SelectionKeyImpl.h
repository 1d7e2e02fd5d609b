#ifndef ORV_COMMON_EVENT_SELECTIONKEYIMPL_H
#define ORV_COMMON_EVENT_SELECTIONKEYIMPL_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orv::common::event
{

/**
 * A selection key: a mask of operations its owner is interested in and a mask of those
 * that are ready. A thread waits for operations with waitForOperation; whoever makes an
 * operation ready (addToOpReadyMask) wakes it. A key may have parent keys: an operation
 * that becomes ready on the child becomes ready on each parent too, so one wait on a
 * parent covers several children.
 *
 * Timed waits run on the clock service (the fake clock in tests).
 */
class SelectionKeyImpl
{
public:
    SelectionKeyImpl();
    virtual ~SelectionKeyImpl();
    SelectionKeyImpl(const SelectionKeyImpl&) = delete;
    SelectionKeyImpl& operator=(const SelectionKeyImpl&) = delete;

    virtual void setInterestOps(uint32_t ops);
    virtual void addToInterestOps(uint32_t ops);
    virtual uint32_t getInterestOps() const;
    virtual uint32_t getOpReadyMask() const;
    virtual void addToOpReadyMask(uint32_t ops);
    void removeFromOpReadyMask(uint32_t ops);

    /// Links this key to a parent; the parent must accept the role (makeParent).
    virtual void addParent(SelectionKeyImpl& parent);
    virtual void removeParent(SelectionKeyImpl& parent);
    virtual bool hasParent() const;
    /// Called on a key that is to become a parent; a key type that cannot be one throws.
    virtual void makeParent();

    /**
     * Waits until one of ops is ready and returns the ready ones among them. A wakeup
     * ends the wait early with 0. ms 0 (or Clock::WAIT_FOREVER) waits without limit;
     * when a timed wait runs out it throws errors::TimeoutException.
     */
    uint32_t waitForOperation(uint32_t ops, uint32_t ms);
    /// waitForOperation for the interest mask.
    virtual uint32_t wait(uint32_t ms);
    /// Ends every wait in progress on this key (they return 0).
    virtual void wakeup();

protected:
    virtual void interruptImpl();

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    uint32_t m_InterestOps;                   // guarded by m_Mutex
    uint32_t m_ReadyOps;                      // guarded by m_Mutex
    uint64_t m_Wakeups;                       // guarded by m_Mutex; counts wakeup calls
    std::vector<SelectionKeyImpl*> m_Parents; // guarded by m_Mutex
};

} // namespace orv::common::event

#endif
