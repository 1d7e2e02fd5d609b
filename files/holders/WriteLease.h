#ifndef KARVEX_FILES_HOLDERS_WRITELEASE_H
#define KARVEX_FILES_HOLDERS_WRITELEASE_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

/**
 * Whether any other open of a regular file exists, as the kernel tells it: it grants a write lease
 * on a descriptor of the file only while no other open of it exists anywhere (a descriptor of any
 * process in any namespace, one in flight in a unix socket, a mapping whose descriptor was closed,
 * a loop device's or a file-backed mount's backing file, an overlay's open of its layer's file, a
 * running program), and while the lease is held every other open of the file waits for it.
 *
 * The file is opened read-only without waiting (no link followed, no access time written), below
 * its folder's descriptor, and must still be the file of device and inode the caller counted. The
 * lease's break signal is one the service ignores, so another program's open never ends the
 * service; a lease is held only across the question or the removal, with no lock taken and no wait
 * inside it, so such an open waits no longer than that. The service's own questions take their turns
 * (before a file is opened), so that two of them about one file never see each other's open. A file that is a
 * mount point is never opened (its mount may be of a file system another program serves): a mount holds it.
 *
 * A bind mount of the file and an O_PATH descriptor hold it without an open: a lease does not tell
 * them.
 */
class WriteLease
{
public:
    WriteLease() = delete;

    enum class Answer
    {
        NONE,    // no other open exists: the lease was granted
        HELD,    // another open (or another program's lease) exists, or a mount stands on it
        UNKNOWN, // no lease can be had (no right to it, leases off, none on its file system): why says
    };

    /// Asks for a lease on the file leaf below folder and ends it at once.
    static Answer ask(int folder, const std::string& leaf, uint64_t device, uint64_t inode, std::string& why);

    /// How a removal under a lease went.
    enum class Removal
    {
        REMOVED, // removed while no other open existed: its blocks are free
        OPENED,  // removed, but an open came at that instant and holds it now
        HELD,    // kept: another open exists (Answer::HELD)
        UNKNOWN, // kept: no lease can be had (why says)
        FAILED,  // kept: it could not be removed (errno in why)
    };

    /// Removes leaf below folder under a granted lease only; where none is granted it stays.
    static Removal remove(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                          std::string& why);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
