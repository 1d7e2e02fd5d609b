#ifndef KARVEX_FILES_KERNELHOLDERS_H
#define KARVEX_FILES_KERNELHOLDERS_H

#include "files/holders/HeldFiles.h"
#include "files/holders/MountListing.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

class MountNamespaces;

/**
 * Files that the kernel itself holds and no process's descriptor or mapping shows, as the kernel
 * lists them: the file a loop device is backed by (a loop-mounted image) and a swap file (a file
 * bound at a mount point MountNamespaces tells). Removing such a file frees none of its blocks
 * while it is held. Each is told without opening the file; where the kernel cannot tell, failure
 * says why (PATH : WHY) and the caller counts every file as held.
 */
class KernelHolders
{
public:
    using Files = HeldFiles::Files;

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
     * and it is told by that path alone, reached from the service's root (spaces) one name at a
     * time: no link followed, no folder looked into on a file system another program serves. False,
     * with why naming the device, where such a path reaches another file here, or nothing: it may
     * name this file in another mount namespace.
     */
    static bool readLoopFiles(uint64_t device, uint64_t inode, const std::string& path, const Loops& loops,
                              const MountNamespaces& spaces,
                              const std::function<bool(const MountListing::Mount&)>& overlayOk, Files& files,
                              std::string& failure);

    /// Adds the swap files (/proc/swaps), each reached from the service's root as a loop device's
    /// file is: false where one cannot be told.
    static bool readSwaps(const MountNamespaces& spaces,
                          const std::function<bool(const MountListing::Mount&)>& overlayOk, Files& files,
                          std::string& failure);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
