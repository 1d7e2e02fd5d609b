#include "files/archive/TarGzProcessor.h"

#include "files/FileSystemImpl.h"
#include "files/FolderEntries.h"
#include "files/LinkFreePath.h"
#include "files/PathUtils.h"
#include "files/archive/TarRoom.h"
#include "files/archive/TarStream.h"
#include "files/archive/TarWay.h"
#include "files/staged/StagedFiles.h"
#include "foundation/FailPoints.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/utils/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
constexpr int FOLDER_FLAGS = FolderEntries::FOLDER_FLAGS;

// An entry of this kind takes no data: a header that gives it some is no entry staging can take.
bool takesData(const TarHeader& header)
{
    return !header.isDirectory() && !header.isSymbolicLink();
}

// Joined with exactly one "/" per entry.
std::string folderName(const std::string& outputDir)
{
    std::string name = outputDir.empty() ? "." : outputDir;
    while (name.size() > 1 && name.back() == '/')
    {
        name.pop_back();
    }
    return name;
}
} // namespace

TarGzProcessor::TarGzProcessor(const std::string& outputDir, uint32_t bufferSize)
    : TarGzProcessor(outputDir, bufferSize, Logger("tar.gz.processor"))
{
}

TarGzProcessor::TarGzProcessor(const std::string& outputDir, uint32_t bufferSize, const Logger& logger,
                               const FileSystem::FreeSpace& freeSpace)
    : m_OutputDir(folderName(outputDir)), m_Logger(logger), m_Stream(bufferSize, m_Logger, *this),
      m_Room(m_Logger, freeSpace), m_OutFd(-1), m_pEntry(nullptr), m_OutputDirFd(-1),
      m_Way(m_OutputDir, m_Logger, m_Room), m_Pass(1), m_RoomRanOut(false)
{
}

TarGzProcessor::~TarGzProcessor()
{
    if (m_OutFd >= 0)
    {
        m_WriteBack.release(m_OutFd);
        ::close(m_OutFd);
    }
    if (!m_Unplaced.empty())
    {
        m_Logger << 5 << "TarGzProcessor: " << m_Unplaced
                 << " is left with no file: its old one was removed for room before its new one came whole"
                 << endLine;
    }
    m_Way.close();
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
    m_pEntry = &header;
    m_OutWritten = 0;
    m_OutStarted = 0;
    if (header.name.empty())
    {
        m_Logger << 2 << "found anonymous tar entry" << endLine;
        // Its data have nowhere to go, whether the pass stages or counts.
        if (header.size > 0)
        {
            throw std::runtime_error("failed to write file");
        }
        return true;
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
    // A large entry goes out to the disk while the archive streams on, a megabyte at a time.
    constexpr uint64_t WRITE_BACK_PIECE = 1048576;
    m_OutWritten += count;
    if (m_pEntry != nullptr && static_cast<uint64_t>(m_pEntry->size) >= FileSystemImpl::WRITE_BACK_LEAST &&
        m_OutWritten - m_OutStarted >= WRITE_BACK_PIECE)
    {
        m_WriteBack.start(m_OutFd, m_OutStarted, m_OutWritten - m_OutStarted);
        m_OutStarted = m_OutWritten;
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
        (count <= m_Confinement.size() || !TarWay::beginsWith(components, count, m_Confinement)))
    {
        const bool onTheWay =
            header.isDirectory() && TarWay::beginsWith(m_Confinement, m_Confinement.size(), components);
        if (onTheWay)
        {
            m_Logger << 2 << "passing over tar entry " << name << " on the way to its folder" << endLine;
            return;
        }
        m_Logger << 5 << "TarGzProcessor: refusing tar entry " << name << ": it lies outside "
                 << TarWay::pathOf(m_OutputDir, m_Confinement, m_Confinement.size()) << endLine;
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
            m_Logger << 5 << "TarGzProcessor: refusing link "
                     << TarWay::pathOf(m_OutputDir, components, count) << " -> " << header.linkname
                     << endLine;
            throw std::runtime_error("failed to create link");
        }
    }
    else if (!header.isDirectory() && !named)
    {
        m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: "
                 << TarWay::pathOf(m_OutputDir, components, count) << endLine;
        throw std::runtime_error("failed to open file for writing");
    }
    start();
    if (m_Logger.isEnabled(2))
    {
        m_Logger << 2 << "will write to " << TarWay::pathOf(m_OutputDir, components, count) << endLine;
    }
    if (header.isDirectory())
    {
        const int folder = folderOf(components, count);
        if (counting())
        {
            return; // its mode comes in the second pass
        }
        if (m_Pass == 2 || m_Way.staged())
        {
            ::fchmod(folder, INSTALLED_FOLDER_MODE);
        }
        else
        {
            // An old folder's mode changes with the archive in place.
            const std::string path = TarWay::pathOf(m_OutputDir, components, count);
            if (!m_pStaged->setModeOnCommit(folder, path, INSTALLED_FOLDER_MODE))
            {
                const int error = errno;
                if (error != ENOSPC && error != EDQUOT)
                {
                    m_Logger << 5 << "TarGzProcessor:Failed to create directory: " << path << endLine;
                    throw std::runtime_error("failed to create directory");
                }
                // No room for its record: from this entry on the archive is counted, and the second
                // pass gives the folder its mode.
                startCounting("no room to stage " + path + ": " + std::strerror(error), error);
            }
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
        m_EntrySteps = components;
        replaceEntry(folder, components, header);
    }
    else
    {
        m_EntrySteps = components;
        stageEntry(folder, components, header);
    }
    // A later entry below it walks again, and finds it in the way.
    if (TarWay::beginsWith(m_Way.steps(), m_Way.steps().size(), components))
    {
        m_Way.close();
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
    const std::string root = m_Confinement.empty()
                                 ? m_OutputDir
                                 : TarWay::pathOf(m_OutputDir, m_Confinement, m_Confinement.size());
    if (!StagedFiles::removeLeftoversBelow(root, m_Logger))
    {
        throw std::runtime_error("what a reset left in " + root + " cannot be put back");
    }
    m_pStaged = std::make_unique<StagedFiles>(m_Logger, root);
    m_ModeAtCreate = FileSystemImpl::umaskKeeps(utils::INSTALLED_FILE_MODE);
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
            path += "/" + steps[index];
            current = ::openat(parent.get(), steps[index].c_str(), FOLDER_FLAGS);
            // A folder the extraction makes is in its list before it is made; the list's own file
            // stands in the output folder, so making the list makes the output folder's missing
            // steps, and a removal of the list takes them away as long as they are empty.
            bool made = false;
            if (current < 0 && errno == ENOENT && m_pStaged->noteMadeFolder(path))
            {
                current = TarWay::openOrMakeFolder(parent.get(), steps[index], made);
            }
            error = errno;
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
    const TarWrite write = m_Pass == 2 ? TarWrite::REPLACE : counting() ? TarWrite::COUNT : TarWrite::STAGE;
    const int folder =
        m_Way.open(m_OutputDirFd, components, count, write, m_pStaged.get(), m_Confinement.size());
    if (folder >= 0)
    {
        return folder;
    }
    // Its way found no room to be staged: from this entry on, the pass counts.
    const int error = errno;
    startCounting("no room to stage the way to " +
                      TarWay::pathOf(m_OutputDir, components, components.size()) + ": " +
                      std::strerror(error),
                  error);
    return m_Way.open(m_OutputDirFd, components, count, TarWrite::COUNT, m_pStaged.get(),
                      m_Confinement.size());
}

bool TarGzProcessor::putStagedInPlace()
{
    if (!m_pStaged)
    {
        return true;
    }
    if (!m_pStaged->commit(
            [this](const std::string& path)
            {
                m_Logger << 3 << "TarGzProcessor: " << path << " put in place" << endLine;
                if (!m_Logger.isEnabled(3))
                {
                    return; // the walk below only names what went in place
                }
                // A folder the archive brought went in place whole, with every target in it.
                std::string leaf;
                const FileDescriptor parent(LinkFreePath::openParent(path, false, leaf));
                if (parent.get() >= 0)
                {
                    FolderEntries::visitBelow(
                        parent.get(), leaf,
                        [&](int, const std::string& below, const std::string& name, const struct stat&) {
                            m_Logger << 3 << "TarGzProcessor: " << path << "/" << below << name
                                     << " put in place" << endLine;
                        });
                }
            }))
    {
        if (m_pStaged->ranOutOfRoom())
        {
            return false; // every target as it was, and every staged entry standing
        }
        m_pStaged.reset();
        m_Logger << 5 << "TarGzProcessor: the entries of the archive could not all be put in place in "
                 << m_OutputDir << endLine;
        throw std::runtime_error("failed to put the archive's entries in place");
    }
    m_pStaged.reset();
    return true;
}

void TarGzProcessor::stageEntry(int folder, const std::vector<std::string>& components,
                                const TarHeader& header)
{
    const std::string& leaf = components.back();
    if (m_Way.staged())
    {
        writeInStagedFolder(folder, leaf, header);
        return;
    }
    const bool link = header.isSymbolicLink();
    const auto refuse = [&]
    {
        if (link)
        {
            m_Logger << 5 << "TarGzProcessor: Failed to create link " << m_Way.path() << leaf << " -> "
                     << header.linkname << endLine;
            throw std::runtime_error("failed to create link");
        }
        m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: " << m_Way.path() << leaf
                 << endLine;
        throw std::runtime_error("failed to open file for writing");
    };
    // A folder at the target's place gives way at the commit; one that holds something never
    // will, and the staging refuses it now, so nothing is staged. So does a folder the archive
    // brought there before: an empty one goes now, as this entry in place would remove it.
    const std::string broughtFolder = StagedFiles::stagedFolderName(leaf);
    if (FolderEntries::isThere(folder, broughtFolder) &&
        ::unlinkat(folder, broughtFolder.c_str(), AT_REMOVEDIR) != 0)
    {
        const int error = errno;
        m_Logger << 4 << "Could not remove file " << m_Way.path() << leaf << " : " << std::strerror(error)
                 << endLine;
        refuse();
    }
    if (link)
    {
        if (!m_pStaged->createLinkAt(folder, m_Way.path(), leaf, header.linkname) &&
            !countedForNoRoom(errno, folder, components, header))
        {
            refuse();
        }
        return;
    }
    m_OutFd = m_pStaged->createAt(folder, m_Way.path(), leaf);
    if (m_OutFd < 0 && !countedForNoRoom(errno, folder, components, header))
    {
        refuse();
    }
    if (m_OutFd < 0)
    {
        return;
    }
    m_OutPath = m_Way.path() + leaf;
    ::fchmod(m_OutFd, utils::INSTALLED_FILE_MODE);
}

void TarGzProcessor::writeInStagedFolder(int folder, const std::string& leaf, const TarHeader& header)
{
    // Nobody sees the folder before the commit: the entry goes straight to its own name, and an
    // earlier entry of the same name gives way as it would in place.
    const std::string path = m_Way.path() + leaf;
    const auto make = [&]
    {
        if (header.isSymbolicLink())
        {
            return ::symlinkat(header.linkname.c_str(), folder, leaf.c_str()) == 0 ? 0 : -1;
        }
        return ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        m_ModeAtCreate ? utils::INSTALLED_FILE_MODE : 0600);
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
        if (!m_ModeAtCreate)
        {
            ::fchmod(m_OutFd, utils::INSTALLED_FILE_MODE);
        }
    }
}

bool TarGzProcessor::commit()
{
    finishEntry();
    if (m_Pass == 2)
    {
        return true; // each entry went in place as it came
    }
    if (!m_RoomRanOut)
    {
        if (putStagedInPlace())
        {
            return true;
        }
        const int error = errno;
        // Every entry was staged, but the names the commit adds to folders found the file system
        // full: the archive takes the way without room from here, as if the room ran out at its end.
        startCounting("no room to put the entries of the archive in place in " + m_OutputDir + ": " +
                          std::strerror(error),
                      error);
    }
    // Every placeholder stands now, so each file system's free room is what the second pass finds
    // once they went, less the blocks they give back.
    m_Room.checkMeasured();
    // The placeholders go, and so does what was staged before the room ran out, emptied: the
    // second pass replaces every target from the first entry on. The folders made for it stay.
    if (m_pStaged)
    {
        m_pStaged->dropStaged();
        m_pStaged.reset();
    }
    restart();
    return false;
}

void TarGzProcessor::restart()
{
    m_Pass = 2;
    // What stands on the way changed with the commit.
    m_Way.close();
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
        // Kept whole beside its place, for the next sweep to put there, it does not leave its target
        // with no file.
        if (pStaged->keptWhole())
        {
            m_Unplaced.clear();
        }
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
    if (m_OutWritten > m_OutStarted && m_OutWritten >= FileSystemImpl::WRITE_BACK_LEAST)
    {
        m_WriteBack.start(m_OutFd, m_OutStarted, m_OutWritten - m_OutStarted);
        m_OutStarted = m_OutWritten;
    }
    m_WriteBack.release(m_OutFd);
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
