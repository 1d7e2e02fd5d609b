#ifndef KARVEX_FILES_HOLDERS_KERNELLEASES_H
#define KARVEX_FILES_HOLDERS_KERNELLEASES_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The leases the kernel lists (/proc/locks: leases and delegations, by device and inode), read
 * without opening the file they are on: an open of a file another program holds a lease on sends
 * that program its break signal even where the open, made without waiting, is refused. The kernel
 * lists only the leases of processes the service's PID namespace shows.
 *
 * The kernel lists a lease with the process that took it, and keeps it as long as any copy of the
 * descriptor it was taken on is open: a lease the service let go lives on in a process forked from
 * it while it held that descriptor (one of its own, a program it starts, between its fork and its
 * exec), until that copy closes.
 */
class KernelLeases
{
public:
    KernelLeases() = delete;

    enum class Leased
    {
        NO,
        YES,
        OWN,     // every lease on it was taken by this process: see above
        UNKNOWN, // the list cannot be read: why says
    };

    /// Whether a lease (of any type, being broken or not) is on the file of device and inode.
    static Leased on(uint64_t device, uint64_t inode, std::string& why);

    /// Whether the line of /proc/locks line is a lease or a delegation on the file of device and inode
    /// ("1: LEASE  ACTIVE    WRITE 1234 fe:01:5678 0 EOF": the device's numbers in hex); holder is
    /// the process the line names (1234), 0 where it names none.
    static bool isLeaseOn(const std::string& line, uint64_t device, uint64_t inode, uint64_t& holder);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
