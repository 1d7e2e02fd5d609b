#ifndef KARVEX_FILES_TESTS_OLDFILEHOLDERS_H
#define KARVEX_FILES_TESTS_OLDFILEHOLDERS_H

#include "files/tests/HeldFileChild.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orv::test
{

class FuseFolder;
class LoopDevice;

/// What keeps an old file's blocks from hold to letGo, whatever becomes of its name.
class OldFileHolder
{
public:
    virtual ~OldFileHolder() = default;
    /// Empty, or why the machine gives no such holder.
    virtual std::string hold(const std::string& target) = 0;
    virtual void letGo() = 0;
};

/// Mounts source at target (bound, or of type with options), in the calling thread's mount
/// namespace; empty, or why not.
std::string mountAt(const std::string& source, const std::string& target, const char* type = nullptr,
                    const std::string& options = std::string());
/// Unmounts target, failing the test where it cannot.
void unmount(const std::string& target);

/// A loop device backed by the old file, as a loop-mounted image, bound in scratch.
class LoopDeviceHolder : public OldFileHolder
{
public:
    explicit LoopDeviceHolder(std::string scratch);
    ~LoopDeviceHolder() override;

    std::string hold(const std::string& target) override;
    void letGo() override;

private:
    std::string m_Scratch;
    std::unique_ptr<LoopDevice> m_pLoop;
};

/**
 * A process that holds a file open, or only mapped (its descriptor closed), by path (the target, or
 * the target through an overlay: the same path in each try). Started in the machine's PID namespace,
 * before the service's side goes into one of its own, it stays outside that; started as root, it
 * stays root. setUp runs in it first: where it returns false, the process ends.
 */
class ProcessHolder : public OldFileHolder
{
public:
    explicit ProcessHolder(const std::string& path, bool mapped = false,
                           const std::function<bool()>& setUp = std::function<bool()>());
    ~ProcessHolder() override;

    std::string hold(const std::string&) override;
    void letGo() override;

private:
    PipedChild m_Process;
};

/**
 * The old file in flight in a unix socket of the test's: sent over a socket pair with SCM_RIGHTS,
 * the sender's own descriptor closed, received by no one. No process lists it among its descriptors.
 */
class InFlightHolder : public OldFileHolder
{
public:
    ~InFlightHolder() override;
    std::string hold(const std::string& target) override;
    void letGo() override;

private:
    int m_Pair[2] = {-1, -1};
};

/**
 * A root process that holds the old file open and also a file of a FUSE folder of the test's own,
 * mounted in folder (made) for another user without allow_other: root may not even stat that
 * descriptor, only the process's other ones.
 */
class BesideAnotherUsersFuseHolder : public OldFileHolder
{
public:
    explicit BesideAnotherUsersFuseHolder(const std::string& folder);
    ~BesideAnotherUsersFuseHolder() override;

    std::string hold(const std::string& target) override;
    void letGo() override;

private:
    std::string m_Folder;
    std::string m_WhyNot;
    std::unique_ptr<FuseFolder> m_pFuse;
    std::unique_ptr<ProcessHolder> m_pProcess;
};

/// How the overlay that a LayerOverlayHolder holds the old file through is made, and what becomes of
/// it.
enum class LayerShape
{
    /// Over the target's folder as lower layer, detached lazily (MNT_DETACH) once the file is open:
    /// in no mount table, alive while the file is held.
    DETACHED_LAZILY,
    /// Its lower layer given by the descriptor of a detached clone of the target's folder
    /// (open_tree(OPEN_TREE_CLONE), fsconfig "lowerdir+"): the layer lies in no mount table.
    CLONE_BY_DESCRIPTOR,
    /// Its lower layer the target's folder bound at a folder that a tmpfs covers once the overlay
    /// is made: the layer's path, as the mount table names it, reaches the tmpfs.
    PATH_COVERED,
};

/**
 * An overlay, made as shape says for each try at scratch's "overlay" (the target's folder as its
 * lower layer, beside scratch's empty folder "lower"), and a process that holds the target (leaf in
 * the target's folder) open through it. The second layer lies off the target's partition, so that
 * only the target's own layer, placed where it really lies, ties the overlay to the partition.
 */
class LayerOverlayHolder : public OldFileHolder
{
public:
    LayerOverlayHolder(const std::string& scratch, const std::string& leaf, LayerShape shape);

    std::string hold(const std::string& target) override;
    void letGo() override;

private:
    // Mounts the overlay over folder; empty, or why not.
    std::string mount(const std::string& folder);

    std::string m_Overlay;
    std::string m_Layer; // where PATH_COVERED binds the target's folder
    std::string m_Lower; // the second layer, off the target's partition
    LayerShape m_Shape;
    ProcessHolder m_Process;
};

/**
 * The old file bound at point (a file) through a second name in its folder, that name removed once
 * bound: the mount's root shows as ".../b//deleted", the old file has one name again.
 */
class RemovedNameBindHolder : public OldFileHolder
{
public:
    explicit RemovedNameBindHolder(std::string point);

    std::string hold(const std::string& target) override;
    void letGo() override;

private:
    std::string m_Point;
};

/// The old file, an erofs image, mounted at point (a folder) straight from the file, no loop device.
class ErofsImageHolder : public OldFileHolder
{
public:
    explicit ErofsImageHolder(std::string point);

    std::string hold(const std::string& target) override;
    void letGo() override;

private:
    std::string m_Point;
};

/// An erofs image of bytes (padded with zeros) of one file, made in folder with mkfs.erofs, the same
/// in every run; empty, with whyNot, where the machine makes none.
std::string makeErofsImage(const std::string& folder, uint64_t bytes, std::string& whyNot);

} // namespace orv::test

#endif
