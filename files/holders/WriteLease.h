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
 * The file is opened for reading and writing without waiting (no link followed, no access time
 * written), below its folder's descriptor, and must still be the file of device and inode the caller
 * counted. A file another program holds a lease on (KernelLeases) is held before it is opened, so
 * that program gets no break signal. A lease refused is asked again on the same descriptor after
 * pauses that double from FIRST_PAUSE_MS, PAUSES_MS in all, before the file counts as held: an open
 * that only passes (a file-access listener's look at the service's own open) makes no free file
 * held. The lease's break signal is one the service ignores, so another program's open never ends
 * the service; a lease is held only across the question or the removal, with no lock taken and no
 * wait inside it, so such an open waits no longer than that. The service's own questions take their
 * turns (before a file is opened), so that two of them about one file never see each other's open. A
 * file that is a mount point is never opened (its mount may be of a file system another program
 * serves): a mount holds it.
 *
 * What keeps the inode without an open (an O_PATH descriptor, an unread file-access event, an
 * overlay's lookup, a bind mount) a lease does not tell: the removal empties the file through the
 * lease's descriptor once its last name is gone, so those keep no blocks. A bind mount the caller
 * tells apart first, as its data must stay.
 */
class WriteLease
{
public:
    WriteLease() = delete;

    /// The first pause before a refused lease is asked again, and the pauses' bound in all.
    static constexpr uint32_t FIRST_PAUSE_MS = 2;
    static constexpr uint32_t PAUSES_MS = 100;

    enum class Answer
    {
        NONE,    // no other open exists: the lease was granted
        HELD,    // another open (or another program's lease) exists, or a mount stands on it: why says
        UNKNOWN, // no lease can be had (no right to it, leases off, none on its file system, not
                 // writable): why says
    };

    /// Asks for a lease on the file leaf below folder and ends it at once.
    static Answer ask(int folder, const std::string& leaf, uint64_t device, uint64_t inode, std::string& why);

    /// How a removal under a lease went.
    enum class Removal
    {
        REMOVED, // removed and emptied under the lease: its blocks are free
        OPENED,  // the same, but an open came at that instant: it has the emptied file
        NAMED,   // removed, but it has another name now and keeps its data (why says)
        KEPT,    // removed, but it could not be emptied and may keep its blocks (why says)
        HELD,    // kept: another open exists (Answer::HELD)
        UNKNOWN, // kept: no lease can be had (why says)
        FAILED,  // kept: it could not be removed, or its name stands for another file (why says)
    };

    /// Removes leaf below folder under a granted lease only, and empties it where that was its last
    /// name; where no lease is granted it stays.
    static Removal remove(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                          std::string& why);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
