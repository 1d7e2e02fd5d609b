#ifndef KARVEX_FILES_TESTS_MOUNTNAMESPACEEND_H
#define KARVEX_FILES_TESTS_MOUNTNAMESPACEEND_H

#include "files/holders/MountListing.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace orv::test
{

/**
 * The mount namespaces the threads of a child are in, other than the test's own, as the kernel
 * lists them. Such a namespace, and every mount of it, stays for as long as anything refers to it:
 * a process in it, or another program's open of it (a look of its own at every namespace, a
 * container runtime's), a while past its last process. A test that asks about what was bound there
 * once its processes ended waits for the kernel to let it go.
 */
class MountNamespaceEnd
{
public:
    /// The namespaces of the threads of process pid now.
    explicit MountNamespaceEnd(pid_t pid);

    /**
     * Once the child's processes ended: whether the kernel let every one of its namespaces go
     * within 30 s, sleeping 1, 2, 4 ... 256 ms between looks (true also for one the kernel does not
     * list to the test: nothing to wait for then). False, with why.
     */
    bool letGo(std::string& why) const;

private:
    // A mount of each namespace: it goes with it.
    std::vector<orv::velmora::system::swdownload::utils::MountListing::Mount> m_Mounts;
    std::vector<std::string> m_Names; // "mnt:[INODE]", for why
};

} // namespace orv::test

#endif
