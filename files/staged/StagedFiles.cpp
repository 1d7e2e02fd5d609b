#include "files/staged/StagedFiles.h"

#include "files/FolderEntries.h"
#include "files/LinkFreePath.h"
#include "files/staged/StagedLeftovers.h"
#include "files/staged/StagedList.h"
#include "files/staged/StagedNames.h"
#include "files/staged/StagedPutBack.h"
#include "foundation/FailPoints.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;

namespace
{
constexpr std::size_t MAX_OPEN_FOLDERS = 64;

} // namespace

StagedFiles::StagedFiles(const Logger& logger)
    : m_Logger(logger), m_pList(std::make_unique<StagedList>(logger, ""))
{
}

StagedFiles::StagedFiles(const Logger& logger, const std::string& listFolder)
    : m_Logger(logger), m_pList(std::make_unique<StagedList>(
                            logger, FolderEntries::asFolder(listFolder.empty() ? "./" : listFolder)))
{
}

StagedFiles::~StagedFiles()
{
    discard();
}

std::string StagedFiles::nameOf(const std::string& leaf, uint64_t number)
{
    return StagedNames::nameOf(leaf, number);
}

bool StagedFiles::isStagedName(const std::string& name)
{
    return StagedNames::isStagedName(name);
}

bool StagedFiles::hasStagedStep(const std::string& path)
{
    return StagedNames::hasStagedStep(path);
}

int StagedFiles::whyPlaceIsHeld(int folder, const std::string& leaf)
{
    return FolderEntries::whyPlaceIsHeld(folder, leaf);
}

void StagedFiles::removeLeftovers(const std::vector<std::string>& targets, const Logger& logger, Sweep sweep)
{
    StagedLeftovers::removeBeside(targets, logger, sweep);
}

bool StagedFiles::removeLeftoversBelow(const std::string& folder, const Logger& logger, Sweep sweep)
{
    return StagedLeftovers::removeBelow(folder, logger, sweep);
}

std::string StagedFiles::placeholderName(const std::string& leaf)
{
    return StagedNames::nameIn(StagedNames::PLACEHOLDER, leaf);
}

bool StagedFiles::recover(const std::string& listFolder, const Logger& logger)
{
    const std::string folder = FolderEntries::asFolder(listFolder.empty() ? "./" : listFolder);
    const FileDescriptor fd(FolderEntries::openFolderAt(folder, false));
    if (fd.get() < 0)
    {
        return true;
    }
    bool ok = true;
    bool recordFound = false;
    for (const std::string& name :
         {StagedNames::COMMIT_RECORD, StagedNames::STAGING_LIST, StagedNames::DONE_LIST})
    {
        struct stat status = {};
        if (!FolderEntries::isThere(fd.get(), name, &status) || !S_ISREG(status.st_mode))
        {
            continue;
        }
        // Beside a commit's record, the done list is the name the commit took ahead for it, empty: it
        // goes once that record is put back, and stays while the record is kept.
        if (name == StagedNames::DONE_LIST && recordFound)
        {
            if (ok)
            {
                ::unlinkat(fd.get(), name.c_str(), 0);
            }
            continue;
        }
        // Alone and empty, it is the name a commit took ahead, left where a reset came after its
        // record went: a done list holds the records of what its commit kept aside.
        if (name == StagedNames::DONE_LIST && status.st_size == 0)
        {
            logger << 3 << "Removing the name a copy into " << folder
                   << " took for its done list before a reset" << endLine;
            if (::unlinkat(fd.get(), name.c_str(), 0) != 0)
            {
                const int error = errno;
                logger << 4 << "Could not remove " << folder << name << " : " << std::strerror(error)
                       << endLine;
            }
            continue;
        }
        recordFound = recordFound || name == StagedNames::COMMIT_RECORD;
        StagedFiles staged(logger);
        staged.m_pList =
            std::make_unique<StagedList>(logger, folder, ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0), name);
        if (name == StagedNames::DONE_LIST)
        {
            logger << 3 << "Removing the old files a copy into " << folder << " kept aside before a reset"
                   << endLine;
            if (staged.removeKept())
            {
                staged.m_pList->remove(true);
            }
            else
            {
                StagedPutBack::unreadable(logger, staged.m_pList->path());
                staged.m_pList->forget();
                ok = false;
            }
        }
        else
        {
            logger << 3
                   << (name == StagedNames::COMMIT_RECORD ? "Putting back the files a copy into "
                                                          : "Removing what a copy into ")
                   << folder
                   << (name == StagedNames::COMMIT_RECORD ? " had replaced when a reset cut it short"
                                                          : " staged before a reset cut it short")
                   << endLine;
            ok = staged.rollBack() && ok;
        }
    }
    return ok;
}

int StagedFiles::create(const std::string& target, bool* pAbsent)
{
    std::string folderPath;
    std::string leaf;
    const int folder = openFolder(target, true, folderPath, leaf);
    if (folder < 0)
    {
        const int error = errno; // a full file system is the caller's to know
        m_Logger << 5 << "Could not open the folder of " << target << " : " << std::strerror(error)
                 << endLine;
        errno = error;
        return -1;
    }
    return stage(folder, folderPath, leaf, nullptr, pAbsent);
}

int StagedFiles::createAt(int folder, const std::string& folderPath, const std::string& leaf)
{
    return stage(folder, folderPath, leaf, nullptr, nullptr);
}

bool StagedFiles::createLinkAt(int folder, const std::string& folderPath, const std::string& leaf,
                               const std::string& linkTarget)
{
    return stage(folder, folderPath, leaf, &linkTarget, nullptr) >= 0;
}

int StagedFiles::stage(int folder, const std::string& folderPath, const std::string& leaf,
                       const std::string* pLinkTarget, bool* pAbsent)
{
    // An empty folder standing at the target's place gives way at the commit; one that holds
    // something never will, so nothing is staged for it.
    struct stat old = {};
    const bool there = FolderEntries::isThere(folder, leaf, &old);
    if (pAbsent != nullptr)
    {
        *pAbsent = !there;
    }
    if (there && S_ISDIR(old.st_mode) && !FolderEntries::isEmptyFolder(folder, leaf))
    {
        const int error = errno;
        m_Logger << 4 << "Could not remove file " << folderPath << leaf << " : " << std::strerror(error)
                 << endLine;
        return -1;
    }
    noteFileSystem(folder);
    const std::string target = folderPath + leaf;
    // A name of the replacing range stands for its target once the old file went for room, so
    // one is made only where an old file stands, or taken over where an earlier sweep kept one
    // for the target: no such name ever stands for a target that never had a file. Its whole
    // name must be free when the old file goes, so what holds all of those fails the copy first.
    const bool replacing =
        m_OldFilesGone &&
        (there || !FolderEntries::stagedFileName(folder, StagedNames::REPLACING, leaf).empty());
    const std::string whole =
        replacing ? FolderEntries::freeStagedName(folder, StagedNames::WHOLE, leaf) : std::string();
    if (replacing && whole.empty())
    {
        const std::string first = StagedNames::nameIn(StagedNames::WHOLE, leaf);
        m_Logger << 5 << "Could not create a file beside " << target << " : " << StagedNames::MAX_HELD_NAMES
                 << " of its whole names, " << first << " to "
                 << nameOf(leaf, StagedNames::numberOf(first) + StagedNames::MAX_HELD_NAMES - 1)
                 << ", are held" << endLine;
        return -1;
    }
    // Leftovers of cut copies went before this copy began, so a file or link at one of the
    // target's new-file names is this copy's own, of an earlier entry for the same target: the
    // later one replaces it under the same name and record. A name that something else holds (a
    // folder) is passed over, and only those count to the limit.
    const uint64_t first =
        (replacing ? StagedNames::REPLACING * StagedNames::RANGE : 0) + StagedNames::firstNumberOf(leaf);
    int held = 0;
    int replaced = 0; // bounds a name that keeps coming back
    for (uint64_t number = first;;)
    {
        const std::string name = nameOf(leaf, number);
        // A name of the replacing range stands for its target once the old file went: from its first
        // moment on the disk it tells a target its name cannot tell.
        int fd = pLinkTarget != nullptr
                     ? (::symlinkat(pLinkTarget->c_str(), folder, name.c_str()) == 0 ? 0 : -1)
                     : FolderEntries::createTelling(folder, name, replacing ? leaf : std::string());
        struct stat seen = {};
        bool takenOver = false; // what an earlier sweep kept at the name: it stays on a failure
        if (fd < 0 && errno == EEXIST && replacing && FolderEntries::isThere(folder, name, &seen) &&
            !S_ISDIR(seen.st_mode))
        {
            takenOver = true;
            // What an earlier sweep kept for the target is taken over as it stands, or replaced by
            // a rename: at no moment is the target without a name.
            fd = pLinkTarget == nullptr ? FolderEntries::openEmptied(folder, name) : -1;
            if (fd < 0)
            {
                fd = FolderEntries::replaceStanding(folder, name, leaf, pLinkTarget);
            }
            if (fd < 0)
            {
                const int error = errno;
                m_Logger << 5 << "Could not create a " << (pLinkTarget != nullptr ? "link" : "file")
                         << " beside " << target << " : " << std::strerror(error) << endLine;
                return -1;
            }
        }
        // A name made here that cannot serve goes again, so nothing of this copy stays beside a
        // target that keeps its old file; one taken over stays, as it stood for the target before.
        const auto fail = [&](int error, const std::string& why)
        {
            if (fd >= 0 && pLinkTarget == nullptr)
            {
                ::close(fd);
            }
            if (!takenOver)
            {
                ::unlinkat(folder, name.c_str(), 0);
            }
            m_Logger << 5 << "Could not create a " << (pLinkTarget != nullptr ? "link" : "file") << " beside "
                     << target << " : " << why << endLine;
            errno = error;
            return -1;
        };
        if (fd >= 0 && replacing && !takenOver)
        {
            KARVEX_FAILPOINT("staged.replacingNamed");
        }
        // The name stands for the target on the disk, and tells it where it cannot itself, before
        // its old file may go for room: one made here tells it already, one taken over as it stood
        // is told now. A file system that keeps no attributes cannot tell it: the give-up names
        // such a target by its staged name. Its whole name is taken too, as a second name of the
        // same file, so that once the old file went, putting the copy in place only removes and
        // renames over names that stand: a folder without room for a name fails the copy here,
        // while the old file stands.
        if (fd >= 0 && replacing)
        {
            const bool told = pLinkTarget != nullptr || !takenOver || FolderEntries::noteTarget(fd, leaf) ||
                              errno == ENOTSUP;
            if (!told)
            {
                const int error = errno;
                return fail(error, std::strerror(error));
            }
            if (::linkat(folder, name.c_str(), folder, whole.c_str(), 0) != 0)
            {
                const int error = errno;
                if (!FolderEntries::keepsNoSecondName(error))
                {
                    return fail(error,
                                "its whole name " + whole + " cannot be taken: " + std::strerror(error));
                }
            }
            else
            {
                m_WholeNames[{folderPath, name}] = whole;
            }
            if (::fsync(folder) != 0)
            {
                const int error = errno;
                giveBackWholeName(folder, folderPath, name);
                return fail(error, std::strerror(error));
            }
        }
        if (fd >= 0)
        {
            StagedList::Record record;
            record.m_Folder = folderPath;
            record.m_Leaf = leaf;
            record.m_Name = name;
            record.m_Old = there;
            if (replaced > 0 || m_pList->append(record))
            {
                return fd;
            }
            // Why the list could not take it (no room for its next piece) is the caller's to know.
            const int error = errno;
            giveBackWholeName(folder, folderPath, name);
            return fail(error, "it could not be listed");
        }
        const int error = errno;
        if (error != EEXIST)
        {
            m_Logger << 5 << "Could not create a " << (pLinkTarget != nullptr ? "link" : "file") << " beside "
                     << target << " : " << std::strerror(error) << endLine;
            errno = error;
            return -1;
        }
        if (FolderEntries::isThere(folder, name, &seen) && !S_ISDIR(seen.st_mode) &&
            replaced < StagedNames::MAX_HELD_NAMES && ::unlinkat(folder, name.c_str(), 0) == 0)
        {
            ++replaced; // an earlier file of the same target: this one takes its name
            continue;
        }
        if (++held == StagedNames::MAX_HELD_NAMES)
        {
            m_Logger << 5 << "Could not create a file beside " << target << " : "
                     << StagedNames::MAX_HELD_NAMES << " of its staged names, " << nameOf(leaf, first)
                     << " to " << name << ", are held by folders" << endLine;
            return -1;
        }
        ++number;
    }
}

int StagedFiles::createFolderAt(int folder, const std::string& folderPath, const std::string& leaf)
{
    const std::string name = StagedNames::nameIn(StagedNames::NEW_FOLDER, leaf);
    if (FolderEntries::isThere(folder, leaf))
    {
        errno = EEXIST;
    }
    else if (::mkdirat(folder, name.c_str(), 0700) == 0)
    {
        const int fd = ::openat(folder, name.c_str(), FolderEntries::FOLDER_FLAGS);
        StagedList::Record record;
        record.m_Folder = folderPath;
        record.m_Leaf = leaf;
        record.m_Name = name;
        if (fd >= 0 && m_pList->append(record))
        {
            noteFileSystem(folder);
            return fd;
        }
        const int error = errno;
        if (fd >= 0)
        {
            ::close(fd);
        }
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        errno = error;
    }
    const int error = errno;
    m_Logger << 5 << "Could not create a folder beside " << folderPath << leaf << " : "
             << std::strerror(error) << endLine;
    return -1;
}

int StagedFiles::openStagedFolderAt(int folder, const std::string& leaf)
{
    return ::openat(folder, stagedFolderName(leaf).c_str(), FolderEntries::FOLDER_FLAGS);
}

std::string StagedFiles::stagedFolderName(const std::string& leaf)
{
    return StagedNames::nameIn(StagedNames::NEW_FOLDER, leaf);
}

StagedFiles::Staged StagedFiles::stagedAt(int folder, const std::string& leaf, uint64_t* pSize)
{
    struct stat seen = {};
    if (FolderEntries::stagedFileName(folder, StagedNames::NEW_FILE, leaf, &seen).empty())
    {
        return Staged::NOTHING;
    }
    if (pSize != nullptr)
    {
        *pSize = static_cast<uint64_t>(seen.st_size);
    }
    return S_ISLNK(seen.st_mode) ? Staged::LINK : Staged::FILE;
}

bool StagedFiles::notePlaceholder(const std::string& folderPath, const std::string& name)
{
    StagedList::Record record;
    record.m_Kind = StagedList::PLACEHOLDER;
    record.m_Folder = folderPath;
    record.m_Name = name;
    return m_pList->append(record);
}

void StagedFiles::forEachStaged(
    const std::function<bool(int folder, const std::string& folderPath, const std::string& leaf,
                             const std::string& name)>& use)
{
    m_pList->forEach(
        [&](const StagedList::Record& record)
        {
            if (record.m_Kind != StagedList::STAGED)
            {
                return true;
            }
            const int folder = openListedFolder(record.m_Folder);
            return folder < 0 || use(folder, record.m_Folder, record.m_Leaf, record.m_Name);
        });
}

void StagedFiles::dropStaged()
{
    m_pList->forEach(
        [&](const StagedList::Record& record)
        {
            if (record.m_Kind == StagedList::STAGED || record.m_Kind == StagedList::PLACEHOLDER)
            {
                removeListed(record.m_Folder, record.m_Name);
            }
            return true;
        });
    m_pList->remove(true);
    m_Folders.clear();
    m_FileSystems.clear();
}

void StagedFiles::removePlaceholders()
{
    m_pList->forEach(
        [&](const StagedList::Record& record)
        {
            if (record.m_Kind == StagedList::PLACEHOLDER)
            {
                removeListed(record.m_Folder, record.m_Name);
            }
            return true;
        });
}

void StagedFiles::removeListed(const std::string& folderPath, const std::string& name)
{
    const int folder = openListedFolder(folderPath);
    if (folder >= 0)
    {
        FolderEntries::removeAll(folder, name);
    }
}

bool StagedFiles::noteMadeFolder(const std::string& folder)
{
    StagedList::Record record;
    record.m_Kind = StagedList::MADE;
    record.m_Folder = folder;
    // In the list's file before the folder is made: a reset before the list's next piece would
    // otherwise leave a folder that nothing names, and the destination no longer as it was.
    return m_pList->append(record, true);
}

bool StagedFiles::setModeOnCommit(int fd, const std::string& folder, mode_t mode)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
    {
        const int error = errno;
        m_Logger << 5 << "Could not read the mode of " << folder << " : " << std::strerror(error) << endLine;
        errno = error;
        return false;
    }
    StagedList::Record record;
    record.m_Kind = StagedList::MODE;
    record.m_Folder = folder;
    record.m_OldMode = status.st_mode & 07777;
    record.m_NewMode = mode & 07777;
    return m_pList->append(record);
}

void StagedFiles::noteFileSystem(int folder)
{
    struct stat status = {};
    if (m_pList->inFile() && ::fstat(folder, &status) == 0 && m_FileSystems.count(status.st_dev) == 0)
    {
        m_FileSystems[status.st_dev] = std::make_unique<FileDescriptor>(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    }
}

StagedFiles::ListRoom StagedFiles::listRoom() const
{
    ListRoom room;
    struct stat status = {};
    room.m_Listed = m_pList->inFile() && ::stat(m_pList->folder().c_str(), &status) == 0;
    room.m_Device = status.st_dev;
    room.m_Size = m_pList->size();
    room.m_Allocated = m_pList->allocated();
    room.m_Ahead = m_pList->takesRoomAhead();
    return room;
}

void StagedFiles::takeNoRoomAhead()
{
    m_pList->takeNoRoomAhead();
}

bool StagedFiles::unstageAt(int folder, const std::string& leaf)
{
    const std::string name = FolderEntries::stagedFileName(folder, StagedNames::NEW_FILE, leaf);
    return !name.empty() && ::unlinkat(folder, name.c_str(), 0) == 0;
}

void StagedFiles::discard()
{
    if (!m_pList->empty())
    {
        rollBack();
    }
    m_Folders.clear();
}

int StagedFiles::openFolder(const std::string& target, bool create, std::string& folderPath,
                            std::string& leaf)
{
    StagedNames::placeOf(target, folderPath, leaf);
    if (create && folderPath.size() > 1 && m_Folders.count(folderPath) == 0)
    {
        // The folders on the way that are not there yet are noted before they are made.
        std::vector<std::string> missing;
        for (std::string folder = folderPath.substr(0, folderPath.size() - 1); !folder.empty();)
        {
            struct stat status = {};
            if (::lstat(folder.c_str(), &status) == 0 || errno != ENOENT)
            {
                break;
            }
            missing.push_back(folder);
            const std::size_t slash = folder.find_last_of('/');
            folder.erase(slash == std::string::npos ? 0 : slash);
        }
        for (auto made = missing.rbegin(); made != missing.rend(); ++made)
        {
            if (!noteMadeFolder(*made))
            {
                return -1;
            }
        }
    }
    return openListedFolder(folderPath, create);
}

int StagedFiles::openListedFolder(const std::string& folderPath, bool create)
{
    const auto found = m_Folders.find(folderPath);
    if (found != m_Folders.end())
    {
        return found->second->get();
    }
    auto pFolder = std::make_unique<FileDescriptor>(FolderEntries::openFolderAt(folderPath, create));
    const int fd = pFolder->get();
    if (fd >= 0)
    {
        if (m_Folders.size() >= MAX_OPEN_FOLDERS)
        {
            m_Folders.clear();
        }
        m_Folders[folderPath] = std::move(pFolder);
    }
    return fd;
}

} // namespace orv::velmora::system::swdownload::utils
