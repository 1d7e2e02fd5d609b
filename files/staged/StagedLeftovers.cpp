#include "files/staged/StagedLeftovers.h"

#include "files/FolderEntries.h"
#include "files/LinkFreePath.h"
#include "files/staged/StagedNames.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;

namespace
{

// name in the folder at path (given without its last "/"), joined with one "/".
std::string joined(const std::string& path, const std::string& name)
{
    return path == "/" ? path + name : path + "/" + name;
}

// Takes the attribute that told a long target's name off the file at leaf in folder (at path), which
// is in place: a cut right after it took its place left it there, and no copy looks at it again.
void forgetTarget(int folder, const std::string& path, const std::string& leaf, const Logger& logger)
{
    if (!FolderEntries::forgetTarget(folder, leaf))
    {
        const int error = errno;
        logger << 4 << "Could not take the staged name's attribute off " << joined(path, leaf) << " : "
               << std::strerror(error) << endLine;
    }
}

// Does to the leftover name of a cut copy, in folder (at path), what its kind says with no record
// (StagedNames::decide). leaf is the target it stands for, where that is known; where the name is
// too long to tell it, the staged file may tell it (FolderEntries::noteTarget).
void removeLeftover(int folder, const std::string& path, const std::string& name, std::string leaf,
                    const Logger& logger, StagedFiles::Sweep sweep)
{
    using Action = StagedNames::Action;
    struct stat status = {};
    if (!FolderEntries::isThere(folder, name, &status))
    {
        return;
    }
    if (leaf.empty())
    {
        leaf = FolderEntries::notedTarget(folder, name);
    }
    const StagedNames::Kind kind = StagedNames::kindOf(name);
    StagedNames::Seen seen;
    // A whole name taken ahead as a second name of a copy not whole yet goes before that copy's own
    // name is dealt with, as the cut copy would have given it back.
    if (kind == StagedNames::REPLACING)
    {
        const std::string whole = FolderEntries::secondNameIn(folder, name, status, StagedNames::WHOLE);
        if (!whole.empty() && ::unlinkat(folder, whole.c_str(), 0) != 0)
        {
            // Both stay, for a later sweep: what was not whole never stands alone at a whole name.
            const int error = errno;
            logger << 4 << "Could not remove the staged copy " << joined(path, whole) << " : "
                   << std::strerror(error) << endLine;
            return;
        }
        if (!whole.empty())
        {
            logger << 2 << "Removed " << joined(path, whole) << ", left by a copy cut short" << endLine;
            FolderEntries::isThere(folder, name, &status);
        }
    }
    seen.m_TakenAhead = kind == StagedNames::WHOLE &&
                        !FolderEntries::secondNameIn(folder, name, status, StagedNames::REPLACING).empty();
    seen.m_Folder = S_ISDIR(status.st_mode);
    seen.m_LeafKnown = !leaf.empty();
    seen.m_PlaceTaken = seen.m_LeafKnown && FolderEntries::isThere(folder, leaf);
    seen.m_GivingUp = sweep == StagedFiles::Sweep::GIVE_UP;
    // A name too long for the staged name to tell it whole is named by its staged name.
    const std::string target = seen.m_LeafKnown ? joined(path, leaf) : "The target of " + joined(path, name);
    Action action = StagedNames::decide(kind, StagedNames::Phase::NO_RECORD, seen);
    if (action == Action::PUT_IN_PLACE)
    {
        if (::renameat2(folder, name.c_str(), folder, leaf.c_str(), RENAME_NOREPLACE) == 0)
        {
            logger << 3
                   << (kind == StagedNames::KEPT
                           ? "Put back " + target + ", kept aside by a copy cut short"
                           : "Put " + target +
                                 " in place: its whole copy was cut short before it took its place")
                   << endLine;
            forgetTarget(folder, path, leaf, logger);
            return;
        }
        seen.m_PlaceTaken = true; // taken meanwhile
        action = StagedNames::decide(kind, StagedNames::Phase::NO_RECORD, seen);
    }
    if (action == Action::KEEP_AS_MARKER)
    {
        FolderEntries::keepAsMarker(folder, name, leaf);
        logger << 4 << target << (seen.m_LeafKnown ? " has" : " may have")
               << " no file: the copy that was to put it there was cut short" << endLine;
        return;
    }
    if (action == Action::NAME_AND_REMOVE)
    {
        logger << 5 << target << (seen.m_LeafKnown ? " is left" : " may be left")
               << (kind == StagedNames::WHOLE
                       ? " with no file: its old one was removed for room, and its whole copy goes, as its "
                         "name cannot be told"
                       : " with no file: its old one was removed for room before its new one came whole")
               << endLine;
    }
    if (action == Action::LEAVE)
    {
        return;
    }
    const bool removed = action == Action::REMOVE_EMPTY_FOLDERS
                             ? FolderEntries::removeEmptyFolders(folder, name)
                             : FolderEntries::removeAll(folder, name);
    if (!removed)
    {
        const int error = errno;
        logger << 4 << "Could not remove the staged copy " << joined(path, name) << " : "
               << std::strerror(error) << endLine;
        return;
    }
    logger << 2 << "Removed " << joined(path, name) << ", left by a copy cut short" << endLine;
}

// Removes every file of a staged name in the folder open at fd (owned here, at path) and in the
// folders below it, never following a link, as each is read. A cut copy's list here is recovered
// first; false when one cannot be read (nothing here or below is removed then).
bool removeStagedBelow(int fd, const std::string& path, const Logger& logger, StagedFiles::Sweep sweep)
{
    DIR* pDir = ::fdopendir(fd);
    if (pDir == nullptr)
    {
        ::close(fd);
        return true;
    }
    bool ok = true;
    const auto listed = {StagedNames::STAGING_LIST, StagedNames::COMMIT_RECORD, StagedNames::DONE_LIST};
    if (std::any_of(listed.begin(), listed.end(),
                    [fd](const std::string& name) { return FolderEntries::isThere(fd, name); }) &&
        !StagedFiles::recover(path, logger))
    {
        ::closedir(pDir);
        return false;
    }
    while (const dirent* pEntry = ::readdir(pDir))
    {
        const std::string name = pEntry->d_name;
        if (name == "." || name == "..")
        {
            continue;
        }
        struct stat status = {};
        if (StagedNames::isStagedName(name))
        {
            if (!StagedNames::isListName(name))
            {
                removeLeftover(::dirfd(pDir), path, name, StagedNames::leafOf(name), logger, sweep);
            }
        }
        else if (name.size() > StagedNames::MAX_STEM &&
                 (pEntry->d_type == DT_REG ||
                  (pEntry->d_type == DT_UNKNOWN && FolderEntries::isThere(::dirfd(pDir), name, &status) &&
                   S_ISREG(status.st_mode))))
        {
            // A file whose name only its staged file could tell: it may still tell it. Only such
            // long names are looked at, so a large tree costs nothing more.
            forgetTarget(::dirfd(pDir), path, name, logger);
        }
        else if (pEntry->d_type == DT_DIR ||
                 (pEntry->d_type == DT_UNKNOWN && FolderEntries::isThere(::dirfd(pDir), name, &status) &&
                  S_ISDIR(status.st_mode)))
        {
            const int sub = ::openat(::dirfd(pDir), name.c_str(), FolderEntries::FOLDER_FLAGS);
            if (sub >= 0)
            {
                ok = removeStagedBelow(sub, joined(path, name), logger, sweep) && ok;
            }
        }
    }
    ::closedir(pDir);
    return ok;
}

} // namespace

void StagedLeftovers::removeBeside(const std::vector<std::string>& targets, const Logger& logger,
                                   StagedFiles::Sweep sweep)
{
    // By folder: one target in it, to open it by, and the stems of all of them with their names.
    struct Folder
    {
        std::string m_Target;
        std::map<std::string, std::string> m_Leaves; // by stem; empty where targets share one
        std::set<std::string> m_Long;                // leaves longer than a stem
    };
    std::map<std::string, Folder> folders;
    for (const std::string& target : targets)
    {
        std::string path;
        std::string leaf;
        StagedNames::placeOf(target, path, leaf);
        if (!leaf.empty())
        {
            Folder& folder = folders[path];
            folder.m_Target = target;
            const auto inserted = folder.m_Leaves.emplace(StagedNames::stemOf(leaf), leaf);
            if (!inserted.second && inserted.first->second != leaf)
            {
                inserted.first->second.clear();
            }
            if (leaf.size() > StagedNames::MAX_STEM)
            {
                folder.m_Long.insert(leaf);
            }
        }
    }
    for (const auto& [path, folder] : folders)
    {
        std::string leaf;
        const FileDescriptor parent(LinkFreePath::openParent(folder.m_Target, false, leaf));
        const int listed = parent.get() < 0 ? -1 : ::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0);
        DIR* pDir = listed < 0 ? nullptr : ::fdopendir(listed);
        if (pDir == nullptr)
        {
            if (listed >= 0)
            {
                ::close(listed);
            }
            continue; // a folder that is not there holds nothing
        }
        const std::string folderPath = path.empty() ? "." : path.substr(0, path.size() - 1);
        while (const dirent* pEntry = ::readdir(pDir))
        {
            const std::string name = pEntry->d_name;
            const std::size_t number = StagedNames::numberStart(name);
            const auto found =
                number < name.size() ? folder.m_Leaves.find(name.substr(0, number)) : folder.m_Leaves.end();
            if (found != folder.m_Leaves.end())
            {
                // A kept or whole copy goes back only to the place of the target it was named for.
                const std::string& stemLeaf = found->second;
                const bool exact = !stemLeaf.empty() && StagedNames::isNameOf(name, stemLeaf);
                removeLeftover(parent.get(), folderPath, name, exact ? stemLeaf : StagedNames::leafOf(name),
                               logger, sweep);
            }
        }
        ::closedir(pDir);
        // A long target in place may still tell its name, where a cut came right after it took it.
        for (const std::string& longLeaf : folder.m_Long)
        {
            forgetTarget(parent.get(), folderPath, longLeaf, logger);
        }
    }
}

bool StagedLeftovers::removeBelow(const std::string& folder, const Logger& logger, StagedFiles::Sweep sweep)
{
    // Paths below it are joined with one "/".
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    const int fd = FolderEntries::openFolderAt(path, false);
    return fd < 0 || removeStagedBelow(fd, path, logger, sweep);
}

} // namespace orv::velmora::system::swdownload::utils
