#ifndef KARVEX_FILES_HOLDERS_HELDFILES_H
#define KARVEX_FILES_HOLDERS_HELDFILES_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The files that processes hold open or mapped (a program running from a file maps it), as
 * /proc lists every process's descriptors and mappings, this process's included, and those of
 * its other threads where they are not the main thread's (a thread with a descriptor table of
 * its own; every thread's where the main thread's lists are empty: it ended while they run on),
 * also through an overlay (OverlayHolders); and the files the kernel holds for a loop device or
 * swap (KernelHolders), or a file bound at a mount point of the service's mount namespace or of any
 * other that a thread it sees is in, each namespace listed whole once (MountNamespaces). A
 * question is answered from the last look while that look is at most LOOK_AGE_MS old on the
 * clock, else from a new one: a removal is decided on a look no older, and a copy of many files
 * looks no more often. A process whose files the kernel hides from the service is passed over;
 * where the look cannot tell, every file counts as held: so also where the service cannot see
 * every process (it runs in a PID namespace of its own, /proc is not of its namespace, or /proc
 * is mounted so that it lists only the processes the service may look at, and it may not look at
 * every one). A look keeps the device and inode of each file held (of a descriptor, only a
 * regular file's), no more than the machine's open files, mappings, loop devices and swap files,
 * the mount points that may have a file bound at them and the overlays. No file is opened for
 * it, so no process notices the look. Questions may come from several threads.
 */
class HeldFiles
{
public:
    /// A file by its device and inode.
    using File = std::pair<uint64_t, uint64_t>;
    struct FileHash
    {
        std::size_t operator()(const File& file) const;
    };
    using Files = std::unordered_set<File, FileHash>;

    /// The age at which a look no longer answers: a process may open a file any time after it.
    static constexpr uint64_t LOOK_AGE_MS = 1000;

    /// When the first look through /proc is taken.
    enum class When
    {
        NOW,
        FIRST_QUESTION, // none for a copy that never asks
    };

    /// Looks through /proc now; what it passed over is logged at the first question.
    HeldFiles();
    explicit HeldFiles(When when);
    ~HeldFiles();
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;

    /**
     * Whether a process or the kernel held the file of device and inode at the look that
     * answers, or the look could not tell. path is the file's only name: a loop device is told
     * by the name its backing file has. A question logs, naming path, the processes passed
     * over (level 3) and why the look could not tell (level 4) where that differs from what the
     * log said last.
     */
    bool holds(uint64_t device, uint64_t inode, const std::string& path) const;

private:
    // Looks again where the last look is missing or too old; m_Lock held.
    void lookIfOld() const;

    // Guards every member below: a question waits for a look another thread takes.
    mutable std::mutex m_Lock;
    mutable bool m_Looked = false;
    mutable uint64_t m_LookedAt = 0; // the clock's monotonic milliseconds at the last look
    mutable Files m_Files;
    // The mount namespaces of the last look, and the overlays and what is held through them.
    struct Mounts;
    std::unique_ptr<Mounts> m_pMounts;
    // The bound loop devices by name, with their backing files' paths, told at each question.
    mutable std::vector<std::pair<std::string, std::string>> m_Loops;
    mutable bool m_Known = true;       // the look could tell
    mutable std::string m_Failure;     // why it could not
    mutable std::string m_Hidden;      // the ids of the processes passed over
    mutable std::string m_ToldHidden;  // the processes passed over, as the log said last
    mutable std::string m_ToldFailure; // why /proc could not tell, as the log said last
};

} // namespace orv::velmora::system::swdownload::utils

#endif
