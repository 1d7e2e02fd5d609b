#ifndef ORV_COMMON_DISPATCH_PROCESSLOCALEVENTQUEUE_H
#define ORV_COMMON_DISPATCH_PROCESSLOCALEVENTQUEUE_H

#include "platform/common/ipc/CountingSemaphore.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace orv::common::dispatch
{

/**
 * Objects handed from any thread to one consumer, in the order pushed: the queue owns
 * them; its counting semaphore is released once per push, so a consumer can arm a
 * transfer or a SemaphoreEvent on it.
 */
template <class T> class ProcessLocalEventQueue
{
public:
    ProcessLocalEventQueue() : m_Semaphore(0) {}

    void push(std::unique_ptr<T> pObject)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Objects.push_back(std::move(pObject));
        }
        m_Semaphore.release();
    }

    /// The oldest object, or null when none is queued.
    std::unique_ptr<T> pop()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Objects.empty())
        {
            return nullptr;
        }
        std::unique_ptr<T> pObject = std::move(m_Objects.front());
        m_Objects.pop_front();
        return pObject;
    }

    /// Destroys every queued object.
    void clear()
    {
        std::deque<std::unique_ptr<T>> dropped;
        std::lock_guard<std::mutex> lock(m_Mutex);
        dropped.swap(m_Objects);
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Objects.size();
    }

    ipc::CountingSemaphore& getSemaphore() { return m_Semaphore; }

private:
    mutable std::mutex m_Mutex;
    std::deque<std::unique_ptr<T>> m_Objects; // guarded by m_Mutex
    ipc::CountingSemaphore m_Semaphore;
};

} // namespace orv::common::dispatch

#endif
