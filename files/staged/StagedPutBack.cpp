#include "files/staged/StagedPutBack.h"

#include "files/FolderEntries.h"
#include "files/LinkFreePath.h"
#include "files/staged/StagedList.h"
#include "files/staged/StagedNames.h"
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
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;

StagedPutBack::StagedPutBack(const Logger& logger, StagedList& list, OpenFolder openFolder,
                             CloseFolders closeFolders)
    : m_Logger(logger), m_List(list), m_OpenFolder(std::move(openFolder)),
      m_CloseFolders(std::move(closeFolders))
{
}

namespace
{
// Whether what stands at the free place of record's target (placed) is the commit's: once its staged
// name is gone (pStaged null), what is of the kind it staged (where a later entry of the archive
// took the place of a folder it brought, that entry's file is its own record's); while it stands,
// the second name the commit gave the staged file there, or the empty folder that held the place
// of a folder it brings.
bool takenByCommit(int folder, const StagedList::Record& record, const struct stat* pStaged,
                   const struct stat& placed)
{
    const bool folderKind = StagedNames::kindOf(record.m_Name) == StagedNames::NEW_FOLDER;
    if (pStaged == nullptr)
    {
        return S_ISDIR(placed.st_mode) == folderKind;
    }
    if (folderKind)
    {
        return S_ISDIR(placed.st_mode) && FolderEntries::isEmptyFolder(folder, record.m_Leaf);
    }
    return placed.st_dev == pStaged->st_dev && placed.st_ino == pStaged->st_ino;
}

// Removes name from folder as action says; whether it is gone (or stays, as it says).
bool removeAs(int folder, const std::string& name, StagedNames::Action action)
{
    switch (action)
    {
    case StagedNames::Action::REMOVE:
        return FolderEntries::removeAll(folder, name);
    case StagedNames::Action::REMOVE_EMPTY_FOLDERS:
        return FolderEntries::removeEmptyFolders(folder, name);
    default:
        return true;
    }
}
} // namespace

bool StagedPutBack::removeKept()
{
    return m_List.forEach(
        [&](const StagedList::Record& record)
        {
            if (record.m_Kind != StagedList::STAGED)
            {
                return true;
            }
            const int folder = m_OpenFolder(record.m_Folder);
            if (folder < 0)
            {
                return true;
            }
            // An old file kept aside; where the place was free, a name an earlier sweep kept while the
            // target had no file, which stood for it until now.
            struct stat status = {};
            const StagedNames::Kind kind = record.m_Old ? StagedNames::KEPT : StagedNames::REPLACING;
            const std::string name =
                record.m_Old ? StagedNames::nameIn(StagedNames::KEPT, record.m_Leaf)
                             : FolderEntries::stagedFileName(folder, StagedNames::REPLACING, record.m_Leaf);
            if (!name.empty() && FolderEntries::isThere(folder, name, &status))
            {
                StagedNames::Seen seen;
                seen.m_Folder = S_ISDIR(status.st_mode);
                seen.m_LeafKnown = true;
                seen.m_PlaceTaken = FolderEntries::isThere(folder, record.m_Leaf);
                removeAs(folder, name, StagedNames::decide(kind, StagedNames::Phase::DONE, seen));
            }
            return true;
        });
}

bool StagedPutBack::rollBack()
{
    const bool committing = m_List.committing();
    const StagedNames::Phase phase =
        committing ? StagedNames::Phase::COMMITTING : StagedNames::Phase::STAGING;
    // Nothing is acted on before the whole list was read: half a list would put back half a copy.
    if (!m_List.forEach([](const StagedList::Record&) { return true; }) ||
        !m_List.forEach(
            [&](const StagedList::Record& record)
            {
                if (record.m_Kind == StagedList::PLACEHOLDER)
                {
                    const int folder = m_OpenFolder(record.m_Folder);
                    if (folder >= 0)
                    {
                        removeAs(folder, record.m_Name,
                                 StagedNames::decide(StagedNames::PLACEHOLDER, phase, StagedNames::Seen()));
                    }
                    return true;
                }
                if (record.m_Kind != StagedList::STAGED)
                {
                    return true;
                }
                const int folder = m_OpenFolder(record.m_Folder);
                if (folder < 0)
                {
                    return true;
                }
                const std::string path = record.m_Folder + record.m_Leaf;
                struct stat staged = {};
                const bool stillStaged = FolderEntries::isThere(folder, record.m_Name, &staged);
                if (record.m_Old && StagedNames::decide(StagedNames::KEPT, phase, StagedNames::Seen()) ==
                                        StagedNames::Action::PUT_BACK)
                {
                    // A kept old file means its target was replaced: it goes back.
                    bool wasKept = false;
                    if (!StagedPutBack::putBack(folder, StagedNames::nameIn(StagedNames::KEPT, record.m_Leaf),
                                                record.m_Leaf, wasKept))
                    {
                        const int error = errno;
                        m_Logger << 5 << "Could not put back " << path << " : " << std::strerror(error)
                                 << endLine;
                    }
                    else if (wasKept)
                    {
                        m_Logger << 3 << "Put back " << path << endLine;
                        KARVEX_FAILPOINT("staged.putBack");
                    }
                }
                else if (struct stat placed = {};
                         committing && !record.m_Old &&
                         FolderEntries::isThere(folder, record.m_Leaf, &placed) &&
                         takenByCommit(folder, record, stillStaged ? &staged : nullptr, placed))
                {
                    // Nothing stood there: what the commit put there goes, a folder with all it holds.
                    if (FolderEntries::removeAll(folder, record.m_Leaf))
                    {
                        m_Logger << 3 << "Put back " << path << endLine;
                    }
                    else
                    {
                        const int error = errno;
                        m_Logger << 5 << "Could not put back " << path << " : " << std::strerror(error)
                                 << endLine;
                    }
                }
                if (!stillStaged)
                {
                    return true;
                }
                StagedNames::Seen seen;
                seen.m_Folder = S_ISDIR(staged.st_mode);
                seen.m_LeafKnown = true;
                seen.m_PlaceTaken = FolderEntries::isThere(folder, record.m_Leaf);
                const StagedNames::Action action =
                    StagedNames::decide(StagedNames::kindOf(record.m_Name), phase, seen);
                if (action == StagedNames::Action::KEEP_AS_MARKER)
                {
                    // Its old file went for room: the name stands for the target until a record says
                    // done.
                    FolderEntries::keepAsMarker(folder, record.m_Name, record.m_Leaf);
                }
                else if (!removeAs(folder, record.m_Name, action))
                {
                    const int error = errno;
                    m_Logger << 4 << "Could not remove the staged copy " << record.m_Name << " of " << path
                             << " : " << std::strerror(error) << endLine;
                }
                return true;
            }))
    {
        StagedPutBack::unreadable(m_Logger, m_List.path());
        m_List.forget();
        return false;
    }
    m_CloseFolders();
    // Folders made for the copy go, emptiest first as they were made outermost first; those that
    // hold the list go once it is gone.
    const std::string listFolder = m_List.folder();
    std::vector<std::string> holdingList;
    m_List.forEach(
        [&](const StagedList::Record& record)
        {
            if (record.m_Kind == StagedList::MADE)
            {
                if (!listFolder.empty() && listFolder.compare(0, record.m_Folder.size() + 1,
                                                              FolderEntries::asFolder(record.m_Folder)) == 0)
                {
                    holdingList.push_back(record.m_Folder);
                    return true;
                }
                std::string leaf;
                const FileDescriptor parent(LinkFreePath::openParent(record.m_Folder, false, leaf));
                if (parent.get() >= 0)
                {
                    FolderEntries::removeMadeFolder(parent.get(), leaf); // one that holds something stays
                }
            }
            else if (record.m_Kind == StagedList::MODE)
            {
                const FileDescriptor folder(FolderEntries::openFolderAt(record.m_Folder, false));
                if (folder.get() >= 0)
                {
                    ::fchmod(folder.get(), record.m_OldMode);
                }
            }
            return true;
        });
    m_List.remove(false);
    for (const std::string& made : holdingList)
    {
        std::string leaf;
        const FileDescriptor parent(LinkFreePath::openParent(made, false, leaf));
        if (parent.get() >= 0)
        {
            FolderEntries::removeMadeFolder(parent.get(), leaf);
        }
    }
    return true;
}

// Puts the old file kept at kept back in the place of leaf in folder, over what the commit put
// there; false (errno set) when it cannot. Nothing kept is nothing to do.
bool StagedPutBack::putBack(int folder, const std::string& kept, const std::string& leaf, bool& wasKept)
{
    struct stat old = {};
    wasKept = FolderEntries::isThere(folder, kept, &old);
    if (!wasKept)
    {
        return true;
    }
    if (S_ISDIR(old.st_mode))
    {
        struct stat now = {};
        const bool there = FolderEntries::isThere(folder, leaf, &now);
        if (there && S_ISDIR(now.st_mode))
        {
            // The folder still stands at its place: what holds its kept name is the empty folder the
            // commit took that name with.
            wasKept = false;
            return ::unlinkat(folder, kept.c_str(), AT_REMOVEDIR) == 0 || errno == ENOTEMPTY;
        }
        // An empty folder moved aside: what took its place goes first.
        if (there && ::unlinkat(folder, leaf.c_str(), 0) != 0)
        {
            return false;
        }
        return ::renameat2(folder, kept.c_str(), folder, leaf.c_str(), RENAME_NOREPLACE) == 0;
    }
    // Over the new file; where the target still is the kept file itself, the rename does nothing.
    if (::renameat(folder, kept.c_str(), folder, leaf.c_str()) != 0)
    {
        return false;
    }
    return ::unlinkat(folder, kept.c_str(), 0) == 0 || errno == ENOENT;
}

// A list that cannot be read whole (errno says why) is kept with every file it names.
void StagedPutBack::unreadable(const Logger& logger, const std::string& list)
{
    const int error = errno;
    logger << 5 << "Could not read the list of staged files " << list << " : " << std::strerror(error)
           << ": it is kept, and so is every file it names" << endLine;
    errno = error;
}

} // namespace orv::velmora::system::swdownload::utils
