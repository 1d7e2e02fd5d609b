// The members of StagedFiles that put what was staged in place: the commit, and the put-back of
// what it did where it cannot end.
#include "files/FolderEntries.h"
#include "files/staged/StagedFiles.h"
#include "files/staged/StagedList.h"
#include "files/staged/StagedNames.h"
#include "files/staged/StagedPutBack.h"
#include "foundation/FailPoints.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::os::FileDescriptor;

namespace
{
bool isNoRoom(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}
} // namespace

bool StagedFiles::syncStaged()
{
    int error = 0;
    std::string what;
    if (m_pList->inFile())
    {
        // One sync of each file system beats one per file, for a copy of many.
        for (const auto& fileSystem : m_FileSystems)
        {
            if (::syncfs(fileSystem.second->get()) != 0 && error == 0)
            {
                error = errno;
                what = m_pList->folder();
            }
        }
    }
    else if (!m_pList->forEach(
                 [&](const StagedList::Record& record)
                 {
                     if (record.m_Kind != StagedList::STAGED)
                     {
                         return true;
                     }
                     const int folder = openListedFolder(record.m_Folder);
                     const FileDescriptor staged(
                         folder < 0 ? -1
                                    : ::openat(folder, record.m_Name.c_str(),
                                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                     // A link is whole in its inode, which the rename's own journal entry carries.
                     if ((staged.get() < 0 && errno != ELOOP && errno != ENOENT) ||
                         (staged.get() >= 0 && ::fdatasync(staged.get()) != 0))
                     {
                         error = errno;
                         what = record.m_Folder + record.m_Name;
                         return false;
                     }
                     return true;
                 }))
    {
        error = errno;
    }
    if (error != 0)
    {
        m_Logger << 5 << "Could not put the staged files of " << what
                 << " on the disk : " << std::strerror(error) << endLine;
        return false;
    }
    return true;
}

bool StagedFiles::refuse(const StagedList::Record& record, int error)
{
    m_Logger << 5 << "Could not put the checked copy of " << record.m_Folder << record.m_Leaf
             << " in its place : " << std::strerror(error) << endLine;
    errno = error;
    return false;
}

bool StagedFiles::commit(const std::function<void(const std::string&)>& placed)
{
    m_NoRoom = false;
    m_KeptWhole = false;
    if (m_pList->empty())
    {
        return true;
    }
    // No target changes before every staged file's data is on the disk, and the record of a copy
    // of many targets with it: a start after a power cut inside the commit finds each target's old
    // file or its whole new one, and the record to put the old ones back.
    if (!syncStaged())
    {
        rollBack();
        return false;
    }
    if (m_pList->inFile() && !m_pList->seal())
    {
        // Nothing changed: what was staged stands, for a caller that takes its path without room.
        m_NoRoom = isNoRoom(errno);
        if (!m_NoRoom)
        {
            rollBack();
        }
        return false;
    }
    bool ok = true;
    const auto cutRead = [&]
    {
        const int error = errno;
        m_Logger << 5 << "Could not read the list of staged files " << m_pList->path() << " : "
                 << std::strerror(error) << endLine;
        ok = false;
    };
    // Every place that held something is made sure of before the first one is taken, so that one
    // that cannot give way is found before anything changes.
    if (!m_pList->forEach(
            [&](const StagedList::Record& record)
            {
                if (record.m_Kind != StagedList::STAGED || !record.m_Old)
                {
                    return true;
                }
                const int folder = openListedFolder(record.m_Folder);
                const int error = folder < 0 ? errno : whyPlaceIsHeld(folder, record.m_Leaf);
                ok = error == 0 || refuse(record, error);
                return ok;
            }))
    {
        cutRead();
    }
    if (ok && !takeNames())
    {
        if (m_NoRoom)
        {
            return false; // nothing changed, every staged file stands
        }
        ok = false;
    }
    // Only from here on may a target's place hold what the commit put there: a put-back before
    // takes nothing from a place, as what stands there is someone else's.
    if (ok)
    {
        m_pList->beginCommit();
    }
    if (ok &&
        !m_pList->forEach([&](const StagedList::Record& record)
                          { return record.m_Kind != StagedList::STAGED || (ok = place(record, placed)); }))
    {
        cutRead();
    }
    if (!ok)
    {
        rollBack();
        return false;
    }
    m_pList->forEach(
        [&](const StagedList::Record& record)
        {
            if (record.m_Kind == StagedList::MODE)
            {
                const FileDescriptor folder(FolderEntries::openFolderAt(record.m_Folder, false));
                if (folder.get() >= 0)
                {
                    ::fchmod(folder.get(), record.m_NewMode);
                }
            }
            return true;
        });
    // Every target's new name is on the disk before the record says done.
    if (m_pList->inFile() && (!syncStaged() || !m_pList->finish()))
    {
        rollBack();
        return false;
    }
    KARVEX_FAILPOINT("staged.done");
    removeKept();
    m_pList->remove(true);
    return true;
}

StagedFiles::Taken StagedFiles::takenFor(int folder, const StagedList::Record& record)
{
    struct stat staged = {};
    if (!FolderEntries::isThere(folder, record.m_Name, &staged))
    {
        return Taken::GONE; // a later entry of the target took its place before the commit
    }
    if (m_OldFilesGone)
    {
        return Taken::NOTHING;
    }
    struct stat at = {};
    const bool there = FolderEntries::isThere(folder, record.m_Leaf, &at);
    if (record.m_Old)
    {
        struct stat kept = {};
        const std::string keptName = StagedNames::nameIn(StagedNames::KEPT, record.m_Leaf);
        if (!there || !FolderEntries::isThere(folder, keptName, &kept))
        {
            return Taken::NOTHING;
        }
        if (S_ISDIR(at.st_mode) && S_ISDIR(kept.st_mode))
        {
            return Taken::FOLDER_KEPT;
        }
        return sameFile(at, kept) ? Taken::SECOND_NAME : Taken::NOTHING;
    }
    if (!there)
    {
        return Taken::NOTHING;
    }
    if (StagedNames::kindOf(record.m_Name) == StagedNames::NEW_FOLDER)
    {
        return S_ISDIR(at.st_mode) && FolderEntries::isEmptyFolder(folder, record.m_Leaf)
                   ? Taken::FOLDER_PLACE
                   : Taken::NOTHING;
    }
    return sameFile(at, staged) ? Taken::PLACE : Taken::NOTHING;
}

bool StagedFiles::takeNames()
{
    // Every name the commit adds to a folder is taken before any target changes, so a file system
    // without room for one fails the commit while every target and staged file stands as it was;
    // putting the files in place then only renames over names that stand. An old file keeps a
    // second name (its kept name; an empty folder, a folder there), a free place takes the new file
    // as a second name of its staged file (a folder brought whole, an empty folder there), and the
    // done list takes its name.
    // What this commit made for each record, in the order taken: what stands at a name when it is
    // given back may be another program's (a folder made at the place of one the archive brings),
    // and is never taken for the commit's.
    std::vector<Taken> made;
    int failure = 0;
    std::string where; // the target whose name found no room
    const bool read = m_pList->forEach(
        [&](const StagedList::Record& record)
        {
            if (record.m_Kind != StagedList::STAGED)
            {
                return true;
            }
            const int folder = openListedFolder(record.m_Folder);
            if (folder < 0)
            {
                failure = errno;
                refuse(record, failure);
                return false;
            }
            made.push_back(Taken::NOTHING);
            // Nothing for a later entry of the target that took its place before the commit.
            if (m_OldFilesGone || !FolderEntries::isThere(folder, record.m_Name))
            {
                return true;
            }
            const char* const leaf = record.m_Leaf.c_str();
            int result = 0;
            Taken taken = Taken::NOTHING;
            if (record.m_Old)
            {
                struct stat old = {};
                if (!FolderEntries::isThere(folder, record.m_Leaf, &old))
                {
                    failure = errno; // the place changed since
                    refuse(record, failure);
                    return false;
                }
                // What stands at the kept name is a leftover, as every staged name before the copy.
                const std::string kept = StagedNames::nameIn(StagedNames::KEPT, record.m_Leaf);
                if (::unlinkat(folder, kept.c_str(), 0) != 0 && errno == EISDIR)
                {
                    FolderEntries::removeEmptyFolders(folder, kept);
                }
                taken = S_ISDIR(old.st_mode) ? Taken::FOLDER_KEPT : Taken::SECOND_NAME;
                result = S_ISDIR(old.st_mode) ? ::mkdirat(folder, kept.c_str(), 0700)
                                              : ::linkat(folder, leaf, folder, kept.c_str(), 0);
            }
            else if (StagedNames::kindOf(record.m_Name) == StagedNames::NEW_FOLDER)
            {
                taken = Taken::FOLDER_PLACE;
                result = ::mkdirat(folder, leaf, 0700);
            }
            else
            {
                taken = Taken::PLACE;
                result = ::linkat(folder, record.m_Name.c_str(), folder, leaf, 0);
            }
            if (result == 0)
            {
                made.back() = taken;
            }
            else if (!FolderEntries::keepsNoSecondName(errno))
            {
                failure = errno;
                if (!isNoRoom(failure))
                {
                    refuse(record, failure);
                }
                where = record.m_Folder + record.m_Leaf;
                return false;
            }
            KARVEX_FAILPOINT("staged.named");
            return true;
        });
    if (read && failure == 0 && (!m_pList->inFile() || m_pList->takeDoneName()))
    {
        return true;
    }
    const bool doneName = read && failure == 0;
    if (doneName)
    {
        failure = errno;
        if (!isNoRoom(failure))
        {
            m_Logger << 5 << "Could not take the name of the done list beside " << m_pList->path() << " : "
                     << std::strerror(failure) << endLine;
        }
    }
    releaseNames(made);
    m_NoRoom = read && isNoRoom(failure);
    if (m_NoRoom && doneName)
    {
        m_Logger << 4 << "No room for the name of the done list beside the commit's record in "
                 << m_pList->folder() << " : " << std::strerror(failure)
                 << ": nothing is replaced, and what was staged stands" << endLine;
    }
    else if (m_NoRoom)
    {
        m_Logger << 4 << "No room to put the checked copy of " << where
                 << " in its place : " << std::strerror(failure)
                 << ": nothing is replaced, and what was staged stands" << endLine;
    }
    errno = failure;
    return false;
}

void StagedFiles::releaseNames(const std::vector<Taken>& made)
{
    // Only removals, which take no room, and only of what this commit made.
    std::size_t index = 0;
    m_pList->forEach(
        [&](const StagedList::Record& record)
        {
            if (record.m_Kind != StagedList::STAGED)
            {
                return true;
            }
            if (index == made.size())
            {
                return false;
            }
            const Taken taken = made[index++];
            if (taken == Taken::NOTHING)
            {
                return true;
            }
            const bool kept = taken == Taken::SECOND_NAME || taken == Taken::FOLDER_KEPT;
            const std::string name =
                kept ? StagedNames::nameIn(StagedNames::KEPT, record.m_Leaf) : record.m_Leaf;
            const int flags = taken == Taken::FOLDER_KEPT || taken == Taken::FOLDER_PLACE ? AT_REMOVEDIR : 0;
            const int folder = openListedFolder(record.m_Folder);
            if (folder < 0 || ::unlinkat(folder, name.c_str(), flags) != 0)
            {
                const int error = errno;
                m_Logger << 5 << "Could not give back the name " << record.m_Folder << name
                         << " the commit took : " << std::strerror(error) << endLine;
            }
            return true;
        });
    if (m_pList->inFile())
    {
        m_pList->releaseDoneName();
    }
}

bool StagedFiles::place(const StagedList::Record& record,
                        const std::function<void(const std::string&)>& placed)
{
    const int folder = openListedFolder(record.m_Folder);
    if (folder < 0)
    {
        return refuse(record, errno);
    }
    const char* const name = record.m_Name.c_str();
    const char* const leaf = record.m_Leaf.c_str();
    const Taken taken = takenFor(folder, record);
    if (taken == Taken::GONE)
    {
        return true;
    }
    const std::string kept = StagedNames::nameIn(StagedNames::KEPT, record.m_Leaf);
    // What stands at the place goes to its kept name (flags: over what took that name, or not),
    // then the new file into the place it left; where that cannot be, the old one goes back.
    const auto moveAside = [&](unsigned flags)
    {
        if (::renameat2(folder, leaf, folder, kept.c_str(), flags) != 0)
        {
            return refuse(record, errno);
        }
        if (::renameat2(folder, name, folder, leaf, RENAME_NOREPLACE) != 0)
        {
            const int error = errno;
            bool wasKept = false;
            StagedPutBack::putBack(folder, kept, record.m_Leaf, wasKept);
            return refuse(record, error);
        }
        return true;
    };
    switch (taken)
    {
    case Taken::SECOND_NAME:
        // The old file keeps its kept name: the new one is renamed over the target.
        if (::renameat(folder, name, folder, leaf) != 0)
        {
            return refuse(record, errno);
        }
        break;
    case Taken::FOLDER_KEPT:
        // An empty folder goes over the one that took its kept name.
        if (!moveAside(0))
        {
            return false;
        }
        break;
    case Taken::PLACE:
        // The new file stands at its place already, under its staged name too.
        if (::unlinkat(folder, name, 0) != 0)
        {
            return refuse(record, errno);
        }
        break;
    case Taken::FOLDER_PLACE:
        if (::renameat2(folder, name, folder, leaf, 0) != 0)
        {
            return refuse(record, errno);
        }
        break;
    default:
        if (record.m_Old && !m_OldFilesGone)
        {
            // A file system that keeps no second name: the old file is moved aside.
            if (!moveAside(RENAME_NOREPLACE))
            {
                return false;
            }
        }
        else if (m_OldFilesGone && StagedNames::kindOf(record.m_Name) == StagedNames::REPLACING)
        {
            if (!placeWhole(folder, record))
            {
                return false;
            }
        }
        // A name an earlier sweep kept for a target with no file stays until the record says done
        // (removeKept): a put-back before then leaves it standing.
        else if (::renameat2(folder, name, folder, leaf, RENAME_NOREPLACE) != 0)
        {
            return refuse(record, errno);
        }
        break;
    }
    KARVEX_FAILPOINT("staged.placed");
    if (placed)
    {
        placed(record.m_Folder + record.m_Leaf);
    }
    return true;
}

bool StagedFiles::placeWhole(int folder, const StagedList::Record& record)
{
    const char* const name = record.m_Name.c_str();
    const char* const leaf = record.m_Leaf.c_str();
    const auto taken = m_WholeNames.find({record.m_Folder, record.m_Name});
    if (taken != m_WholeNames.end())
    {
        // Its whole name was taken while its old file stood: the staged name goes, which leaves the
        // checked copy, whose data is on the disk, whole under that name alone; then it takes its
        // place, the name its old file left. Only removals and a rename over a free name follow,
        // and a copy that cannot take its place stays whole for the next sweep to put there.
        const std::string whole = taken->second;
        struct stat staged = {};
        struct stat second = {};
        if (!FolderEntries::isThere(folder, record.m_Name, &staged) ||
            !FolderEntries::isThere(folder, whole, &second) || !sameFile(staged, second))
        {
            return refuse(record, ENOENT);
        }
        if (::unlinkat(folder, name, 0) != 0)
        {
            return refuse(record, errno);
        }
        m_WholeNames.erase(taken);
        const auto keptWhole = [&](int error)
        {
            m_Logger << 5 << "Could not put the checked copy of " << record.m_Folder << record.m_Leaf
                     << " in its place : " << std::strerror(error) << ": it is kept whole as "
                     << record.m_Folder << whole << ", which the next sweep puts in place" << endLine;
            m_KeptWhole = true;
            errno = error;
            return false;
        };
        if (::fsync(folder) != 0)
        {
            return keptWhole(errno);
        }
        KARVEX_FAILPOINT("staged.whole");
        if (::renameat2(folder, whole.c_str(), folder, leaf, RENAME_NOREPLACE) != 0)
        {
            return keptWhole(errno);
        }
        KARVEX_FAILPOINT("staged.wholePlaced");
        forgetTarget(folder, record);
        return true;
    }
    // Whole under a name of its own first, and that on the disk before its place is taken: a reset
    // before then leaves it to the next sweep to put in place, whatever stood there when it was
    // staged. What holds a whole name (a folder of someone else's) is passed over.
    const std::string whole = FolderEntries::freeStagedName(folder, StagedNames::WHOLE, record.m_Leaf);
    if (whole.empty())
    {
        return refuse(record, EEXIST);
    }
    if (::renameat2(folder, name, folder, whole.c_str(), RENAME_NOREPLACE) != 0)
    {
        return refuse(record, errno);
    }
    if (::fsync(folder) != 0)
    {
        const int error = errno;
        ::renameat2(folder, whole.c_str(), folder, name, RENAME_NOREPLACE);
        return refuse(record, error);
    }
    KARVEX_FAILPOINT("staged.whole");
    if (::renameat2(folder, whole.c_str(), folder, leaf, RENAME_NOREPLACE) != 0)
    {
        const int error = errno;
        ::renameat2(folder, whole.c_str(), folder, name, RENAME_NOREPLACE);
        return refuse(record, error);
    }
    // A cut here leaves the attribute on the file in place: every sweep that meets it takes it off.
    KARVEX_FAILPOINT("staged.wholePlaced");
    forgetTarget(folder, record);
    return true;
}

void StagedFiles::forgetTarget(int folder, const StagedList::Record& record)
{
    if (!FolderEntries::forgetTarget(folder, record.m_Leaf))
    {
        const int error = errno;
        m_Logger << 4 << "Could not take the staged name's attribute off " << record.m_Folder << record.m_Leaf
                 << " : " << std::strerror(error) << endLine;
    }
}

void StagedFiles::giveBackWholeName(int folder, const std::string& folderPath, const std::string& name)
{
    const auto taken = m_WholeNames.find({folderPath, name});
    if (taken == m_WholeNames.end())
    {
        return;
    }
    struct stat staged = {};
    struct stat whole = {};
    if (FolderEntries::isThere(folder, name, &staged) &&
        FolderEntries::isThere(folder, taken->second, &whole) && sameFile(staged, whole) &&
        ::unlinkat(folder, taken->second.c_str(), 0) != 0)
    {
        // It stays a second name of the staged file, which no sweep or put-back takes for a whole copy.
        const int error = errno;
        m_Logger << 4 << "Could not remove the staged copy " << folderPath << taken->second << " : "
                 << std::strerror(error) << endLine;
    }
    m_WholeNames.erase(taken);
}

bool StagedFiles::removeKept()
{
    return putBackFrom(*m_pList).removeKept();
}

bool StagedFiles::rollBack()
{
    // The whole names taken ahead go first: a cut after this finds no second name of a copy that is
    // not whole, and the put-back may empty the staged file.
    while (!m_WholeNames.empty())
    {
        const auto taken = m_WholeNames.begin();
        const std::string folderPath = taken->first.first;
        const std::string name = taken->first.second;
        const int folder = openListedFolder(folderPath);
        if (folder < 0)
        {
            m_WholeNames.erase(taken);
            continue;
        }
        giveBackWholeName(folder, folderPath, name);
    }
    return putBackFrom(*m_pList).rollBack();
}

StagedPutBack StagedFiles::putBackFrom(StagedList& list)
{
    return StagedPutBack(
        m_Logger, list, [this](const std::string& folderPath) { return openListedFolder(folderPath); },
        [this] { m_Folders.clear(); });
}

} // namespace orv::velmora::system::swdownload::utils
