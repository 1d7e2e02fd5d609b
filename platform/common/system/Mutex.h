#ifndef ORV_COMMON_SYSTEM_MUTEX_H
#define ORV_COMMON_SYSTEM_MUTEX_H

#include <mutex>

namespace orv::common::system
{

/// Recursive mutex: the thread holding it may lock it again (and unlocks as often).
/// Usable with std::unique_lock and std::condition_variable_any; a condition wait
/// releases only one level, so wait only while holding it once.
class Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { m_Mutex.lock(); }
    void unlock() { m_Mutex.unlock(); }
    bool tryLock() { return m_Mutex.try_lock(); }
    bool try_lock() { return m_Mutex.try_lock(); }

private:
    std::recursive_mutex m_Mutex;
};

} // namespace orv::common::system

#endif
