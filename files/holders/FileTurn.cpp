#include "files/holders/FileTurn.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
std::mutex s_Lock;
// Notified whenever a turn ends; guarded by s_Lock.
std::condition_variable s_Ended;
// The files whose turn a thread has; guarded by s_Lock.
std::set<std::pair<uint64_t, uint64_t>> s_Taken;
} // namespace

FileTurn::FileTurn(uint64_t device, uint64_t inode) : m_Device(device), m_Inode(inode)
{
    std::unique_lock<std::mutex> lock(s_Lock);
    s_Ended.wait(lock, [this] { return s_Taken.count({m_Device, m_Inode}) == 0; });
    s_Taken.insert({m_Device, m_Inode});
}

FileTurn::~FileTurn()
{
    {
        const std::lock_guard<std::mutex> lock(s_Lock);
        s_Taken.erase({m_Device, m_Inode});
    }
    s_Ended.notify_all();
}

} // namespace orv::velmora::system::swdownload::utils
