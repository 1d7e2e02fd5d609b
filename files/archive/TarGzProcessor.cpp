#include "files/archive/TarGzProcessor.h"

#include "files/FileSystemImpl.h"
#include "files/LinkFreePath.h"
#include "files/PathUtils.h"
#include "files/StagedFiles.h"
#include "files/archive/TarRoom.h"
#include "files/archive/TarStream.h"
#include "foundation/FailPoints.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/utils/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;

namespace
{
constexpr uint64_t NO_ENTRY = std::numeric_limits<uint64_t>::max();
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// An archive's path holds at most 256 bytes, so 128 folders.
constexpr int MAX_FOLDER_DEPTH = 128;

// A link whose target is this long or longer takes a block of its own; a shorter one lives in
// its inode.
constexpr std::size_t LINK_IN_INODE = 60;

// An entry of this kind takes no data: a header that gives it some is no entry staging can take.
bool takesData(const TarHeader& header)
{
    return !header.isDirectory() && !header.isSymbolicLink();
}

std::string joinPath(const std::string& base, const std::vector<std::string>& components, std::size_t count)
{
    std::string path = base;
    for (std::size_t index = 0; index < count; ++index)
    {
        if (path.empty() || path.back() != '/')
        {
            path += '/';
        }
        path += components[index];
    }
    return path;
}

bool isThere(int dirFd, const std::string& name)
{
    struct stat status = {};
    return ::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool isSymbolicLink(int dirFd, const std::string& name)
{
    struct stat status = {};
    return ::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// An entry's name below the output directory, for an error.
std::string entryName(const std::vector<std::string>& components)
{
    std::string name;
    for (const std::string& step : components)
    {
        name += (name.empty() ? "" : "/") + step;
    }
    return name;
}

// Whether the first count steps of components are prefix, all of it.
bool beginsWith(const std::vector<std::string>& components, std::size_t count,
                const std::vector<std::string>& prefix)
{
    return prefix.size() <= count && std::equal(prefix.begin(), prefix.end(), components.begin());
}

// Opens the folder name below parent, made (mode set on its own descriptor) when it is not there;
// never follows a link. -1 with errno set when it cannot be opened; made tells whether this made it.
int openOrMakeFolder(int parent, const std::string& name, bool& made)
{
    made = false;
    int fd = ::openat(parent, name.c_str(), FOLDER_FLAGS);
    if (fd < 0 && errno == ENOENT)
    {
        made = ::mkdirat(parent, name.c_str(), INSTALLED_FOLDER_MODE) == 0;
        if (!made && errno != EEXIST)
        {
            return -1;
        }
        fd = ::openat(parent, name.c_str(), FOLDER_FLAGS);
        // Whatever the umask took away.
        if (fd >= 0 && made)
        {
            ::fchmod(fd, INSTALLED_FOLDER_MODE);
        }
    }
    return fd;
}
} // namespace

TarGzProcessor::TarGzProcessor(const std::string& outputDir, uint32_t bufferSize)
    : TarGzProcessor(outputDir, bufferSize, Logger("tar.gz.processor"))
{
}

TarGzProcessor::TarGzProcessor(const std::string& outputDir, uint32_t bufferSize, const Logger& logger,
                               const FileSystem::FreeSpace& freeSpace)
    : m_OutputDir(outputDir.empty() ? "." : outputDir), m_Logger(logger),
      m_Stream(bufferSize, m_Logger, *this), m_Room(m_Logger, freeSpace), m_OutFd(-1), m_pEntry(nullptr),
      m_OutputDirFd(-1), m_FolderFd(-1), m_FolderStaged(false), m_FolderPlaceholder(false), m_Pass(1),
      m_Entry(0), m_FirstInPlace(NO_ENTRY)
{
    // Joined with exactly one "/" per entry.
    while (m_OutputDir.size() > 1 && m_OutputDir.back() == '/')
    {
        m_OutputDir.pop_back();
    }
}

TarGzProcessor::~TarGzProcessor()
{
    if (m_OutFd >= 0)
    {
        ::close(m_OutFd);
    }
    if (!m_Unplaced.empty())
    {
        m_Logger << 5 << "TarGzProcessor: " << m_Unplaced
                 << " is left with no file: its old one was removed for room before its new one came whole"
                 << endLine;
    }
    closeFolder();
    if (m_OutputDirFd >= 0)
    {
        ::close(m_OutputDirFd);
    }
}

void TarGzProcessor::processGzData(const uint8_t* data, uint32_t count)
{
    m_Stream.processGzData(data, count);
}

void TarGzProcessor::processTarData(const uint8_t* data, uint32_t count)
{
    m_Stream.processTarData(data, count);
}

bool TarGzProcessor::onHeader(const TarHeader& header)
{
    // Counted alike in both passes: the second takes up where the room ran out in the first.
    const uint64_t entry = m_Entry++;
    if (m_Pass == 2 && entry < m_FirstInPlace)
    {
        return false; // staged in the first pass
    }
    if (m_Pass == 2 && entry == m_FirstInPlace)
    {
        // Every byte before this entry passed its check again: what the first pass staged goes in
        // place now, and nothing of the archive before, so a medium changed between the passes
        // leaves every target as it was.
        putStagedInPlace();
    }
    m_pEntry = &header;
    if (header.name.empty())
    {
        m_Logger << 2 << "found anonymous tar entry" << endLine;
        return true; // its data, if any, have nowhere to go
    }
    createEntry(header);
    // Counting writes nothing: the data are passed over.
    return !counting();
}

void TarGzProcessor::onData(const uint8_t* data, uint32_t count)
{
    if (counting() && m_OutFd < 0)
    {
        return; // the entry that met a full file system while staging, counted instead
    }
    if (m_OutFd < 0)
    {
        throw std::runtime_error("failed to write file");
    }
    for (uint32_t written = 0; written < count;)
    {
        const ssize_t result = ::write(m_OutFd, data + written, count - written);
        if (result < 0 && errno == EINTR)
        {
            continue;
        }
        if (result <= 0)
        {
            const int error = result < 0 ? errno : ENOSPC;
            if (m_Pass == 1 && !counting() && (error == ENOSPC || error == EDQUOT))
            {
                countInstead(error);
                return;
            }
            m_Logger << 5 << "TarGzProcessor: Failed to write " << m_OutPath << ": " << std::strerror(error)
                     << endLine;
            throw std::runtime_error("failed to write file");
        }
        written += static_cast<uint32_t>(result);
    }
}

void TarGzProcessor::onEntryEnd()
{
    finishEntry();
    m_pEntry = nullptr;
}

void TarGzProcessor::createEntry(const TarHeader& header)
{
    const std::string name = normalizeTarName(header.name, false);
    m_Logger << 2 << "found tar entry " << name << endLine;
    std::vector<std::string> components;
    if (!utils::splitStepsInFolder(name, components))
    {
        m_Logger << 5 << "TarGzProcessor: refusing tar entry " << name << ": it leaves the output directory"
                 << endLine;
        throw std::runtime_error("tar entry leaves the output directory: " + name);
    }
    // A later copy would take what is installed at a staged name for the leftover of a cut copy.
    if (std::any_of(components.begin(), components.end(), StagedFiles::isStagedName))
    {
        m_Logger << 5 << "TarGzProcessor: refusing tar entry " << name << ": it has the form of a staged copy"
                 << endLine;
        throw std::runtime_error("tar entry has the form of a staged copy: " + name);
    }
    // Its data would have nowhere to go: refused in every pass, before anything of it is made.
    if (!takesData(header) && header.size > 0)
    {
        m_Logger << 5 << "TarGzProcessor: refusing tar entry " << name << ": a "
                 << (header.isDirectory() ? "folder" : "link") << " that carries " << header.size
                 << " bytes of data" << endLine;
        throw std::runtime_error("tar entry of a kind without data carries data: " + name);
    }
    const std::size_t count = components.size();
    if (!m_Confinement.empty() &&
        (count <= m_Confinement.size() || !beginsWith(components, count, m_Confinement)))
    {
        const bool onTheWay =
            header.isDirectory() && beginsWith(m_Confinement, m_Confinement.size(), components);
        if (onTheWay)
        {
            m_Logger << 2 << "passing over tar entry " << name << " on the way to its folder" << endLine;
            return;
        }
        m_Logger << 5 << "TarGzProcessor: refusing tar entry " << name << ": it lies outside "
                 << joinPath(m_OutputDir, m_Confinement, m_Confinement.size()) << endLine;
        throw std::runtime_error("tar entry outside its folder: " + name);
    }
    // A file or link needs a name of its own below the output directory.
    const bool named = count > 0 && name.back() != '/';
    if (header.isSymbolicLink())
    {
        std::vector<std::string> target;
        if (!named || header.linkname.empty() || header.linkname[0] == '/' ||
            !utils::splitStepsInFolder(header.linkname, target))
        {
            m_Logger << 5 << "TarGzProcessor: refusing link " << joinPath(m_OutputDir, components, count)
                     << " -> " << header.linkname << endLine;
            throw std::runtime_error("failed to create link");
        }
    }
    else if (!header.isDirectory() && !named)
    {
        m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: "
                 << joinPath(m_OutputDir, components, count) << endLine;
        throw std::runtime_error("failed to open file for writing");
    }
    start();
    if (m_Logger.isEnabled(2))
    {
        m_Logger << 2 << "will write to " << joinPath(m_OutputDir, components, count) << endLine;
    }
    if (header.isDirectory())
    {
        const int folder = folderOf(components, count);
        if (counting())
        {
            return; // its mode comes in the second pass
        }
        if (m_Pass == 2 || m_FolderStaged)
        {
            ::fchmod(folder, INSTALLED_FOLDER_MODE);
        }
        else
        {
            // An old folder's mode changes with the archive in place.
            m_pStaged->setModeOnCommit(folder, joinPath(m_OutputDir, components, count),
                                       INSTALLED_FOLDER_MODE);
        }
        return;
    }
    if (m_Pass == 1 && !counting())
    {
        keepStaging(components, header.size); // where the room runs out, this pass only counts
    }
    const int folder = folderOf(components, count - 1);
    if (counting())
    {
        // Nothing more is written in this pass: the entry is checked as staging checks it and its
        // room counted, a placeholder standing for it in the way of the later entries.
        countEntry(folder, components, header);
    }
    else if (m_Pass == 2)
    {
        replaceEntry(folder, components, header);
    }
    else
    {
        m_EntrySteps = components;
        stageEntry(folder, components, header);
    }
    // A later entry below it walks again, and finds it in the way.
    if (beginsWith(m_FolderSteps, m_FolderSteps.size(), components))
    {
        closeFolder();
    }
}

void TarGzProcessor::start()
{
    if (m_OutputDirFd >= 0)
    {
        return;
    }
    // What an extraction cut short by a reset left goes (a cut commit put back first, as the sweep
    // does wherever it meets a record), so this one judges its room as an uncut one.
    const std::string root =
        m_Confinement.empty() ? m_OutputDir : joinPath(m_OutputDir, m_Confinement, m_Confinement.size());
    if (!StagedFiles::removeLeftoversBelow(root, m_Logger))
    {
        throw std::runtime_error("what a reset left in " + root + " cannot be put back");
    }
    m_pStaged = std::make_unique<StagedFiles>(m_Logger, root);
    openOutputDir();
}

void TarGzProcessor::openOutputDir()
{
    std::string start;
    std::string name;
    LinkFreePath::splitRoot(m_OutputDir, start, name);
    std::vector<std::string> steps;
    int error = EINVAL; // a ".." step
    int current = -1;
    if (utils::splitStepsInFolder(name, steps))
    {
        current = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        error = errno;
        std::string path = start == "/" ? "" : ".";
        for (std::size_t index = 0; index < steps.size() && current >= 0; ++index)
        {
            const FileDescriptor parent(current);
            bool made = false;
            current = openOrMakeFolder(parent.get(), steps[index], made);
            error = errno;
            path += "/" + steps[index];
            if (made)
            {
                m_pStaged->noteMadeFolder(path);
            }
        }
    }
    if (current < 0)
    {
        m_Logger << 5 << "TarGzProcessor: Could not open the folder " << m_OutputDir << " : "
                 << std::strerror(error) << endLine;
        throw std::runtime_error("cannot open the output directory " + m_OutputDir + ": " +
                                 std::strerror(error));
    }
    m_OutputDirFd = current;
}

int TarGzProcessor::folderOf(const std::vector<std::string>& components, std::size_t count)
{
    const bool below = m_FolderFd >= 0 && beginsWith(components, count, m_FolderSteps);
    if (below && m_FolderSteps.size() == count)
    {
        return m_FolderFd;
    }
    // From the folder kept open when the entry lies below it, else from the output directory.
    std::size_t index = below ? m_FolderSteps.size() : 0;
    bool staged = below && m_FolderStaged;
    bool placeholder = below && m_FolderPlaceholder;
    // Where the folder stands on the disk now: one the archive brings under its staged name.
    std::string disk = below ? m_FolderDiskPath : m_OutputDir + "/";
    int current = ::fcntl(below ? m_FolderFd : m_OutputDirFd, F_DUPFD_CLOEXEC, 0);
    for (; index < count && current >= 0; ++index)
    {
        const FileDescriptor parent(current);
        const std::string& name = components[index];
        const std::string path = joinPath(m_OutputDir, components, index);
        // A file or link staged at a step, or counted there, is where the entry in place would
        // stand; a placeholder folder is a folder the archive brings.
        StagedFiles::Staged stagedHere = m_Pass == 1 && !staged && !placeholder
                                             ? StagedFiles::stagedAt(parent.get(), name)
                                             : StagedFiles::Staged::NOTHING;
        struct stat seen = {};
        const std::string counted = StagedFiles::placeholderName(name);
        if (counting() && !placeholder && stagedHere == StagedFiles::Staged::NOTHING &&
            ::fstatat(parent.get(), counted.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0)
        {
            stagedHere = S_ISDIR(seen.st_mode)   ? StagedFiles::Staged::NOTHING
                         : S_ISLNK(seen.st_mode) ? StagedFiles::Staged::LINK
                                                 : StagedFiles::Staged::FILE;
        }
        bool made = false;
        std::string step = name; // its name on the disk
        current = -1;
        if (stagedHere != StagedFiles::Staged::NOTHING)
        {
            errno = stagedHere == StagedFiles::Staged::LINK ? ELOOP : ENOTDIR;
        }
        else if (counting())
        {
            // Nothing is made in this pass: a folder the archive would make is a placeholder
            // folder, holding what the archive would put in it under their own names, and takes a
            // block of the room.
            const std::string& at = placeholder ? name : counted;
            step = at;
            current = ::openat(parent.get(), at.c_str(), FOLDER_FLAGS);
            if (current < 0 && errno == ENOENT && !placeholder)
            {
                step = name;
                current = ::openat(parent.get(), name.c_str(), FOLDER_FLAGS);
                if (current < 0 && errno == ENOENT)
                {
                    step = StagedFiles::stagedFolderName(name);
                    current = StagedFiles::openStagedFolderAt(parent.get(), name);
                    staged = staged || current >= 0;
                }
                if (current < 0 && errno == ENOENT)
                {
                    step = at;
                    current = makePlaceholderFolder(parent.get(), at, disk, path, name, components);
                    placeholder = true;
                }
            }
            else if (current < 0 && errno == ENOENT)
            {
                current = makePlaceholderFolder(parent.get(), at, disk, path, name, components);
            }
            else
            {
                placeholder = placeholder || current >= 0;
            }
        }
        else if (m_Pass == 1 && !staged && index >= m_Confinement.size())
        {
            // A folder the archive brings is staged whole: what it holds is written straight into
            // it, unseen until the commit puts it in place with the staged files.
            current = ::openat(parent.get(), name.c_str(), FOLDER_FLAGS);
            if (current < 0 && errno == ENOENT)
            {
                step = StagedFiles::stagedFolderName(name);
                current = StagedFiles::openStagedFolderAt(parent.get(), name);
                if (current < 0)
                {
                    current =
                        m_pStaged->createFolderAt(parent.get(), path.back() == '/' ? path : path + "/", name);
                    if (current >= 0)
                    {
                        ::fchmod(current, INSTALLED_FOLDER_MODE);
                    }
                }
                staged = current >= 0;
            }
        }
        else
        {
            // The folders on the way to the one the archive is confined to hold its list.
            current = openOrMakeFolder(parent.get(), name, made);
            if (made && m_Pass == 1 && !staged)
            {
                m_pStaged->noteMadeFolder(joinPath(m_OutputDir, components, index + 1));
            }
        }
        if (current < 0)
        {
            const std::string dir = joinPath(m_OutputDir, components, index + 1);
            if (stagedHere == StagedFiles::Staged::LINK ||
                (stagedHere == StagedFiles::Staged::NOTHING && isSymbolicLink(parent.get(), name)))
            {
                m_Logger << 5 << "TarGzProcessor: refusing to write "
                         << joinPath(m_OutputDir, components, components.size())
                         << " through the symbolic link " << dir << endLine;
                throw std::runtime_error("tar entry passes through a symbolic link: " + dir);
            }
            m_Logger << 5 << "TarGzProcessor:Failed to create directory: " << dir << endLine;
            throw std::runtime_error("failed to create directory");
        }
        disk += step + "/";
    }
    if (current < 0)
    {
        m_Logger << 5 << "TarGzProcessor:Failed to create directory: " << m_OutputDir << endLine;
        throw std::runtime_error("failed to create directory");
    }
    closeFolder();
    m_FolderFd = current;
    m_FolderStaged = staged;
    m_FolderPlaceholder = placeholder;
    m_FolderSteps.assign(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(count));
    m_FolderPath = joinPath(m_OutputDir, components, count);
    if (m_FolderPath.back() != '/')
    {
        m_FolderPath += '/';
    }
    m_FolderDiskPath = disk;
    return m_FolderFd;
}

int TarGzProcessor::makePlaceholderFolder(int parent, const std::string& at, const std::string& disk,
                                          const std::string& path, const std::string& name,
                                          const std::vector<std::string>& components)
{
    if (::mkdirat(parent, at.c_str(), 0700) != 0)
    {
        return -1;
    }
    if (at != name)
    {
        m_pStaged->notePlaceholder(disk, at);
    }
    const int fd = ::openat(parent, at.c_str(), FOLDER_FLAGS);
    if (fd >= 0)
    {
        // The second pass makes it anew once its placeholder went.
        m_Room.count(parent, disk, 0, 0, 1, joinPath(path, {name}, 1), entryName(components));
    }
    return fd;
}

void TarGzProcessor::closeFolder()
{
    if (m_FolderFd >= 0)
    {
        ::close(m_FolderFd);
        m_FolderFd = -1;
    }
    m_FolderStaged = false;
    m_FolderPlaceholder = false;
    m_FolderSteps.clear();
    m_FolderPath.clear();
    m_FolderDiskPath.clear();
}

bool TarGzProcessor::keepStaging(const std::vector<std::string>& components, int64_t size)
{
    if (m_Room.hasRoomToStage(joinPath(m_OutputDir, components, components.size() - 1),
                              static_cast<uint64_t>(size)))
    {
        return true;
    }
    startCounting("no room to stage the " + std::to_string(size) + " bytes of " +
                  joinPath(m_OutputDir, components, components.size()) + " beside the old file");
    return false;
}

void TarGzProcessor::startCounting(const std::string& why)
{
    m_Logger << 4 << "TarGzProcessor: " << why
             << ": the archive's entries replace their targets as they are unpacked" << endLine;
    // The staged entries' bytes are taken already; putting them in place frees their old files.
    m_FirstInPlace = m_Entry - 1;
    m_pHeld = std::make_unique<FileSystemImpl::HeldFiles>();
    m_Room.startCounting(m_pStaged->bytesFreedByCommit(*m_pHeld));
}

bool TarGzProcessor::countedForNoRoom(int error, int folder, const std::vector<std::string>& components,
                                      const TarHeader& header)
{
    if (error != ENOSPC && error != EDQUOT)
    {
        return false;
    }
    startCounting("no room to stage " + m_FolderPath + components.back() + ": " + std::strerror(error));
    countEntry(folder, components, header);
    return true;
}

void TarGzProcessor::countInstead(int error)
{
    // What was written of it goes, so the first commit leaves its target as it is; the second
    // pass begins with it.
    const std::string path = m_OutPath;
    ::close(m_OutFd);
    m_OutFd = -1;
    const std::string& leaf = m_EntrySteps.back();
    const bool removed = m_FolderStaged ? ::unlinkat(m_FolderFd, leaf.c_str(), 0) == 0
                                        : StagedFiles::unstageAt(m_FolderFd, leaf);
    if (!removed)
    {
        m_Logger << 5 << "TarGzProcessor: Failed to write " << path << ": " << std::strerror(error)
                 << endLine;
        throw std::runtime_error("failed to write file");
    }
    startCounting("no room to stage " + path + ": " + std::strerror(error));
    countEntry(m_FolderFd, m_EntrySteps, *m_pEntry);
}

bool TarGzProcessor::counting() const
{
    return m_Pass == 1 && m_FirstInPlace != NO_ENTRY;
}

void TarGzProcessor::countEntry(int folder, const std::vector<std::string>& components,
                                const TarHeader& header)
{
    const std::string& leaf = components.back();
    const std::string path = m_FolderPath + leaf;
    const uint64_t block = TarRoom::blockSizeOf(folder);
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
    const std::string at = m_FolderPlaceholder ? leaf : StagedFiles::placeholderName(leaf);
    struct stat seen = {};
    uint64_t stagedSize = 0;
    StagedFiles::Staged staged = StagedFiles::Staged::NOTHING;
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
    else if (m_FolderPlaceholder)
    {
        // Nothing of the archive there yet, in a folder it brings.
    }
    else if ((staged = StagedFiles::stagedAt(folder, leaf, &stagedSize)) == StagedFiles::Staged::FILE)
    {
        freed = rounded(stagedSize); // put in place by the first commit, then replaced by this one
    }
    else if (staged == StagedFiles::Staged::NOTHING)
    {
        // A folder the archive brought, or an old folder or mount point, must give way as at the
        // commit; in a folder the archive brings, what was written at the name before the room
        // ran out goes; else the old file.
        const std::string folderName = StagedFiles::stagedFolderName(leaf);
        const bool broughtFolder = !m_FolderStaged && isThere(folder, folderName);
        const int error = StagedFiles::whyPlaceIsHeld(folder, broughtFolder ? folderName : leaf);
        if (error != 0)
        {
            refuse(error);
        }
        if (m_FolderStaged && ::fstatat(folder, leaf.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(seen.st_mode))
        {
            freed = rounded(static_cast<uint64_t>(seen.st_size));
        }
        else if (!m_FolderStaged && !broughtFolder)
        {
            freed = FileSystemImpl::bytesFreedByRemoving(path, *m_pHeld);
        }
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
    if (!m_FolderPlaceholder)
    {
        m_pStaged->notePlaceholder(m_FolderDiskPath, at);
    }
    if (made != 0)
    {
        const int error = errno;
        m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: " << path << " : "
                 << std::strerror(error) << endLine;
        throw std::runtime_error("failed to open file for writing");
    }
    // A link too long for its inode takes a block; its placeholder took one as it will.
    const uint64_t blocks = header.isSymbolicLink() && header.linkname.size() >= LINK_IN_INODE ? 1 : 0;
    m_Room.count(folder, m_FolderDiskPath, freed, static_cast<uint64_t>(header.size), blocks, path,
                 entryName(components));
    KARVEX_FAILPOINT("tar.counted");
}

void TarGzProcessor::logPlacedBelow(int folder, const std::string& path, int depth)
{
    DIR* pDir = folder < 0 ? nullptr : ::fdopendir(folder);
    if (pDir == nullptr)
    {
        if (folder >= 0)
        {
            ::close(folder);
        }
        return;
    }
    while (const dirent* pEntry = ::readdir(pDir))
    {
        const std::string name = pEntry->d_name;
        if (name == "." || name == "..")
        {
            continue;
        }
        m_Logger << 3 << "TarGzProcessor: " << path << "/" << name << " put in place" << endLine;
        if (depth < MAX_FOLDER_DEPTH)
        {
            logPlacedBelow(::openat(::dirfd(pDir), name.c_str(), FOLDER_FLAGS), path + "/" + name, depth + 1);
        }
    }
    ::closedir(pDir);
}

void TarGzProcessor::putStagedInPlace()
{
    if (!m_pStaged)
    {
        return;
    }
    const std::unique_ptr<StagedFiles> pStaged = std::move(m_pStaged);
    if (!pStaged->commit(
            [this](const std::string& path)
            {
                m_Logger << 3 << "TarGzProcessor: " << path << " put in place" << endLine;
                // A folder the archive brought went in place whole, with every target in it.
                std::string leaf;
                const FileDescriptor parent(LinkFreePath::openParent(path, false, leaf));
                logPlacedBelow(parent.get() < 0 ? -1 : ::openat(parent.get(), leaf.c_str(), FOLDER_FLAGS),
                               path, 0);
            }))
    {
        m_Logger << 5 << "TarGzProcessor: the entries of the archive could not all be put in place in "
                 << m_OutputDir << endLine;
        throw std::runtime_error("failed to put the archive's entries in place");
    }
}

void TarGzProcessor::stageEntry(int folder, const std::vector<std::string>& components,
                                const TarHeader& header)
{
    const std::string& leaf = components.back();
    if (m_FolderStaged)
    {
        writeInStagedFolder(folder, leaf, header);
        return;
    }
    const bool link = header.isSymbolicLink();
    const auto refuse = [&]
    {
        if (link)
        {
            m_Logger << 5 << "TarGzProcessor: Failed to create link " << m_FolderPath << leaf << " -> "
                     << header.linkname << endLine;
            throw std::runtime_error("failed to create link");
        }
        m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: " << m_FolderPath << leaf
                 << endLine;
        throw std::runtime_error("failed to open file for writing");
    };
    // A folder at the target's place gives way at the commit; one that holds something never
    // will, and the staging refuses it now, so nothing is staged. So does a folder the archive
    // brought there before: an empty one goes now, as this entry in place would remove it.
    const std::string broughtFolder = StagedFiles::stagedFolderName(leaf);
    if (isThere(folder, broughtFolder) && ::unlinkat(folder, broughtFolder.c_str(), AT_REMOVEDIR) != 0)
    {
        const int error = errno;
        m_Logger << 4 << "Could not remove file " << m_FolderPath << leaf << " : " << std::strerror(error)
                 << endLine;
        refuse();
    }
    if (link)
    {
        if (!m_pStaged->createLinkAt(folder, m_FolderPath, leaf, header.linkname) &&
            !countedForNoRoom(errno, folder, components, header))
        {
            refuse();
        }
        return;
    }
    m_OutFd = m_pStaged->createAt(folder, m_FolderPath, leaf);
    if (m_OutFd < 0 && !countedForNoRoom(errno, folder, components, header))
    {
        refuse();
    }
    if (m_OutFd < 0)
    {
        return;
    }
    m_OutPath = m_FolderPath + leaf;
    ::fchmod(m_OutFd, utils::INSTALLED_FILE_MODE);
}

void TarGzProcessor::writeInStagedFolder(int folder, const std::string& leaf, const TarHeader& header)
{
    // Nobody sees the folder before the commit: the entry goes straight to its own name, and an
    // earlier entry of the same name gives way as it would in place.
    const std::string path = m_FolderPath + leaf;
    const auto make = [&]
    {
        if (header.isSymbolicLink())
        {
            return ::symlinkat(header.linkname.c_str(), folder, leaf.c_str()) == 0 ? 0 : -1;
        }
        return ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    };
    int made = make();
    if (made < 0 && errno == EEXIST &&
        (::unlinkat(folder, leaf.c_str(), 0) == 0 ||
         (errno == EISDIR && ::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR) == 0)))
    {
        made = make();
    }
    if (made < 0 && countedForNoRoom(errno, folder, m_EntrySteps, header))
    {
        return;
    }
    if (made < 0)
    {
        const int error = errno;
        if (header.isSymbolicLink())
        {
            m_Logger << 5 << "TarGzProcessor: Failed to create link " << path << " -> " << header.linkname
                     << ": " << std::strerror(error) << endLine;
            throw std::runtime_error("failed to create link");
        }
        m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: " << path << endLine;
        throw std::runtime_error("failed to open file for writing");
    }
    if (!header.isSymbolicLink())
    {
        m_OutFd = made;
        m_OutPath = path;
        ::fchmod(m_OutFd, utils::INSTALLED_FILE_MODE);
    }
}

void TarGzProcessor::replaceEntry(int folder, const std::vector<std::string>& components,
                                  const TarHeader& header)
{
    const std::string& leaf = components.back();
    const std::string path = m_FolderPath + leaf;
    const bool link = header.isSymbolicLink();
    // The old file goes first, for its room: a link as a link, what it points to stays untouched.
    int removed = ::unlinkat(folder, leaf.c_str(), 0);
    if (removed != 0 && errno == EISDIR)
    {
        removed = ::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR);
    }
    if (removed != 0 && errno != ENOENT)
    {
        const int error = errno;
        m_Logger << 5 << "TarGzProcessor: Could not remove " << path << " : " << std::strerror(error)
                 << endLine;
        throw std::runtime_error(link ? "failed to create link" : "failed to open file for writing");
    }
    if (removed == 0)
    {
        m_Unplaced = path; // until its new file is in place
    }
    if (link)
    {
        createLink(folder, leaf, header); // whole at once
        m_Unplaced.clear();
        m_Logger << 3 << "TarGzProcessor: " << path << " put in place" << endLine;
        return;
    }
    // Written beside the target and renamed onto it only once whole and on the disk: a failure
    // leaves no part of it, and a reset once it is whole leaves it for the next sweep to put in
    // place.
    m_pEntryStaged = std::make_unique<StagedFiles>(m_Logger);
    m_pEntryStaged->replacesRemovedFiles();
    m_OutFd = m_pEntryStaged->createAt(folder, m_FolderPath, leaf);
    if (m_OutFd < 0)
    {
        m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: " << path << endLine;
        throw std::runtime_error("failed to open file for writing");
    }
    m_OutPath = path;
    ::fchmod(m_OutFd, utils::INSTALLED_FILE_MODE);
}

bool TarGzProcessor::commit()
{
    finishEntry();
    if (m_Pass == 2)
    {
        if (m_pStaged)
        {
            m_Logger << 5 << "TarGzProcessor: the archive ended before its entry " << m_FirstInPlace
                     << " in its second pass: nothing of it is put in place" << endLine;
            throw std::runtime_error("the archive changed between its two passes");
        }
        return true; // each entry went in place as it came
    }
    if (m_FirstInPlace == NO_ENTRY)
    {
        putStagedInPlace();
        return true;
    }
    // Every placeholder stands now, so each file system's free room is what the second pass finds
    // once they went, less the blocks they give back.
    m_Room.checkMeasured();
    // The placeholders go; what was staged waits for the second pass to check the archive up to
    // its first entry without room again.
    if (m_pStaged)
    {
        m_pStaged->removePlaceholders();
    }
    restart();
    return false;
}

void TarGzProcessor::restart()
{
    m_Pass = 2;
    m_Entry = 0;
    // What stands on the way changed with the commit.
    closeFolder();
    m_Stream.restart();
}

void TarGzProcessor::confineTo(const std::string& folder)
{
    std::vector<std::string> steps;
    if (!utils::splitStepsInFolder(folder, steps) || steps.empty())
    {
        throw std::runtime_error("no folder to confine the archive to: " + folder);
    }
    m_Confinement = steps;
}

void TarGzProcessor::createLink(int parentFd, const std::string& leaf, const TarHeader& header)
{
    // Links carry no mode of their own; a chmod would reach the target.
    if (::symlinkat(header.linkname.c_str(), parentFd, leaf.c_str()) != 0)
    {
        m_Logger << 5 << "TarGzProcessor: Failed to create link " << leaf << " -> " << header.linkname << ": "
                 << std::strerror(errno) << endLine;
        throw std::runtime_error("failed to create link");
    }
}

void TarGzProcessor::finishEntry()
{
    closeOutput();
    if (!m_pEntryStaged)
    {
        return;
    }
    // All its bytes came through: only now does it take its target's place.
    const std::unique_ptr<StagedFiles> pStaged = std::move(m_pEntryStaged);
    if (!pStaged->commit())
    {
        m_Logger << 5 << "TarGzProcessor: Failed to put " << m_OutPath << " in place" << endLine;
        throw std::runtime_error("failed to put tar entry in place: " + m_OutPath);
    }
    m_Unplaced.clear();
    m_Logger << 3 << "TarGzProcessor: " << m_OutPath << " put in place" << endLine;
}

void TarGzProcessor::closeOutput()
{
    if (m_OutFd < 0)
    {
        return;
    }
    const int result = ::close(m_OutFd);
    m_OutFd = -1;
    // A failed close can mean lost data; it must not pass as a complete file.
    if (result != 0)
    {
        m_Logger << 5 << "TarGzProcessor: Failed to close " << m_OutPath << ": " << std::strerror(errno)
                 << endLine;
        throw std::runtime_error("failed to write file");
    }
}

} // namespace orv::velmora::system::swdownload::utils
