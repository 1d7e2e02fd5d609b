#ifndef KARVEX_FILES_KERNELHOLDERS_H
#define KARVEX_FILES_KERNELHOLDERS_H

#include "files/HeldFiles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The files that the kernel itself holds and no process's descriptor or mapping shows, as the
 * kernel lists them: the file a loop device is backed by (a loop-mounted image), a file bound
 * at a mount point (a bind mount of a file) and a swap file. Removing such a file frees none of
 * its blocks while it is held. Each is told without opening the file; where the kernel cannot
 * tell, failure says why (PATH : WHY) and the caller counts every file as held.
 */
class OverlayHolders;

class KernelHolders
{
public:
    using Files = HeldFiles::Files;
    /// A mount namespace other than the service's, by its /proc/PID/ns/mnt, and the processes a
    /// look saw in it: its mounts are reached through the root of one still in it, the one whose
    /// table was read first. It holds its mounts while any process is in it.
    struct Namespace
    {
        uint64_t m_Device = 0;
        uint64_t m_Inode = 0;
        std::vector<pid_t> m_Processes; // not yet seen to have ended or left it, in the order seen
    };
    /// A mount point that may have a file bound at it, as a mount table gives it.
    struct Mount
    {
        uint64_t m_Device = 0;                   // its file system's
        uint64_t m_Id = 0;                       // the mount's own ID
        std::shared_ptr<Namespace> m_pNamespace; // whose table gave it; nullptr for the service's own
        std::string m_Point;                     // where, as its table names it
    };
    using Mounts = std::vector<Mount>;

    /// A bound loop device by its name in /sys/block ("loop3"), and the path of the file it is
    /// backed by as the kernel prints it for this thread.
    using Loop = std::pair<std::string, std::string>;
    using Loops = std::vector<Loop>;

    /**
     * Reads the bound loop devices with the paths of their backing files
     * (/sys/block/loopN/loop/backing_file), under no lock another program's loop request may
     * hold: no loop device is opened or asked. A path is the file's place in the mount namespace
     * of the mount it was opened through, so here it may reach another file or none; but it ends
     * in the file's own name, unless the file was opened as a mount's root. False, with why,
     * where a path cannot tell which file it is: it cannot be read, it ends in no name of a
     * file, or the name was removed (" (deleted)": the file may live on under another).
     */
    static bool readLoopDevices(Loops& loops, std::string& failure);

    /**
     * Adds the file of device and inode, whose only name is the last of path, where a loop
     * device of loops is backed by it. Only a loop device whose path ends in that name can be,
     * and it is told by that path alone where the path lies, by this thread's mount table, on a
     * mount of device: walked from that mount point without leaving its mount or following a
     * link, so no other file system is asked. False, with why naming the device, where such a
     * path lies elsewhere or leads to another file here: it may name this file in another mount
     * namespace.
     */
    static bool readLoopFiles(uint64_t device, uint64_t inode, const std::string& path, const Loops& loops,
                              Files& files, std::string& failure);

    /// Adds the swap files (/proc/swaps): false where one cannot be told.
    static bool readSwaps(Files& files, std::string& failure);

    /**
     * Adds the mount points of the mount table at table (opened relative to folder) that may have a
     * file bound at them: those whose mount shows less than its file system's root, of pNamespace
     * (nullptr for this thread's own table, /proc/thread-self/mountinfo; else the table of its
     * first process, /proc/PID/mountinfo, its paths below /proc/PID/root); and notes every mount
     * of it in overlays. False, with failure, where the table cannot be read (errno kept).
     */
    static bool readBindMounts(int folder, const std::string& table,
                               const std::shared_ptr<Namespace>& pNamespace, Mounts& mounts,
                               OverlayHolders& overlays, std::string& failure);

    /// Adds the files bound at the mounts of device, and drops those mounts from the list, so a
    /// mount point is looked at once for each device asked about; false where one cannot be told,
    /// also where its path now reaches another mount (one mounted over a folder on the way) while
    /// its table still lists it. A mount gone from its table since holds nothing. A mount of another
    /// namespace is reached through its processes in turn, passing over those that ended or left
    /// it since (dropped from the namespace's list); once none is left, it holds nothing.
    static bool readBoundFiles(uint64_t device, Mounts& mounts, Files& files, std::string& failure);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
