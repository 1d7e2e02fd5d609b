#ifndef KARVEX_FILES_TESTS_OVERLAYHOLDERS_H
#define KARVEX_FILES_TESTS_OVERLAYHOLDERS_H

#include "files/tests/MountNamespaceEnd.h"
#include "files/tests/OldFileHolders.h"

#include <memory>
#include <string>
#include <vector>

namespace orv::test
{

class HeldOldFileSweep;

/// How an overlay's options name its lower layers: by their plain paths; through a link on the
/// scratch side (the target's folder through a link to it, the other through a link to the
/// partition's root); with ".." through a folder beside on the scratch side; or as /proc/self/fd/N
/// of a descriptor that the mounting process holds on each. The kernel follows each as it mounts,
/// while the mount table shows the text as it was given.
enum class Naming
{
    PLAIN,
    THROUGH_A_LINK,
    WITH_DOT_DOT,
    BY_A_DESCRIPTOR,
};

/**
 * An overlay mounted over the sweep's target folder as its lower layer (beside an empty one, both
 * on the partition, named as naming says) or as its upper layer (its lower and work folders on the
 * partition), for each try, and a process that holds the target open or mapped through it. The
 * overlay is mounted once first, so its work folder takes its blocks before the first try.
 */
class OverlayHolder : public OldFileHolder
{
public:
    OverlayHolder(const HeldOldFileSweep& sweep, bool upper, bool mapped, Naming naming = Naming::PLAIN);

    std::string hold(const std::string&) override;
    void letGo() override;

private:
    // Mounts the overlay; empty, or why not.
    std::string mount() const;

    std::string m_Folder;
    std::string m_Overlay;
    Naming m_Naming;
    std::vector<std::string> m_Layers; // the lower layers as the options name them
    std::string m_Options;             // those of an overlay of it as upper layer
    std::string m_WhyNot;
    ProcessHolder m_Process;
};

/**
 * A process in a container: in a mount namespace of its own it mounts a tmpfs, inside that an
 * overlay whose lower layer is the sweep's target folder (beside an empty one on the partition) by
 * the path it has there then, pivots into the tmpfs as its root and detaches the old one. It holds
 * the target open or mapped through the overlay for as long as it runs: the overlay and the
 * namespace go with it. Its mount table names layers by paths that lead nowhere there now.
 */
class ContainerOverlayHolder : public OldFileHolder
{
public:
    ContainerOverlayHolder(const HeldOldFileSweep& sweep, bool mapped);

    std::string hold(const std::string&) override;
    void letGo() override;

private:
    std::string m_Root;
    std::string m_Options;
    bool m_Mapped;
    std::unique_ptr<PipedChild> m_pProcess;
    std::unique_ptr<MountNamespaceEnd> m_pEnd;
};

} // namespace orv::test

#endif
