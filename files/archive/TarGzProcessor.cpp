#include "files/archive/TarGzProcessor.h"

#include "files/PathUtils.h"
#include "files/StagedFiles.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/utils/FileUtils.h"
#include "platform/common/utils/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;

namespace
{
constexpr uint32_t BLOCK = TarConstants::BLOCK_SIZE;
// Sizes are counted in 32 bits, padding included.
constexpr int64_t MAX_ENTRY_SIZE = UINT32_MAX - (BLOCK - 1);
// 15 window bits; +32 recognises a zlib or a gzip header.
constexpr int WINDOW_BITS = 15 + 32;

const uint8_t ZERO_BLOCK[BLOCK] = {};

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

bool isSymbolicLink(int dirFd, const std::string& name)
{
    struct stat status = {};
    return ::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// The first count steps joined with "/": an entry's place below the output directory.
std::string stepsKey(const std::vector<std::string>& components, std::size_t count)
{
    return joinPath("", components, count).substr(count == 0 ? 0 : 1);
}
} // namespace

TarGzProcessor::TarGzProcessor(const std::string& outputDir, uint32_t bufferSize)
    : TarGzProcessor(outputDir, bufferSize, Logger("tar.gz.processor"))
{
}

TarGzProcessor::TarGzProcessor(const std::string& outputDir, uint32_t bufferSize, const Logger& logger,
                               const FileSystem::FreeSpace& freeSpace)
    : m_OutputDir(outputDir), m_Logger(logger), m_InflateOut(bufferSize, 0), m_Skip(0), m_Position(0),
      m_Remaining(0), m_ZeroBlocks(0), m_pZStream(std::make_unique<z_stream_s>()), m_ZStreamOpen(false),
      m_OutFd(-1), m_OutputDirFd(-1), m_Finished(false), m_FreeSpace(freeSpace),
      m_pStaged(std::make_unique<StagedFiles>(m_Logger)), m_InPlace(false)
{
    // An empty window would never let the decompressor move.
    if (bufferSize == 0 || ::inflateInit2(m_pZStream.get(), WINDOW_BITS) != Z_OK)
    {
        throw std::runtime_error("initializing zlib failed");
    }
    m_ZStreamOpen = true;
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
    if (m_OutputDirFd >= 0)
    {
        ::close(m_OutputDirFd);
    }
    if (m_ZStreamOpen)
    {
        ::inflateEnd(m_pZStream.get());
    }
}

void TarGzProcessor::processGzData(const uint8_t* data, uint32_t count)
{
    if (m_Finished || count == 0)
    {
        return;
    }
    if (!m_ZStreamOpen)
    {
        throw std::runtime_error("internal zlib error while processing data");
    }
    z_stream_s& stream = *m_pZStream;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = count;
    const auto window = static_cast<uInt>(m_InflateOut.size());
    do
    {
        stream.next_out = m_InflateOut.data();
        stream.avail_out = window;
        const int result = ::inflate(&stream, Z_NO_FLUSH);
        if (result == Z_BUF_ERROR)
        {
            return; // input used up; the next piece goes on
        }
        if (result != Z_OK && result != Z_STREAM_END)
        {
            ::inflateEnd(&stream);
            m_ZStreamOpen = false;
            throw std::runtime_error("internal zlib error while processing data");
        }
        processTarData(m_InflateOut.data(), window - stream.avail_out);
        if (result == Z_STREAM_END)
        {
            finishGzStream();
            return;
        }
        if (m_Finished)
        {
            return; // the tar end came first; the rest of the gzip stream is ignored
        }
    } while (stream.avail_out == 0);
}

void TarGzProcessor::finishGzStream()
{
    ::inflateEnd(m_pZStream.get());
    m_ZStreamOpen = false;
    // A stream that ends inside an entry is a truncated archive, never a complete one.
    if (m_Remaining > 0 || m_Skip > 0 || !m_Pending.empty())
    {
        m_Logger << 5 << "TarGzProcessor: gzip stream ends inside a tar entry at tar position "
                 << m_Position + m_Pending.size() << endLine;
        throw std::runtime_error("tar.gz stream ends inside a tar entry");
    }
    m_Finished = true;
    closeOutput();
    std::vector<uint8_t>().swap(m_InflateOut);
    std::vector<uint8_t>().swap(m_Pending);
}

void TarGzProcessor::processTarData(const uint8_t* data, uint32_t count)
{
    if (m_Finished || count == 0)
    {
        return;
    }
    if (!m_Pending.empty())
    {
        const uint32_t take = std::min(static_cast<uint32_t>(BLOCK - m_Pending.size()), count);
        m_Pending.insert(m_Pending.end(), data, data + take);
        data += take;
        count -= take;
        if (m_Pending.size() < BLOCK)
        {
            return;
        }
        std::vector<uint8_t> block;
        block.swap(m_Pending);
        handleBlock(block.data());
    }
    walk(data, count);
}

void TarGzProcessor::walk(const uint8_t* data, uint32_t count)
{
    // Nothing after the archive's end is looked at, so the result never depends on how the
    // caller cut the stream into pieces.
    while (count > 0 && !m_Finished)
    {
        if (m_Remaining > 0 && m_ZeroBlocks == 0)
        {
            dataStep(data, count);
            continue;
        }
        if (m_Skip > 0)
        {
            const uint32_t step = std::min(m_Skip, count);
            data += step;
            count -= step;
            m_Position += step;
            m_Skip -= step;
            continue;
        }
        m_pHeader.reset();
        if (m_Position % BLOCK != 0)
        {
            throw std::runtime_error("want to read tar header in the middle of a tar block");
        }
        if (count < BLOCK)
        {
            m_Pending.assign(data, data + count);
            return;
        }
        handleBlock(data);
        data += BLOCK;
        count -= BLOCK;
    }
}

void TarGzProcessor::handleBlock(const uint8_t* block)
{
    if (std::memcmp(block, ZERO_BLOCK, BLOCK) == 0)
    {
        m_Position += BLOCK;
        if (++m_ZeroBlocks == 2)
        {
            m_Finished = true;
        }
        return;
    }
    if (m_ZeroBlocks > 0)
    {
        --m_ZeroBlocks;
    }
    m_pHeader = readTarHeader(block);
    m_Position += BLOCK;
    const TarHeader& header = *m_pHeader;
    if (header.size < 0 || header.size > MAX_ENTRY_SIZE)
    {
        m_Logger << 5 << "TarGzProcessor: size " << header.size << " of tar entry " << header.name
                 << " is out of range" << endLine;
        throw std::runtime_error("tar entry too large: " + header.name);
    }
    m_Remaining = static_cast<uint32_t>(header.size);
    m_Skip = (m_Remaining + BLOCK - 1) / BLOCK * BLOCK;
    if (header.name.empty())
    {
        m_Logger << 2 << "found anonymous tar entry" << endLine;
    }
    else
    {
        createEntry(header);
    }
    if (m_Remaining == 0)
    {
        closeOutput(); // an empty file is complete at once
    }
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
    const std::string path = joinPath(m_OutputDir, components, components.size());
    if (!m_Confinement.empty() &&
        (components.size() <= m_Confinement.size() ||
         !std::equal(m_Confinement.begin(), m_Confinement.end(), components.begin())))
    {
        const bool onTheWay = header.isDirectory() && components.size() <= m_Confinement.size() &&
                              std::equal(components.begin(), components.end(), m_Confinement.begin());
        if (onTheWay)
        {
            m_Logger << 2 << "passing over tar entry " << name << " on the way to its folder" << endLine;
            return;
        }
        m_Logger << 5 << "TarGzProcessor: refusing tar entry " << name << ": it lies outside "
                 << joinPath(m_OutputDir, m_Confinement, m_Confinement.size()) << endLine;
        throw std::runtime_error("tar entry outside its folder: " + name);
    }
    m_Logger << 2 << "will write to " << path << endLine;

    if (header.isDirectory())
    {
        openOutputDir();
        FileDescriptor dir(openDirectory(components, components.size(), path));
        if (m_InPlace)
        {
            ::fchmod(dir.get(), utils::INSTALLED_FOLDER_MODE);
        }
        else
        {
            m_FolderEntries.push_back(components); // an old folder's mode changes with the archive in place
        }
        return;
    }
    // A file or link needs a name of its own below the output directory.
    const bool named = !components.empty() && name.back() != '/';
    if (header.isSymbolicLink())
    {
        std::vector<std::string> target;
        if (!named || header.linkname.empty() || header.linkname[0] == '/' ||
            !utils::splitStepsInFolder(header.linkname, target))
        {
            m_Logger << 5 << "TarGzProcessor: refusing link " << path << " -> " << header.linkname << endLine;
            throw std::runtime_error("failed to create link");
        }
    }
    else if (!named)
    {
        m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: " << path << endLine;
        throw std::runtime_error("failed to open file for writing");
    }
    openOutputDir();
    FileDescriptor parent(openDirectory(components, components.size() - 1, path));
    const std::string& leaf = components.back();
    // Leftovers of an extraction cut short by a reset take no room from this one.
    if (m_CleanedFolders.insert(stepsKey(components, components.size() - 1)).second)
    {
        StagedFiles::removeLeftoversIn(parent.get(), joinPath(m_OutputDir, components, components.size() - 1),
                                       m_Logger);
    }
    if (!m_InPlace && keepStaging(targetOf(components, components.size() - 1), header.size, path))
    {
        stageEntry(components, header, path);
        return;
    }
    // Whatever was there goes, a link as a link: what it pointed to stays untouched.
    if (::unlinkat(parent.get(), leaf.c_str(), 0) != 0 && errno == EISDIR)
    {
        ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR);
    }
    if (header.isSymbolicLink())
    {
        createLink(parent.get(), leaf, header);
    }
    else
    {
        createFile(parent.get(), leaf, path);
    }
}

std::string TarGzProcessor::targetOf(const std::vector<std::string>& components, std::size_t count) const
{
    return joinPath(m_OutputDir.empty() ? "." : m_OutputDir, components, count);
}

bool TarGzProcessor::keepStaging(const std::string& folder, int64_t size, const std::string& path)
{
    if (size == 0 || m_FreeSpace(folder) >= static_cast<uint64_t>(size))
    {
        return true;
    }
    m_Logger << 4 << "TarGzProcessor: no room to stage the " << size << " bytes of " << path
             << " beside the old file: the archive's entries replace their targets as they are unpacked"
             << endLine;
    commit();
    m_InPlace = true;
    return false;
}

void TarGzProcessor::stageEntry(const std::vector<std::string>& components, const TarHeader& header,
                                const std::string& path)
{
    const std::string target = targetOf(components, components.size());
    if (header.isSymbolicLink())
    {
        if (!m_pStaged->createLink(target, header.linkname))
        {
            m_Logger << 5 << "TarGzProcessor: Failed to create link " << path << " -> " << header.linkname
                     << endLine;
            throw std::runtime_error("failed to create link");
        }
    }
    else
    {
        m_OutFd = m_pStaged->create(target);
        if (m_OutFd < 0)
        {
            m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: " << path << endLine;
            throw std::runtime_error("failed to open file for writing");
        }
        m_OutPath = path;
        ::fchmod(m_OutFd, utils::INSTALLED_FILE_MODE);
    }
    m_StagedEntries[stepsKey(components, components.size())] = header.isSymbolicLink();
}

void TarGzProcessor::commit()
{
    closeOutput();
    if (!m_pStaged->commit())
    {
        m_Logger << 5 << "TarGzProcessor: the entries of the archive could not all be put in place in "
                 << m_OutputDir << endLine;
        throw std::runtime_error("failed to put the archive's entries in place");
    }
    std::unordered_map<std::string, bool> placed;
    placed.swap(m_StagedEntries);
    for (const std::vector<std::string>& components : m_FolderEntries)
    {
        // A later file or link of the archive took the place of this folder.
        if (placed.count(stepsKey(components, components.size())) == 0)
        {
            const FileDescriptor dir(openDirectory(components, components.size(),
                                                   joinPath(m_OutputDir, components, components.size())));
            ::fchmod(dir.get(), utils::INSTALLED_FOLDER_MODE);
        }
    }
    m_FolderEntries.clear();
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

void TarGzProcessor::createFile(int parentFd, const std::string& leaf, const std::string& path)
{
    m_OutFd = ::openat(parentFd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_OutFd < 0)
    {
        m_Logger << 5 << "TarGzProcessor: Failed to open file for writing: " << path << endLine;
        throw std::runtime_error("failed to open file for writing");
    }
    m_OutPath = path;
    ::fchmod(m_OutFd, utils::INSTALLED_FILE_MODE);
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

void TarGzProcessor::openOutputDir()
{
    if (m_OutputDirFd >= 0)
    {
        return;
    }
    const std::string dir = m_OutputDir.empty() ? "." : m_OutputDir;
    m_OutputDirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_OutputDirFd < 0 && errno == ENOENT && !m_InPlace)
    {
        m_pStaged->noteMissingFolders(dir);
    }
    if (m_OutputDirFd < 0 && orv::common::utils::mkdir(dir))
    {
        m_OutputDirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (m_OutputDirFd < 0)
    {
        m_Logger << 5 << "TarGzProcessor:Failed to create directory: " << dir << endLine;
        throw std::runtime_error("failed to create directory");
    }
}

int TarGzProcessor::openDirectory(const std::vector<std::string>& components, std::size_t count,
                                  const std::string& path)
{
    int current = ::fcntl(m_OutputDirFd, F_DUPFD_CLOEXEC, 0);
    std::string steps;
    for (std::size_t index = 0; index < count && current >= 0; ++index)
    {
        FileDescriptor parent(current);
        const char* name = components[index].c_str();
        steps += (index == 0 ? "" : "/") + components[index];
        // A file or link staged at a step is where the entry in place would stand.
        const auto staged = m_StagedEntries.find(steps);
        if (staged != m_StagedEntries.end())
        {
            const std::string dir = joinPath(m_OutputDir, components, index + 1);
            if (staged->second)
            {
                m_Logger << 5 << "TarGzProcessor: refusing to write " << path << " through the symbolic link "
                         << dir << endLine;
                throw std::runtime_error("tar entry passes through a symbolic link: " + dir);
            }
            m_Logger << 5 << "TarGzProcessor:Failed to create directory: " << dir << endLine;
            throw std::runtime_error("failed to create directory");
        }
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        current = ::openat(parent.get(), name, flags);
        if (current < 0 && errno == ENOENT && !m_InPlace)
        {
            m_pStaged->noteMissingFolders(targetOf(components, index + 1));
            errno = ENOENT;
        }
        if (current < 0 && errno == ENOENT &&
            (::mkdirat(parent.get(), name, utils::INSTALLED_FOLDER_MODE) == 0 || errno == EEXIST))
        {
            current = ::openat(parent.get(), name, flags);
            if (current >= 0)
            {
                ::fchmod(current, utils::INSTALLED_FOLDER_MODE);
            }
        }
        if (current < 0)
        {
            const std::string dir = joinPath(m_OutputDir, components, index + 1);
            if (isSymbolicLink(parent.get(), name))
            {
                m_Logger << 5 << "TarGzProcessor: refusing to write " << path << " through the symbolic link "
                         << dir << endLine;
                throw std::runtime_error("tar entry passes through a symbolic link: " + dir);
            }
            m_Logger << 5 << "TarGzProcessor:Failed to create directory: " << dir << endLine;
            throw std::runtime_error("failed to create directory");
        }
    }
    if (current < 0)
    {
        m_Logger << 5 << "TarGzProcessor:Failed to create directory: " << m_OutputDir << endLine;
        throw std::runtime_error("failed to create directory");
    }
    return current;
}

void TarGzProcessor::dataStep(const uint8_t*& data, uint32_t& count)
{
    const uint32_t step = std::min(m_Remaining, count);
    if (step > 0)
    {
        if (m_OutFd < 0)
        {
            throw std::runtime_error("failed to write file");
        }
        for (uint32_t written = 0; written < step;)
        {
            const ssize_t result = ::write(m_OutFd, data + written, step - written);
            if (result < 0 && errno == EINTR)
            {
                continue;
            }
            if (result <= 0)
            {
                m_Logger << 5 << "TarGzProcessor: Failed to write " << m_OutPath << ": "
                         << std::strerror(errno) << endLine;
                throw std::runtime_error("failed to write file");
            }
            written += static_cast<uint32_t>(result);
        }
        data += step;
        count -= step;
        m_Position += step;
        m_Remaining -= step;
        m_Skip -= step;
    }
    if (m_Remaining == 0)
    {
        closeOutput();
    }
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
