#ifndef KARVEX_FILES_HOLDERS_HELDFILES_H
#define KARVEX_FILES_HOLDERS_HELDFILES_H

#include "files/holders/LeasePauses.h"
#include "files/holders/WriteLease.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

class MountNamespaces;

/**
 * Whether removing a file of one name frees its blocks, as the kernel tells what keeps them once
 * the name is gone: an open of it anywhere (WriteLease), or a mount of it in any mount namespace
 * (MountNamespaces: every namespace the kernel lists, else every one a thread the service sees is
 * in). A second name the caller tells by the link count. The mounts are listed once for questions
 * no more than LOOK_AGE_MS apart on the clock; the opens are asked at each question, and the removal
 * itself is done under the lease that answers it, the file emptied once its name is gone, so that
 * what refers to it without an open keeps no blocks. Where the kernel cannot tell, removing the file
 * frees nothing, and the log says why once while it stays so.
 *
 * One object serves one copy: its questions' pauses add up to LeasePauses::PAUSES_MS over the files
 * found held, however many (LeasePauses), so a held file costs the copy no pauses of its own.
 * Questions may come from several threads; no lease is taken and no pause made under its lock.
 */
class HeldFiles
{
public:
    /// The age at which a listing of the mounts no longer answers.
    static constexpr uint64_t LOOK_AGE_MS = 1000;

    /// When the mounts are first listed.
    enum class When
    {
        NOW,
        FIRST_QUESTION, // none for a copy that never asks
    };

    HeldFiles();
    explicit HeldFiles(When when);
    ~HeldFiles();
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;

    /**
     * Whether something keeps the blocks of the regular file leaf below folder (an open folder),
     * of device and inode, once its name goes, or the kernel cannot tell: a mount of it, or an
     * open of it now (a lease taken and ended at once, never waited for). path names it for the
     * log; in the service's namespace it is the file's only name.
     */
    bool holds(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
               const std::string& path) const;

    /// How a removal for room went.
    enum class Removal
    {
        FREED,  // removed and emptied: its blocks are free, also where an open came at that instant
                // (logged)
        KEPT,   // removed, but it has another name now or could not be emptied: its blocks may stay
                // (logged)
        HELD,   // kept: something keeps its blocks, or the kernel cannot tell (logged as holds does)
        FAILED, // kept: it could not be removed, or its name stands for another file (logged)
    };
    /// Removes the file as holds asks of it, under the lease that answers: only where nothing
    /// keeps its blocks.
    Removal removeFreeing(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                          const std::string& path) const;

private:
    // Whether a mount keeps the file (or the listing cannot tell), with why, from a listing no older
    // than LOOK_AGE_MS.
    WriteLease::Answer mounts(uint64_t device, uint64_t inode, const std::string& path,
                              std::string& why) const;
    // Lists the mounts again where the last listing is missing or too old; m_Lock held.
    void listIfOld() const;
    // Logs what holds the file, and why the kernel cannot tell where that differs from what the log
    // said last.
    void tell(WriteLease::Answer answer, const std::string& path, const std::string& why) const;

    // The pauses of this copy's questions.
    mutable LeasePauses m_Pauses;
    // Guards every member below: a question waits for a listing another thread takes.
    mutable std::mutex m_Lock;
    mutable bool m_Listed = false;
    mutable uint64_t m_ListedAt = 0; // the clock's monotonic milliseconds at the last listing
    std::unique_ptr<MountNamespaces> m_pSpaces;
    mutable bool m_Known = true;       // the last listing is whole
    mutable std::string m_Failure;     // why it is not
    mutable std::string m_ToldFailure; // why the kernel could not tell, as the log said last
};

} // namespace orv::velmora::system::swdownload::utils

#endif
