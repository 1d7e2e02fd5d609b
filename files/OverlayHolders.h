#ifndef KARVEX_FILES_OVERLAYHOLDERS_H
#define KARVEX_FILES_OVERLAYHOLDERS_H

#include "files/HeldFiles.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The overlays (overlayfs) of the mount tables a look read, and the files that processes hold
 * through them. /proc tells such a file by the overlay's device (a descriptor's stat, where its
 * layers lie on one file system or their inodes are mapped into one range, and a mapping always)
 * or by a device of the overlay's own for each layer, never by the layer's: a descriptor is told
 * by the mount it was opened through, a mapping by the overlay's device. An overlay without an
 * upper layer shows each file by its layer file's inode (where its layers lie on several file
 * systems, maybe with the layer's index in the high bits), so a file held through it is told, at
 * worst one of another layer's file system with the same number counted too. One with an upper
 * layer, or whose files may keep their data in another layer's file (a layer of data only,
 * metacopy), cannot tell which layer file is held (a file copied up shows the inode of the lower file
 * it was copied from, or its upper file's, while a process may hold the upper one, or the lower
 * one it opened before the copy), so while a process holds any file through it, every file of the
 * file systems of its layers counts as held. A layer is found by its path in the mount table that
 * lists the overlay, on the last mount whose point is its longest leading folder; a layer that
 * cannot be found (a path not absolute) or is found on an overlay (one over another, or a path
 * named in another mount namespace) may lie on any file system.
 */
class OverlayHolders
{
public:
    /// How a file stands with respect to the overlays.
    enum class Answer
    {
        FREE,    // no file held through an overlay is it
        HELD,    // held through one
        UNKNOWN, // cannot be told: why says why
    };

    /// Forgets the last look.
    void clear();

    /// A mount table is read next, its mount points reached below root ("" for the service's own,
    /// "/proc/PID/root" for another mount namespace's).
    void beginTable(const std::string& root);
    /// Notes a mount of the table being read (every one: their points find the layers).
    void addMount(uint64_t id, uint64_t device, const std::string& mountPoint, const std::string& type,
                  const std::string& options);
    /// The table being read is whole: its overlays' layers are found on its mounts.
    void endTable();
    /// The table being read could not be read whole: what was noted of it is dropped.
    void dropTable();

    /// Notes a regular file that a descriptor holds on a device without a disk of its own (an
    /// overlay's, a tmpfs's), by the mount it was opened through (0: not told) and its inode.
    void heldThrough(uint64_t mountId, uint64_t inode);
    /// Once every process was read: the files of the look on an overlay's device (mappings) are
    /// held through it.
    void endLook(const HeldFiles::Files& files);

    /// How the file of device and inode stands; why says why where it cannot be told.
    Answer holds(uint64_t device, uint64_t inode, std::string& why) const;

private:
    struct Overlay
    {
        uint64_t m_Id = 0;
        uint64_t m_Device = 0;
        std::string m_MountPoint;
        std::vector<std::string> m_LayerPaths; // until its table is whole
        std::vector<uint64_t> m_Layers;        // each layer's device; 0 where it cannot be found
        bool m_Upper = false;
        bool m_DataElsewhere = false;   // a file's data may lie in another layer file than it shows
        bool m_HeldUntold = false;      // a file is held through it whose inode says nothing
        std::vector<uint64_t> m_Inodes; // the inodes of the files held through it
    };

    // The mount points of the table being read and their devices.
    std::vector<std::pair<std::string, uint64_t>> m_Points;
    std::string m_Root; // of the table being read
    std::vector<Overlay> m_Overlays;
    std::size_t m_TableStart = 0; // the first overlay of the table being read
    // (mount ID, inode) of what descriptors hold on devices without a disk.
    std::vector<std::pair<uint64_t, uint64_t>> m_ByMount;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
