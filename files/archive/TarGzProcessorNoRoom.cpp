// The members of TarGzProcessor for an extraction without room to stage: the first pass counts
// each entry from the one without room on, the second replaces each target as its entry comes.
#include "files/FileSystemImpl.h"
#include "files/FolderEntries.h"
#include "files/PathUtils.h"
#include "files/RoomInPlace.h"
#include "files/archive/TarGzProcessor.h"
#include "files/archive/TarRoom.h"
#include "files/staged/StagedFiles.h"
#include "files/staged/StagedNames.h"
#include "foundation/FailPoints.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::os::FileDescriptor;

namespace
{
// A link whose target is this long or longer takes a block of its own; a shorter one lives in
// its inode.
constexpr std::size_t LINK_IN_INODE = 60;
} // namespace

bool TarGzProcessor::keepStaging(const std::vector<std::string>& components, int64_t size)
{
    if (m_Room.hasRoomToStage(TarWay::pathOf(m_OutputDir, components, components.size() - 1),
                              static_cast<uint64_t>(size)))
    {
        return true;
    }
    startCounting("no room to stage the " + std::to_string(size) + " bytes of " +
                      TarWay::pathOf(m_OutputDir, components, components.size()) + " beside the old file",
                  0);
    return false;
}

void TarGzProcessor::startCounting(const std::string& why, int error)
{
    if (error == EDQUOT)
    {
        m_Room.refuseQuota(why);
    }
    m_Logger << 4 << "TarGzProcessor: " << why
             << ": the archive's entries replace their targets as they are unpacked" << endLine;
    // Every entry replaces its target in the second pass, the staged ones too: the room the count
    // has is then what the disk holds whatever was staged before the room ran out, so more room
    // never fails where less fit.
    m_RoomRanOut = true;
    m_pHeld = std::make_unique<FileSystemImpl::HeldFiles>();
    // So does the room the list took ahead of its records, which it needs no more: the count sees
    // what the staging that ran out gave back.
    if (m_pStaged)
    {
        m_pStaged->takeNoRoomAhead();
    }
    m_Room.startCounting([this] { return m_pStaged ? m_pStaged->listRoom() : StagedFiles::ListRoom(); });
    countStaged();
}

namespace
{
// A staged file that keeps only its form: emptied, its size kept as its time.
void empty(int folder, const std::string& name)
{
    const FileDescriptor file(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat seen = {};
    if (file.get() < 0 || ::fstat(file.get(), &seen) != 0 || !S_ISREG(seen.st_mode))
    {
        return;
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seen.st_size), 0}};
    if (::ftruncate(file.get(), 0) != 0 || ::futimens(file.get(), times) != 0)
    {
        const int error = errno;
        throw std::runtime_error(std::string("cannot empty a staged file: ") + std::strerror(error));
    }
}

// The size an emptied staged file kept as its time.
uint64_t keptSize(const struct stat& seen)
{
    return S_ISREG(seen.st_mode) && seen.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(seen.st_mtim.tv_sec) : 0;
}

uint64_t linkBlocks(int folder, const std::string& name)
{
    char target[PATH_MAX];
    const ssize_t size = ::readlinkat(folder, name.c_str(), target, sizeof target);
    return size >= static_cast<ssize_t>(LINK_IN_INODE) ? 1 : 0;
}

} // namespace

void TarGzProcessor::countStaged()
{
    // Emptied first, and that on the disk (a file system frees the blocks of a file emptied once
    // its journal commits), so the count sees the room they gave back.
    std::map<dev_t, std::unique_ptr<FileDescriptor>> fileSystems;
    const auto forEachStaged = [this](const auto& use)
    {
        if (m_pStaged)
        {
            m_pStaged->forEachStaged(use);
        }
    };
    forEachStaged(
        [&](int folder, const std::string&, const std::string&, const std::string& name)
        {
            struct stat seen = {};
            if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
            {
                return true; // it gave way since
            }
            if (S_ISREG(seen.st_mode))
            {
                empty(folder, name);
            }
            else if (S_ISDIR(seen.st_mode))
            {
                FolderEntries::visitBelow(
                    folder, name,
                    [](int inFolder, const std::string&, const std::string& entry, const struct stat& inside)
                    {
                        if (S_ISREG(inside.st_mode))
                        {
                            empty(inFolder, entry);
                        }
                    });
            }
            if (fileSystems.count(seen.st_dev) == 0)
            {
                fileSystems[seen.st_dev] =
                    std::make_unique<FileDescriptor>(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
            }
            return true;
        });
    // And of what was written of the entry that found no room, removed before this.
    for (const int folder : {m_OutputDirFd, m_Way.fd()})
    {
        struct stat seen = {};
        if (folder >= 0 && ::fstat(folder, &seen) == 0 && fileSystems.count(seen.st_dev) == 0)
        {
            fileSystems[seen.st_dev] = std::make_unique<FileDescriptor>(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        }
    }
    for (const auto& fileSystem : fileSystems)
    {
        ::syncfs(fileSystem.second->get());
    }
    forEachStaged(
        [&](int folder, const std::string& folderPath, const std::string& leaf, const std::string& name)
        {
            struct stat seen = {};
            if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
            {
                return true;
            }
            const std::string path = folderPath + leaf;
            if (S_ISDIR(seen.st_mode))
            {
                countStagedFolder(folder, folderPath, name, seen, leaf, path);
                return true;
            }
            TarRoom::Counted counted;
            counted.m_Freed = freedByRemoving(folder, path, path);
            counted.m_Data = keptSize(seen);
            counted.m_Blocks = S_ISLNK(seen.st_mode) ? linkBlocks(folder, name) : 0;
            counted.m_Names = TarRoom::secondPassNames(leaf, false);
            m_Room.count(folder, folderPath, counted, path, path);
            return true;
        });
}

uint64_t TarGzProcessor::freedByRemoving(int folder, const std::string& path, const std::string& entry)
{
    RoomInPlace::Units units;
    if (!m_Room.unitsOf(folder, path, units))
    {
        throw std::runtime_error("no room for tar entry: " + entry);
    }
    return FileSystemImpl::bytesFreedByRemoving(path, *m_pHeld, units);
}

void TarGzProcessor::countStagedFolder(int folder, const std::string& diskPath, const std::string& name,
                                       const struct stat& standing, const std::string& leaf,
                                       const std::string& path)
{
    // What the folder takes now goes before the second pass makes it anew: it is counted once, as
    // the folder that pass makes.
    TarRoom::Counted made;
    made.m_Folders = 1;
    made.m_Freed = static_cast<uint64_t>(standing.st_blocks) * 512;
    made.m_Names = TarRoom::secondPassNames(leaf, true);
    m_Room.count(folder, diskPath, made, path, path);
    FolderEntries::visitBelow(
        folder, name,
        [&](int inFolder, const std::string& below, const std::string& entry, const struct stat& seen)
        {
            const std::string entryPath = path + "/" + below + entry;
            TarRoom::Counted counted;
            counted.m_Data = keptSize(seen);
            counted.m_Folders = S_ISDIR(seen.st_mode) ? 1 : 0;
            counted.m_Freed = S_ISDIR(seen.st_mode) ? static_cast<uint64_t>(seen.st_blocks) * 512 : 0;
            counted.m_Blocks = S_ISLNK(seen.st_mode) ? linkBlocks(inFolder, entry) : 0;
            counted.m_Names = TarRoom::secondPassNames(entry, S_ISDIR(seen.st_mode));
            m_Room.count(inFolder, diskPath + name + "/" + below, counted, entryPath, entryPath);
        });
}

bool TarGzProcessor::countedForNoRoom(int error, int folder, const std::vector<std::string>& components,
                                      const TarHeader& header)
{
    if (error != ENOSPC && error != EDQUOT)
    {
        return false;
    }
    startCounting("no room to stage " + m_Way.path() + components.back() + ": " + std::strerror(error),
                  error);
    countEntry(folder, components, header);
    return true;
}

void TarGzProcessor::countInstead(int error)
{
    // What was written of it goes before it is counted.
    const std::string path = m_OutPath;
    m_WriteBack.release(m_OutFd);
    ::close(m_OutFd);
    m_OutFd = -1;
    const std::string& leaf = m_EntrySteps.back();
    const bool removed = m_Way.staged() ? ::unlinkat(m_Way.fd(), leaf.c_str(), 0) == 0
                                        : StagedFiles::unstageAt(m_Way.fd(), leaf);
    if (!removed)
    {
        m_Logger << 5 << "TarGzProcessor: Failed to write " << path << ": " << std::strerror(error)
                 << endLine;
        throw std::runtime_error("failed to write file");
    }
    startCounting("no room to stage " + path + ": " + std::strerror(error), error);
    countEntry(m_Way.fd(), m_EntrySteps, *m_pEntry);
}

bool TarGzProcessor::counting() const
{
    return m_Pass == 1 && m_RoomRanOut;
}

void TarGzProcessor::countEntry(int folder, const std::vector<std::string>& components,
                                const TarHeader& header)
{
    const std::string& leaf = components.back();
    const std::string path = m_Way.path() + leaf;
    const uint64_t block = RoomInPlace::blockSizeOf(folder);
    const auto rounded = [block](uint64_t size) { return (size + block - 1) / block * block; };
    const auto refuse = [&](int error)
    {
        m_Logger << 4 << "Could not remove file " << path << " : " << std::strerror(error) << endLine;
        if (header.isSymbolicLink())
        {
            m_Logger << 5 << "TarGzProcessor: Failed to create link " << path << " -> " << header.linkname
                     << endLine;
            throw std::runtime_error("failed to create link");
        }
        m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: " << path << endLine;
        throw std::runtime_error("failed to open file for writing");
    };
    // What the second pass finds at the target when this entry's turn comes, and what removing
    // it frees: an entry of the archive named before (counted here, or staged), whose bytes go
    // again, or the target's old file, counted once.
    uint64_t freed = 0;
    const std::string at = m_Way.placeholder() ? leaf : StagedFiles::placeholderName(leaf);
    struct stat seen = {};
    if (::fstatat(folder, at.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0)
    {
        const bool gone = S_ISDIR(seen.st_mode) ? ::unlinkat(folder, at.c_str(), AT_REMOVEDIR) == 0
                                                : ::unlinkat(folder, at.c_str(), 0) == 0;
        if (!gone)
        {
            refuse(errno);
        }
        freed = S_ISREG(seen.st_mode) ? rounded(static_cast<uint64_t>(seen.st_mtim.tv_sec)) : 0;
    }
    else if (m_Way.placeholder())
    {
        // Nothing of the archive there yet, in a folder it brings.
    }
    else if (!FolderEntries::stagedFileName(folder, StagedNames::NEW_FILE, leaf, &seen).empty())
    {
        // Written by an earlier entry in the second pass, then replaced by this one (a link
        // frees nothing).
        freed = rounded(keptSize(seen));
    }
    else
    {
        // A folder the archive brought, or an old folder or mount point, must give way as at the
        // commit; in a folder the archive brings, what was written at the name before the room
        // ran out goes; else the old file.
        const std::string folderName = StagedFiles::stagedFolderName(leaf);
        const bool broughtFolder = !m_Way.staged() && FolderEntries::isThere(folder, folderName);
        const int error = StagedFiles::whyPlaceIsHeld(folder, broughtFolder ? folderName : leaf);
        if (error != 0)
        {
            refuse(error);
        }
        if (m_Way.staged() && ::fstatat(folder, leaf.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(seen.st_mode))
        {
            freed = rounded(keptSize(seen));
        }
        else if (!m_Way.staged() && !broughtFolder)
        {
            freed = freedByRemoving(folder, path, TarWay::nameOf(components));
        }
    }
    // Counted before its placeholder is noted and made, so one that does not fit makes nothing. A
    // link too long for its inode takes a block; its placeholder takes one as it will.
    TarRoom::Counted counted;
    counted.m_Freed = freed;
    counted.m_Data = static_cast<uint64_t>(header.size);
    counted.m_Blocks = header.isSymbolicLink() && header.linkname.size() >= LINK_IN_INODE ? 1 : 0;
    counted.m_Named = TarRoom::nameBytes(at);
    counted.m_Listed = m_Way.placeholder() ? 0 : TarRoom::recordBytes(m_Way.diskPath(), at);
    counted.m_Names = TarRoom::secondPassNames(leaf, false);
    const std::string entry = TarWay::nameOf(components);
    m_Room.count(folder, m_Way.diskPath(), counted, path, entry);
    // A file system found full here is a room that does not fit, as one counted so.
    const auto failed = [&](int error)
    {
        if (error == ENOSPC || error == EDQUOT)
        {
            m_Room.refuseFull(folder, error, counted.m_Data, path, entry);
        }
        m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: " << path << " : "
                 << std::strerror(error) << endLine;
        throw std::runtime_error("failed to open file for writing");
    };
    // Noted before it is made, so a failure or a cut never leaves one nothing names.
    if (!m_Way.placeholder() && !m_pStaged->notePlaceholder(m_Way.diskPath(), at))
    {
        failed(errno);
    }
    int made = -1;
    if (header.isSymbolicLink())
    {
        made = ::symlinkat(header.linkname.c_str(), folder, at.c_str());
    }
    else
    {
        const FileDescriptor file(
            ::openat(folder, at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // An empty file keeps the entry's size as its time, so a later entry at the same target
        // knows what it frees, and nothing counts against the room or a limit of file sizes.
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(header.size), 0}};
        made = file.get() >= 0 && ::futimens(file.get(), times) == 0 ? 0 : -1;
    }
    if (made != 0)
    {
        failed(errno);
    }
    KARVEX_FAILPOINT("tar.counted");
}

void TarGzProcessor::replaceEntry(int folder, const std::vector<std::string>& components,
                                  const TarHeader& header)
{
    const std::string& leaf = components.back();
    const std::string path = m_Way.path() + leaf;
    const bool link = header.isSymbolicLink();
    const char* const failure = link ? "failed to create link" : "failed to open file for writing";
    // Staged beside the target while its old file still stands, so a name on the disk stands for
    // the target once the old file is gone; renamed onto it only once whole and on the disk, so a
    // failure leaves no part of it, and a reset once it is whole leaves it for the next sweep to
    // put in place.
    m_pEntryStaged = std::make_unique<StagedFiles>(m_Logger);
    m_pEntryStaged->replacesRemovedFiles();
    m_OutPath = path;
    if (link ? !m_pEntryStaged->createLinkAt(folder, m_Way.path(), leaf, header.linkname)
             : (m_OutFd = m_pEntryStaged->createAt(folder, m_Way.path(), leaf)) < 0)
    {
        m_Logger << 5 << "TarGzProcessor: "
                 << (link ? "Failed to create link " : "Failed to open file for writing: ") << path
                 << endLine;
        throw std::runtime_error(failure);
    }
    if (!link)
    {
        ::fchmod(m_OutFd, utils::INSTALLED_FILE_MODE);
    }
    // Then the old file goes, for its room: a link as a link, what it points to stays untouched;
    // an empty folder as a folder.
    int removed = 0;
    FileSystemImpl::CountedFile counted;
    if (keepsOldFile(folder, leaf, header, counted))
    {
        removeCountedOldFile(folder, leaf, counted);
    }
    else
    {
        removed = ::unlinkat(folder, leaf.c_str(), 0);
        if (removed != 0 && errno == EISDIR)
        {
            removed = ::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR);
        }
    }
    if (removed != 0 && errno != ENOENT)
    {
        const int error = errno;
        m_Logger << 5 << "TarGzProcessor: Could not remove " << path << " : " << std::strerror(error)
                 << endLine;
        throw std::runtime_error(failure);
    }
    // Until its new file is in place; also where its old file went before this pass: the name an
    // earlier sweep kept for it is what this entry was staged at.
    if (removed == 0 || !FolderEntries::stagedFileName(folder, StagedNames::REPLACING, leaf).empty())
    {
        m_Unplaced = path;
    }
    KARVEX_FAILPOINT("tar.replaced");
}

bool TarGzProcessor::keepsOldFile(int folder, const std::string& leaf, const TarHeader& header,
                                  FileSystemImpl::CountedFile& counted)
{
    struct stat old = {};
    if (::fstatat(folder, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return false; // nothing to remove
    }
    // What the file system tells now, whatever the count assumed: another program may have taken
    // room since, or a folder grown past its bound. Its staged name, the attribute that tells a long
    // name and its whole name (a second name of the staged file) stand already, so what they took
    // is gone from the free room; its own name takes the place the old one leaves. Where no second
    // name could be taken, the whole name it is renamed to once whole may split a full block of the
    // folder in two, and the index over them may take one more.
    RoomInPlace::Units units;
    if (!m_Room.unitsOf(folder, m_OutPath, units))
    {
        refuseInPlace();
    }
    const uint64_t names =
        m_pEntryStaged->holdsWholeNames() || !m_Room.foldersTakeBlocks(folder) ? 0 : 2 * units.m_Unit;
    const uint64_t size =
        names + (header.isSymbolicLink() ? (header.linkname.size() >= LINK_IN_INODE ? units.m_Unit : 0)
                                         : RoomInPlace::fileBytes(static_cast<uint64_t>(header.size), units));
    const uint64_t free = TarRoom::freeOf(folder);
    const uint64_t freed = FileSystemImpl::bytesFreedByRemoving(m_OutPath, *m_pHeld, units, &counted);
    if (size <= free + freed)
    {
        return size > free;
    }
    m_Logger << 5 << "TarGzProcessor: the archive stopped at " << m_OutPath << " with its old file kept: its "
             << size << " bytes do not fit in the " << free << " bytes free and the " << freed
             << " bytes removing the old file frees" << endLine;
    refuseInPlace();
}

void TarGzProcessor::removeCountedOldFile(int folder, const std::string& leaf,
                                          const FileSystemImpl::CountedFile& counted)
{
    struct stat old = {};
    const bool sole = ::fstatat(folder, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(old.st_mode) && old.st_nlink == 1 &&
                      static_cast<uint64_t>(old.st_dev) == counted.m_Device &&
                      static_cast<uint64_t>(old.st_ino) == counted.m_Inode;
    const FileSystemImpl::HeldFiles::Removal removal =
        sole ? m_pHeld->removeFreeing(folder, leaf, counted.m_Device, counted.m_Inode, m_OutPath)
             : FileSystemImpl::HeldFiles::Removal::HELD;
    if (removal == FileSystemImpl::HeldFiles::Removal::FREED ||
        removal == FileSystemImpl::HeldFiles::Removal::KEPT)
    {
        return;
    }
    m_Logger << 5 << "TarGzProcessor: the archive stopped at " << m_OutPath
             << " with its old file kept: it no longer frees the room it was counted with" << endLine;
    refuseInPlace();
}

void TarGzProcessor::refuseInPlace()
{
    // Its staged name goes with what was staged for it.
    m_pEntryStaged.reset();
    if (m_OutFd >= 0)
    {
        m_WriteBack.release(m_OutFd);
        ::close(m_OutFd);
        m_OutFd = -1;
    }
    throw std::runtime_error("no room for tar entry: " + TarWay::nameOf(m_EntrySteps));
}

} // namespace orv::velmora::system::swdownload::utils
