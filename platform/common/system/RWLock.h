#ifndef ORV_COMMON_SYSTEM_RWLOCK_H
#define ORV_COMMON_SYSTEM_RWLOCK_H

#include <shared_mutex>

namespace orv::common::system
{

/// Any number of readers or one writer. UnLock releases whichever kind this thread holds.
class RWLock
{
public:
    RWLock() = default;
    RWLock(const RWLock&) = delete;
    RWLock& operator=(const RWLock&) = delete;

    void ReadLock();
    void WriteLock();
    void UnLock();

private:
    std::shared_mutex m_Mutex;
};

} // namespace orv::common::system

#endif
