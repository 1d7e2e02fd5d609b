#include "files/archive/TarWay.h"

#include "files/FolderEntries.h"
#include "files/LinkFreePath.h"
#include "files/PathUtils.h"
#include "files/RoomInPlace.h"
#include "files/staged/StagedFiles.h"
#include "files/archive/TarRoom.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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
constexpr int FOLDER_FLAGS = FolderEntries::FOLDER_FLAGS;

bool isSymbolicLink(int dirFd, const std::string& name)
{
    struct stat status = {};
    return FolderEntries::isThere(dirFd, name, &status) && S_ISLNK(status.st_mode);
}

} // namespace

TarWay::TarWay(const std::string& outputDir, const Logger& logger, TarRoom& room)
    : m_OutputDir(outputDir), m_Logger(logger), m_Room(room)
{
}

TarWay::~TarWay()
{
    close();
}

std::string TarWay::pathOf(const std::string& base, const std::vector<std::string>& components,
                           std::size_t count)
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

std::string TarWay::nameOf(const std::vector<std::string>& components)
{
    std::string name;
    for (const std::string& step : components)
    {
        name += (name.empty() ? "" : "/") + step;
    }
    return name;
}

bool TarWay::beginsWith(const std::vector<std::string>& components, std::size_t count,
                        const std::vector<std::string>& prefix)
{
    return prefix.size() <= count && std::equal(prefix.begin(), prefix.end(), components.begin());
}

int TarWay::openOrMakeFolder(int parent, const std::string& name, bool& made)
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
int TarWay::open(int outputDir, const std::vector<std::string>& components, std::size_t count, TarWrite write,
                 StagedFiles* pStaged, std::size_t confinement)
{
    const bool below = m_Fd >= 0 && beginsWith(components, count, m_Steps);
    if (below && m_Steps.size() == count)
    {
        return m_Fd;
    }
    // From the folder kept open when the entry lies below it, else from the output directory.
    std::size_t index = below ? m_Steps.size() : 0;
    bool staged = below && m_Staged;
    bool placeholder = below && m_Placeholder;
    // Where the folder stands on the disk now: one the archive brings under its staged name.
    std::string disk = below ? m_DiskPath : m_OutputDir + "/";
    int current = ::fcntl(below ? m_Fd : outputDir, F_DUPFD_CLOEXEC, 0);
    // The folders this walk made while staging, where they stand on the disk: they go again where
    // a later step finds no room.
    std::vector<std::string> madeHere;
    for (; index < count && current >= 0; ++index)
    {
        const FileDescriptor parent(current);
        const std::string& name = components[index];
        const std::string path = pathOf(m_OutputDir, components, index);
        // A file or link staged at a step, or counted there, is where the entry in place would
        // stand; a placeholder folder is a folder the archive brings.
        StagedFiles::Staged stagedHere = write != TarWrite::REPLACE && !staged && !placeholder
                                             ? StagedFiles::stagedAt(parent.get(), name)
                                             : StagedFiles::Staged::NOTHING;
        struct stat seen = {};
        const std::string counted = StagedFiles::placeholderName(name);
        if (write == TarWrite::COUNT && !placeholder && stagedHere == StagedFiles::Staged::NOTHING &&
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
        else if (write == TarWrite::COUNT)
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
                    current = makePlaceholderFolder(parent.get(), at, disk, path, name, components, *pStaged);
                    placeholder = true;
                }
            }
            else if (current < 0 && errno == ENOENT)
            {
                current = makePlaceholderFolder(parent.get(), at, disk, path, name, components, *pStaged);
            }
            else
            {
                placeholder = placeholder || current >= 0;
            }
        }
        else if (write == TarWrite::STAGE && !staged && index >= confinement)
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
                        pStaged->createFolderAt(parent.get(), path.back() == '/' ? path : path + "/", name);
                    if (current >= 0)
                    {
                        ::fchmod(current, INSTALLED_FOLDER_MODE);
                        madeHere.push_back(disk + step);
                    }
                }
                staged = current >= 0;
            }
        }
        else if (write == TarWrite::STAGE && !staged && !FolderEntries::isThere(parent.get(), name))
        {
            // The folders on the way to the one the archive is confined to hold its list: each is
            // in it before it is made, and one that cannot be listed is not made.
            if (pStaged->noteMadeFolder(pathOf(m_OutputDir, components, index + 1)))
            {
                current = openOrMakeFolder(parent.get(), name, made);
            }
            if (made)
            {
                madeHere.push_back(disk + step);
            }
        }
        else
        {
            current = openOrMakeFolder(parent.get(), name, made);
            if (made && write == TarWrite::STAGE)
            {
                madeHere.push_back(disk + step);
            }
        }
        if (current < 0 && write == TarWrite::STAGE && (errno == ENOSPC || errno == EDQUOT))
        {
            // No room to stage the way: what this walk made goes, and the entry is counted instead.
            const int error = errno;
            for (auto made = madeHere.rbegin(); made != madeHere.rend(); ++made)
            {
                std::string leaf;
                const FileDescriptor folder(LinkFreePath::openParent(*made, false, leaf));
                if (folder.get() >= 0)
                {
                    ::unlinkat(folder.get(), leaf.c_str(), AT_REMOVEDIR);
                }
            }
            errno = error;
            return -1;
        }
        if (current < 0)
        {
            const std::string dir = pathOf(m_OutputDir, components, index + 1);
            if (stagedHere == StagedFiles::Staged::LINK ||
                (stagedHere == StagedFiles::Staged::NOTHING && isSymbolicLink(parent.get(), name)))
            {
                m_Logger << 5 << "TarGzProcessor: refusing to write "
                         << pathOf(m_OutputDir, components, components.size())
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
    close();
    m_Fd = current;
    m_Staged = staged;
    m_Placeholder = placeholder;
    m_Steps.assign(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(count));
    m_Path = pathOf(m_OutputDir, components, count);
    if (m_Path.back() != '/')
    {
        m_Path += '/';
    }
    m_DiskPath = disk;
    return m_Fd;
}

int TarWay::makePlaceholderFolder(int parent, const std::string& at, const std::string& disk,
                                  const std::string& path, const std::string& name,
                                  const std::vector<std::string>& components, StagedFiles& staged)
{
    // Counted and noted before it is made: the second pass makes the folder anew once its
    // placeholder went, and a failure or a cut never leaves a placeholder nothing names.
    TarRoom::Counted counted;
    counted.m_Folders = 1;
    counted.m_Named = TarRoom::nameBytes(at);
    counted.m_Listed = at != name ? TarRoom::recordBytes(disk, at) : 0;
    counted.m_Names = TarRoom::secondPassNames(name, true);
    const std::string folderPath = pathOf(path, {name}, 1);
    m_Room.count(parent, disk, counted, folderPath, nameOf(components));
    if ((at != name && !staged.notePlaceholder(disk, at)) || ::mkdirat(parent, at.c_str(), 0700) != 0)
    {
        // A file system found full here is a room that does not fit, as one counted so.
        if (errno == ENOSPC || errno == EDQUOT)
        {
            m_Room.refuseFull(parent, errno, RoomInPlace::blockSizeOf(parent), folderPath,
                              nameOf(components));
        }
        return -1;
    }
    const int fd = ::openat(parent, at.c_str(), FOLDER_FLAGS);
    return fd;
}

void TarWay::close()
{
    if (m_Fd >= 0)
    {
        ::close(m_Fd);
        m_Fd = -1;
    }
    m_Staged = false;
    m_Placeholder = false;
    m_Steps.clear();
    m_Path.clear();
    m_DiskPath.clear();
}

} // namespace orv::velmora::system::swdownload::utils
