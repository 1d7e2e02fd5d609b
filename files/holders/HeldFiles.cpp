/*
 * Decides whether removing a name would free the file's blocks, and removes it only then. A
 * question goes first to the mount listing, refreshed under m_Lock once it is too old, and goes on
 * to the lease only where no mount binds the file. The lease work runs with m_Lock released, and
 * tell takes the lock again to log the answer. An answer that stays unknown is treated as held
 * throughout.
 */
#include "files/holders/HeldFiles.h"

#include "files/FileSystemImpl.h"
#include "files/holders/MountNamespaces.h"
#include "files/holders/ProcessNamespaces.h"
#include "files/holders/WriteLease.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/time/Clock.h"

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::time::Clock;

HeldFiles::HeldFiles() : HeldFiles(When::NOW) {}

// Defined here because the header only declares MountNamespaces, and the unique_ptr needs the
// whole type to delete it.
HeldFiles::~HeldFiles() = default;

// With FIRST_QUESTION m_Listed stays false, so the first call of mounts does the listing.
HeldFiles::HeldFiles(When when) : m_pSpaces(std::make_unique<MountNamespaces>())
{
    if (when == When::NOW)
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        listIfOld();
    }
}

void HeldFiles::listIfOld() const
{
    const uint64_t now = Clock::getMonotonicMillis();
    // A listing begun at 5000 still answers at 6000; at 6001 the mounts are listed again.
    if (m_Listed && now - m_ListedAt <= LOOK_AGE_MS)
    {
        return;
    }
    m_Failure.clear();
    // The service's own namespace first, listed whole from its topmost mount; then every other one
    // as the kernel lists them, else through the threads /proc shows.
    std::string every;
    // Each step runs only where the ones before leave it needed: if the own namespace cannot be
    // read, neither other way is tried. What readEvery says goes to a string of its own, so that
    // it does not stand as a failure when the threads then give a whole listing.
    m_Known = m_pSpaces->readOwn(m_Failure) &&
              (m_pSpaces->readEvery(every) || ProcessNamespaces::read(*m_pSpaces, m_Failure));
    if (!m_Known && !every.empty())
    {
        m_Failure += " (" + every + ")";
    }
    // Its age counts from when it began: a mount made during the listing may be missing from it.
    m_ListedAt = now;
    // Set after a failed listing too: its failure answers questions until it is too old, instead
    // of each one listing again.
    m_Listed = true;
    std::size_t mounts = 0;
    for (std::size_t space = 0; space < m_pSpaces->count(); ++space)
    {
        mounts += m_pSpaces->mountsOf(space).size();
    }
    Logger(FileSystemImpl::LOGGER_NAME) << 1 << "Listed the mounts of " << m_pSpaces->count()
                                        << " mount namespaces: " << mounts << " mounts" << endLine;
}

WriteLease::Answer HeldFiles::mounts(uint64_t device, uint64_t inode, const std::string& path,
                                     std::string& why) const
{
    // Held over both the listing and the search in it, as another thread's new listing would
    // change m_pSpaces in between.
    const std::lock_guard<std::mutex> lock(m_Lock);
    listIfOld();
    if (!m_Known)
    {
        why = m_Failure;
        return WriteLease::Answer::UNKNOWN;
    }
    switch (m_pSpaces->bound(device, inode, path, why))
    {
    case MountNamespaces::Bound::NO:
        return WriteLease::Answer::NONE;
    case MountNamespaces::Bound::YES:
        why = "it is bound at a mount point";
        return WriteLease::Answer::HELD;
    case MountNamespaces::Bound::UNKNOWN:
        break;
    }
    return WriteLease::Answer::UNKNOWN;
}

void HeldFiles::tell(WriteLease::Answer answer, const std::string& path, const std::string& why) const
{
    const std::lock_guard<std::mutex> lock(m_Lock);
    if (answer == WriteLease::Answer::HELD)
    {
        Logger(FileSystemImpl::LOGGER_NAME)
            << 4 << "Something holds " << path << " (" << why << "): removing it frees nothing" << endLine;
    }
    // Said once for as long as it stays the same, not at every question of a long copy.
    const bool known = answer != WriteLease::Answer::UNKNOWN;
    if (!known && why != m_ToldFailure)
    {
        Logger(FileSystemImpl::LOGGER_NAME) << 4 << "Could not tell whether anything holds " << path << " ("
                                            << why << "): removing it counts as freeing nothing" << endLine;
    }
    // A known answer forgets the last failure, so the same one is logged again if it comes back:
    // unknown, unknown, none, unknown with one reason logs the first and the last.
    m_ToldFailure = known ? std::string() : why;
}

bool HeldFiles::holds(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                      const std::string& path) const
{
    std::string why;
    WriteLease::Answer answer = mounts(device, inode, path, why);
    // A mount that holds the file, or a listing that cannot tell, already settles the answer
    // without a lease or a pause.
    if (answer == WriteLease::Answer::NONE)
    {
        answer = WriteLease::ask(folder, leaf, device, inode, m_Pauses, why);
    }
    tell(answer, path, why);
    return answer != WriteLease::Answer::NONE;
}

HeldFiles::Removal HeldFiles::removeFreeing(int folder, const std::string& leaf, uint64_t device,
                                            uint64_t inode, const std::string& path) const
{
    std::string why;
    const WriteLease::Answer answer = mounts(device, inode, path, why);
    if (answer != WriteLease::Answer::NONE)
    {
        tell(answer, path, why);
        return Removal::HELD;
    }
    const Logger logger(FileSystemImpl::LOGGER_NAME);
    switch (WriteLease::remove(folder, leaf, device, inode, m_Pauses, why))
    {
    case WriteLease::Removal::REMOVED:
        // With NONE, tell logs nothing and only clears m_ToldFailure.
        tell(WriteLease::Answer::NONE, path, why);
        return Removal::FREED;
    case WriteLease::Removal::OPENED:
        tell(WriteLease::Answer::NONE, path, why);
        logger << 4 << "Removed " << path
               << " for room; an open of it came at that instant and finds it emptied" << endLine;
        return Removal::FREED;
    case WriteLease::Removal::NAMED:
    case WriteLease::Removal::KEPT:
        tell(WriteLease::Answer::NONE, path, why);
        logger << 4 << "Removed " << path << " for room, but its blocks may stay (" << why << ")" << endLine;
        return Removal::KEPT;
    case WriteLease::Removal::HELD:
        tell(WriteLease::Answer::HELD, path, why);
        return Removal::HELD;
    case WriteLease::Removal::UNKNOWN:
        // The caller gets HELD as for a held file; only the log tells the two apart.
        tell(WriteLease::Answer::UNKNOWN, path, why);
        return Removal::HELD;
    case WriteLease::Removal::FAILED:
        break;
    }
    logger << 4 << "Could not remove file " << path << " : " << why << endLine;
    return Removal::FAILED;
}

} // namespace orv::velmora::system::swdownload::utils
