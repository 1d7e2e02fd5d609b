#ifndef KARVEX_FILES_OVERLAYHOLDERS_H
#define KARVEX_FILES_OVERLAYHOLDERS_H

#include "files/holders/HeldFiles.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The overlays (overlayfs) of the mount namespaces a look listed, and the files that processes hold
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
 * file systems of its layers counts as held. An overlay is one file system (its device) in every
 * namespace that lists it; its layers are placed once, each reached from the root of a namespace
 * that lists it: a layer no namespace reaches, or that lies on an overlay, may lie on any file
 * system. A descriptor whose mount no namespace listed may be of any overlay.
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

    /// Notes a mount that namespace space (in the order listed) lists, where it is, for a log line:
    /// every one, so a descriptor's mount is known to be none of an overlay.
    void addMount(std::size_t space, uint64_t id, uint64_t device, const std::string& type,
                  const std::string& options, const std::string& where);

    /// Reaches path from the root of namespace space: true, with the device and type of the file
    /// system it lies on, where it can; else false, with why.
    using Reach = std::function<bool(std::size_t space, const std::string& path, uint64_t& device,
                                     std::string& type, std::string& why)>;
    /// Places each overlay's layers, each tried in the namespaces that list the overlay in the order
    /// they were listed until one reaches it; again while a pass places more (a layer may be reached
    /// only through an overlay placed before).
    void placeLayers(const Reach& reach);
    /// Whether the overlay of device has every layer placed on a file system the kernel serves
    /// itself, so its folders may be looked into.
    bool placedOnKernelServed(uint64_t device) const;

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
        uint64_t m_Device = 0;
        std::string m_Where;               // its first mount, as a log line names it
        std::vector<std::size_t> m_Spaces; // the namespaces that list it, in order
        std::vector<std::string> m_LayerPaths;
        std::vector<uint64_t> m_Layers; // each layer's device; 0 where it may lie anywhere
        std::vector<bool> m_Placed;     // each layer's reached (or found on an overlay)
        std::vector<bool> m_Served;     // each layer's placed on a file system the kernel serves
        std::string m_Unreached;        // a layer reached from none of its namespaces, and why
        bool m_KernelServed = false;    // every layer placed on a file system the kernel serves
        bool m_Upper = false;
        bool m_DataElsewhere = false;   // a file's data may lie in another layer file than it shows
        bool m_HeldUntold = false;      // a file is held through it whose inode says nothing
        std::vector<uint64_t> m_Inodes; // the inodes of the files held through it
    };
    static constexpr std::size_t NONE = ~std::size_t(0);

    // Every mount listed, by its ID: the overlay it is, or NONE.
    std::unordered_map<uint64_t, std::size_t> m_Mounts;
    std::vector<Overlay> m_Overlays;
    // (mount ID, inode) of what descriptors hold on devices without a disk.
    std::vector<std::pair<uint64_t, uint64_t>> m_ByMount;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
