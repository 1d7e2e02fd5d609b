#include "platform/common/system/RWLock.h"

#include <map>

namespace orv::common::system
{

namespace
{
// Which kind of lock this thread holds on each RWLock, so UnLock knows what to release.
thread_local std::map<const RWLock*, bool> t_HeldForWrite;
} // namespace

void RWLock::ReadLock()
{
    m_Mutex.lock_shared();
    t_HeldForWrite[this] = false;
}

void RWLock::WriteLock()
{
    m_Mutex.lock();
    t_HeldForWrite[this] = true;
}

void RWLock::UnLock()
{
    auto it = t_HeldForWrite.find(this);
    const bool write = it != t_HeldForWrite.end() && it->second;
    if (it != t_HeldForWrite.end())
    {
        t_HeldForWrite.erase(it);
    }
    if (write)
    {
        m_Mutex.unlock();
    }
    else
    {
        m_Mutex.unlock_shared();
    }
}

} // namespace orv::common::system
