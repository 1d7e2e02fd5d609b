#ifndef KARVEX_FILES_TESTS_LOOPPARTITION_H
#define KARVEX_FILES_TESTS_LOOPPARTITION_H

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orv::common::os
{
class FileDescriptor;
}

namespace orv::test
{

/// How LoopPartition::make formats and mounts a partition; the defaults are the unit's.
struct LoopFormat
{
    /// Its block size, in bytes (ext4).
    unsigned blockSize = 4096;
    /// Whether a share of its blocks is kept for root (ext4, mkfs.ext4's default); without, the free
    /// room statvfs tells is all a writer gets.
    bool reserved = true;
    /// Where it is mounted; empty: the folder's "mnt".
    std::string mountPoint;
    /// The seed of its folders' name hashes (a UUID), so the blocks a folder takes are the same in
    /// every run; empty: mkfs.ext4 draws one.
    std::string hashSeed;
    /// Its type where it is of the ext family: "ext2", "ext3" or "ext4", made and mounted as such.
    std::string extType = "ext4";
    /// Its inodes' size, in bytes (ext4): 128 leaves no room in them for attributes.
    unsigned inodeSize = 256;
    /// Where not 0, it gives room in clusters of this many bytes (ext4's bigalloc).
    unsigned clusterSize = 0;
    /// Where set, it keeps an attribute value too large for an attribute block in an inode of its
    /// own, shared by the files with an equal value (ext4's ea_inode).
    bool valueInodes = false;
    /// Further options of a tmpfs ("huge=always"); a tmpfs of 0 bytes has no limit.
    std::string tmpfsOptions;
    /// The file system it holds.
    enum class Kind
    {
        EXT4,
        /// No image behind it (its power is never cut).
        TMPFS,
        /// In memory without a limit, no image behind it.
        RAMFS,
        /// Copies on write, data and metadata in mixed block groups (mkfs.btrfs --mixed), as a
        /// small partition takes them; its power is never cut.
        BTRFS
    };
    Kind kind = Kind::EXT4;
};

/**
 * An ext4 partition of a test's own, whose power can be cut as a reset of the unit cuts it: an
 * image file on a tmpfs of its own in a folder of the test's, behind a loop device that detaches
 * itself once unused,
 * mounted data=ordered (the unit's mode) at that folder's "mnt"; or a tmpfs or a btrfs of its own
 * there (LoopFormat::kind). The mounts live in a mount namespace of this process's own, made
 * once, so a test that dies leaves nothing in the machine's mount table. All calls on the thread
 * that made it.
 */
class LoopPartition
{
public:
    /// What of the partition's journal had reached its disk when the power went.
    enum class Journal
    {
        /// Only what was synced: every change since the journal's last commit is lost.
        AS_SYNCED,
        /// Its commit came right before the cut, as its periodic commit can at any moment: every
        /// change of names so far is on the disk, file data not yet given blocks (delayed
        /// allocation) is not.
        COMMITTED
    };

    /// A fresh partition of bytes in folder, mounted; nullptr, with whyNot, where this machine
    /// gives the process none (not root, no loop devices, no mkfs of its kind, mounts not
    /// permitted).
    static std::unique_ptr<LoopPartition> make(const std::string& folder, std::string& whyNot,
                                               uint64_t bytes = 64 * 1048576,
                                               const LoopFormat& format = LoopFormat());
    /// A fresh btrfs of 64 MiB (mixed block groups) in folder, mounted, as make makes one.
    static std::unique_ptr<LoopPartition> makeBtrfs(const std::string& folder, std::string& whyNot);
    ~LoopPartition();
    LoopPartition(const LoopPartition&) = delete;
    LoopPartition& operator=(const LoopPartition&) = delete;

    /// The folder it is mounted at.
    const std::string& root() const { return m_MountPoint; }
    /// The path of name on it.
    std::string file(const std::string& name) const { return m_MountPoint + "/" + name; }
    /// The device number its files have (st_dev).
    dev_t device() const;

    /// On a btrfs partition: makes the subvolume name on it, whose files together cannot take more
    /// than bytes (a qgroup limit: a write past it fails with EDQUOT, while the free room the file
    /// system tells stays what it was). Empty, or why not (quotas not to be had here).
    std::string makeLimitedSubvolume(const std::string& name, uint64_t bytes) const;

    /// Everything written so far is on its disk.
    void sync() const;
    /// Its disk takes nothing new from now on (ext4 only): the tmpfs its image lies on is filled, so
    /// each write to a block of the image not written before fails, as on a disk that fails writes.
    void fillImageFolder() const;
    /// The power goes now (ext4 only): nothing more reaches the disk than journal says; then it is
    /// unmounted.
    void powerCut(Journal journal);
    /// The power goes now, as powerCut, but it stays mounted: what still has a file of it open closes
    /// it, with nothing more reaching the disk, before unmount.
    void powerGoes(Journal journal) const;
    /// Unmounted cleanly, everything on its disk.
    void unmount();
    /// Mounts the image again at the same folder, as the next start mounts its partition: behind
    /// the same loop device (the same st_dev), or with otherDevice behind another one.
    void remount(bool otherDevice);

private:
    LoopPartition(const std::string& folder, const std::string& mountPoint, LoopFormat::Kind kind);
    // Binds the image to a free loop device, another than the one held now, which is let go
    // once the new one is bound. Empty, or why not.
    std::string attach();
    // Mounts the bound loop device at the mount point; errno is kept on failure.
    bool mount();
    // Mounts the tmpfs the image lies on, for an image of bytes. Empty, or why not.
    std::string mountImageFolder(uint64_t bytes);

    std::string m_Folder;
    std::string m_Image;
    std::string m_MountPoint;
    std::string m_DevicePath;
    LoopFormat::Kind m_Kind;
    std::string m_ExtType = "ext4"; // the type it is mounted as, of the ext family
    // The loop device the image is bound to, held open: it stays bound after an unmount, so the
    // partition comes back under the same device number, until attach binds another one.
    std::unique_ptr<orv::common::os::FileDescriptor> m_pLoop;
    bool m_Mounted;
    bool m_ImageMounted; // the tmpfs of the image, at the folder's "image"
};

/**
 * A file bound to a loop device of the test's own, as a loop-mounted image binds its
 * file: the device holds the file, whatever becomes of its name, until it is let go (release, or
 * the end of the test's process).
 */
class LoopDevice
{
public:
    /// file bound to a free loop device (its node made in folder where /dev has none), read-only
    /// unless writable; nullptr, with whyNot, where this machine gives the process none.
    static std::unique_ptr<LoopDevice> bind(const std::string& file, const std::string& folder,
                                            std::string& whyNot, bool writable = false);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    /// The device's node.
    const std::string& path() const { return m_Path; }
    /// Lets the file go: unbound once no other process has the device open.
    void release();

private:
    LoopDevice();

    std::string m_Path;
    std::unique_ptr<orv::common::os::FileDescriptor> m_pLoop;
};

/**
 * Mounts an empty tmpfs over /dev, in the calling thread's mount namespace (one of its own), with a
 * node for each loop device of /sys/block that every user may read: a process that gave up root may
 * then open them as root does. Empty, or why not.
 */
std::string mountLoopNodesForEveryone();

/// Runs program with args, its output dropped, looked for in the system's folders and then on the
/// path; empty, or why not.
std::string runProgram(const std::string& program, const std::vector<std::string>& args);

} // namespace orv::test

#endif
