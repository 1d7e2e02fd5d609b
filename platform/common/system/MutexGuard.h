#ifndef ORV_COMMON_SYSTEM_MUTEXGUARD_H
#define ORV_COMMON_SYSTEM_MUTEXGUARD_H

#include "platform/common/system/Mutex.h"

namespace orv::common::system
{

/// Holds a Mutex for its scope; unlock() and lock() release and retake it in between.
class MutexGuard
{
public:
    explicit MutexGuard(Mutex& mutex) : m_Mutex(mutex), m_Locked(true) { m_Mutex.lock(); }
    ~MutexGuard()
    {
        if (m_Locked)
        {
            m_Mutex.unlock();
        }
    }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

    void unlock()
    {
        if (m_Locked)
        {
            m_Locked = false;
            m_Mutex.unlock();
        }
    }
    void lock()
    {
        if (!m_Locked)
        {
            m_Mutex.lock();
            m_Locked = true;
        }
    }

private:
    Mutex& m_Mutex;
    bool m_Locked;
};

} // namespace orv::common::system

#endif
