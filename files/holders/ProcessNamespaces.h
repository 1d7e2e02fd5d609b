#ifndef KARVEX_FILES_HOLDERS_PROCESSNAMESPACES_H
#define KARVEX_FILES_HOLDERS_PROCESSNAMESPACES_H

#include <cstdint>
#include <functional>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

class MountNamespaces;

/**
 * The mount namespaces that the threads /proc shows are in, for a kernel that does not list the
 * namespaces themselves (or not to the service): each thread's namespace is listed once into the
 * namespaces (after the service's own). A namespace no thread is in is not seen; nor is one of a
 * process the service cannot see: false, with why, where /proc does not show every process of the
 * machine (the service runs in a PID namespace of its own, or /proc is mounted so that it lists
 * only some), where the kernel hides a thread's namespace from the service, or where a namespace
 * can be listed whole through none of its threads. A namespace the kernel lists itself, without a
 * thread, is reached through a thread found in it here (rootIn).
 */
class ProcessNamespaces
{
public:
    ProcessNamespaces() = delete;

    static bool read(MountNamespaces& spaces, std::string& failure);

    /**
     * A descriptor (O_PATH, the caller closes it) of the root of a thread /proc shows in the mount
     * namespace whose ns/mnt is of device and inode, one for which isRoot says yes: each process's
     * is tried, then its other threads'. -1 where none is.
     */
    static int rootIn(uint64_t nsDevice, uint64_t nsInode, const std::function<bool(int root)>& isRoot);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
