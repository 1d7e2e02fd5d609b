#ifndef KARVEX_FILES_HOLDERS_WRITELEASE_H
#define KARVEX_FILES_HOLDERS_WRITELEASE_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

class LeasePauses;

/**
 * Whether any other open of a regular file exists, as the kernel tells it: it grants a write lease
 * on a descriptor of the file only while no other open of it exists anywhere (a descriptor of any
 * process in any namespace, the service's own included, one in flight in a unix socket, a mapping
 * whose descriptor was closed, a loop device's or a file-backed mount's backing file, an overlay's
 * open of its layer's file, a running program), and while the lease is held every other open of the
 * file waits for it.
 *
 * A question opens the file for reading only, without waiting (no link followed, no access time
 * written), below its folder's descriptor, and it must still be the file of device and inode the
 * caller counted: so no program's start from it is ever refused. A file that cannot be written
 * (immutable, append-only, verity-protected, on a read-only mount, no right to write it) is told
 * from its attributes, its mount and its access rights, as the removal could not empty it. A file
 * another program holds a lease on (KernelLeases) is held before it is opened, so that program gets
 * no break signal. A refused lease is asked again after the pauses of its copy (LeasePauses): an
 * open that only passes makes no free file held. The lease's break signal is one the service
 * ignores, so another program's open never ends the service; a lease is held only across the
 * question or the removal, with no lock taken and no wait inside it, so such an open waits no
 * longer than that. Questions about one file take turns (FileTurn); about others they never wait for
 * each other. A file that is a mount point is never opened (its mount may be of a file system
 * another program serves): a mount holds it.
 *
 * Only the removal opens the file for writing, once its last name is gone and its lease let go
 * (reopened through the lease's descriptor): only a start that met that very instant may be refused.
 * It empties the file only under a write lease on that descriptor, the file's one open: an open that
 * came at that instant either keeps the old data whole (the file is not emptied) or waits and finds
 * the file emptied, never the data and then the file emptied under it.
 * What keeps the inode without an open (an O_PATH descriptor, an unread file-access event, an
 * overlay's lookup, a bind mount) a lease does not tell: the removal empties the file once its last
 * name is gone, so those keep no blocks. A bind mount the caller tells apart first, as its data must
 * stay.
 */
class WriteLease
{
public:
    WriteLease() = delete;

    enum class Answer
    {
        NONE,    // no other open exists: the lease was granted
        HELD,    // another open (or another program's lease) exists, or a mount stands on it: why says
        UNKNOWN, // no lease can be had (no right to it, leases off, none on its file system, not
                 // writable): why says
    };

    /// Asks for a lease on the file leaf below folder and ends it at once, pausing as pauses allow.
    static Answer ask(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                      LeasePauses& pauses, std::string& why);
    /// The same, as the only question of a copy.
    static Answer ask(int folder, const std::string& leaf, uint64_t device, uint64_t inode, std::string& why);

    /// How a removal under a lease went.
    enum class Removal
    {
        REMOVED, // removed and emptied under the lease: its blocks are free
        OPENED,  // the same, but an open came at that instant: it has the emptied file
        NAMED,   // removed, but it has another name now and keeps its data (why says)
        KEPT,    // removed, but not emptied (an open that came at that instant keeps its data, or it
                 // could not be): it may keep its blocks (why says)
        HELD,    // kept: another open exists (Answer::HELD)
        UNKNOWN, // kept: no lease can be had (why says)
        FAILED,  // kept: it could not be removed, or its name stands for another file (why says)
    };

    /// Removes leaf below folder under a granted lease only, and empties it where that was its last
    /// name; where no lease is granted within pauses it stays.
    static Removal remove(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                          LeasePauses& pauses, std::string& why);
    /// The same, as the only removal of a copy.
    static Removal remove(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                          std::string& why);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
