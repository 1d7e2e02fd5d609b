/*
 * Keeps one mount of each foreign mount namespace that a process's threads are in, and later polls
 * until those mounts are gone, which tells that the namespaces went too. The constructor has to
 * run while the process is alive, because it walks the process's task folder in /proc. letGo
 * belongs after its end and works only from what was noted then; with nothing noted it returns
 * true at once.
 */
#include "files/tests/MountNamespaceEnd.h"

#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orv::test
{

using orv::common::os::FileDescriptor;
using orv::velmora::system::swdownload::utils::MountListing;

MountNamespaceEnd::MountNamespaceEnd(pid_t pid)
{
    struct stat own = {};
    if (::stat("/proc/thread-self/ns/mnt", &own) != 0)
    {
        return;
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* const pFolder = ::opendir(tasks.c_str());
    if (pFolder == nullptr)
    {
        return;
    }
    // Starting with the test's own inode keeps its own namespace out, and threads that share a
    // namespace add it once.
    std::vector<ino_t> seen{own.st_ino};
    for (const dirent* pEntry = ::readdir(pFolder); pEntry != nullptr; pEntry = ::readdir(pFolder))
    {
        const std::string name = pEntry->d_name;
        if (name == "." || name == "..")
        {
            continue;
        }
        const FileDescriptor ns(::open((tasks + "/" + name + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC));
        struct stat space = {};
        if (ns.get() < 0 || ::fstat(ns.get(), &space) != 0 ||
            std::find(seen.begin(), seen.end(), space.st_ino) != seen.end())
        {
            continue;
        }
        seen.push_back(space.st_ino);
        MountListing::Mounts mounts;
        std::string cannot;
        if (MountListing::listOther(ns.get(), mounts, cannot) && !mounts.empty() &&
            mounts.front().m_Unique != 0)
        {
            m_Mounts.push_back(mounts.front());
            m_Names.push_back("mnt:[" + std::to_string(space.st_ino) + "]");
        }
    }
    ::closedir(pFolder);
}

bool MountNamespaceEnd::letGo(std::string& why) const
{
    std::chrono::milliseconds pause(1);
    std::chrono::milliseconds waited(0);
    // The index moves on only once a mount is gone, while waited is never reset, so the 30 s are
    // shared by all the namespaces. The pauses add up to 511 ms when the first one of 256 ms is
    // over.
    for (std::size_t index = 0; index < m_Mounts.size();)
    {
        if (!MountListing::stillMounted(m_Mounts[index]))
        {
            ++index;
            continue;
        }
        if (waited >= std::chrono::seconds(30))
        {
            why = "something kept the mount namespace " + m_Names[index] + " for 30 s past its last process";
            return false;
        }
        std::this_thread::sleep_for(pause);
        waited += pause;
        pause = std::min(pause * 2, std::chrono::milliseconds(256));
    }
    return true;
}

} // namespace orv::test
