/*
 * Writes a file through a shadow beside it and swaps that in by a rename, so that a crash leaves
 * the old or the new content and no mixture. open picks the way: on a listed file system writes go
 * to path.new; elsewhere, and for reading, the target itself is opened. close, and the destructor
 * through it, commits by flushAndSync: flush, fsync of the shadow, rename, then fsync of the
 * target and its folder. discard drops the shadow instead. In shadow mode a failure before the
 * rename leaves the target as it was.
 */
#include "foundation/FileFactory.h"

#include "foundation/FailPoints.h"
#include "platform/common/errors/AssertFatal.h"
#include "platform/common/utils/FileUtils.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace orv::common::utils
{

namespace
{
// Both hooks are shared by all FileFactory objects of the process and read anew at each use; null,
// the start value, means the real statfs and no faults.
std::atomic<FileFactory::FileSystemTest> s_FileSystemTest{nullptr};
std::atomic<FileFactory::FaultHook> s_FaultHook{nullptr};

// Local disk file systems on which a rename replaces a file atomically and fsync reaches
// the medium.
const unsigned long SHADOW_FILE_SYSTEMS[] = {
    0x68191122UL,          // qnx6, the unit's flash file system
    EXT4_SUPER_MAGIC,      // ext2, ext3 and ext4 share it
    XFS_SUPER_MAGIC,       // xfs
    BTRFS_SUPER_MAGIC,     // btrfs
    F2FS_SUPER_MAGIC,      // f2fs
    TMPFS_MAGIC,           // tmpfs
    OVERLAYFS_SUPER_MAGIC, // overlay, as in containers
    REISERFS_SUPER_MAGIC,  // reiserfs
    0x3153464aUL,          // jfs
};

bool injectFault(FileFactory::FaultPoint point, const std::string& path)
{
    const FileFactory::FaultHook hook = s_FaultHook.load();
    if (hook != nullptr && hook(point, path))
    {
        // logSystemError reports errno, so an injected fault reads like a real I/O error.
        errno = EIO;
        return true;
    }
    return false;
}

std::string parentDirectory(const std::string& path)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}
} // namespace

FileFactory::FileFactory()
    : m_Logger("orv.filefactory"), m_Mode(std::ios_base::in), m_Shadow(false), m_Truncate(false),
      m_ReadOnly(false)
{
}

FileFactory::FileFactory(const std::string& path, std::ios_base::openmode mode) : FileFactory()
{
    open(path, mode);
}

// Destroying an open writer commits what was written, and a failure is only logged. Who needs the
// result calls close first, who wants to drop the writes calls discard.
FileFactory::~FileFactory()
{
    if (m_File.is_open())
    {
        close();
    }
}

// True for every type in SHADOW_FILE_SYSTEMS, not for qnx6 alone. When statfs fails the answer is
// false and the file is written directly.
bool FileFactory::isQnx6(const std::string& path)
{
    const FileSystemTest test = s_FileSystemTest.load();
    if (test != nullptr)
    {
        return test(path);
    }
    struct statfs info;
    if (::statfs(path.c_str(), &info) != 0)
    {
        return false;
    }
    for (const unsigned long type : SHADOW_FILE_SYSTEMS)
    {
        if (static_cast<unsigned long>(info.f_type) == type)
        {
            return true;
        }
    }
    return false;
}

bool FileFactory::mayUseShadow(const std::string& path) const
{
    // A file that does not exist yet goes through a shadow too, so a crash never leaves a
    // half-written first version of it. Devices, pipes and directories are never replaced.
    if (!fileExists(path))
    {
        // statfs needs an existing path, so the folder the file will appear in answers for it.
        return isQnx6(parentDirectory(path));
    }
    return isFile(path) && isQnx6(path);
}

void FileFactory::open(const std::string& path, std::ios_base::openmode mode)
{
    if (m_File.is_open())
    {
        errors::assertFatalExit("!m_File.is_open()");
    }
    m_File.clear();
    m_Shadow = mayUseShadow(path);
    m_TargetPath = path;
    m_ShadowPath = m_Shadow ? path + ".new" : path;
    m_Mode = mode;
    if (fileExists(m_ShadowPath))
    {
        m_Logger << 3 << "shadow file already exists: " << m_ShadowPath << logging::endLine;
    }
    const bool output = (mode & std::ios_base::out) != 0;
    m_ReadOnly = !output;
    m_Truncate = (mode & std::ios_base::trunc) != 0;

    if (output && m_Shadow && !m_Truncate && fileExists(m_TargetPath))
    {
        // The caller's writes must change a copy of the old content; without a whole copy
        // nothing may be written, or the commit would replace the file with a fragment.
        if (!copyFile(m_TargetPath, m_ShadowPath))
        {
            // The stream stays closed and failed: later writes go nowhere and close returns false.
            m_File.setstate(std::ios_base::failbit);
            return;
        }
        m_Logger << 2 << "copy file: " << m_TargetPath << logging::endLine;
    }
    if (output && m_Shadow)
    {
        KARVEX_UNSYNCED_WRITE(m_ShadowPath);
        m_File.open(m_ShadowPath, mode);
        KARVEX_FAILPOINT("shadow.opened");
        m_Logger << 2 << "file opened as shadow: " << m_ShadowPath << " Mode: " << static_cast<int>(mode)
                 << logging::endLine;
    }
    else
    {
        if (output)
        {
            KARVEX_UNSYNCED_WRITE(m_TargetPath);
        }
        m_File.open(m_TargetPath, mode);
        m_Logger << 2 << "file opened directly: " << m_TargetPath << " Mode: " << static_cast<int>(mode)
                 << logging::endLine;
    }
    if (!m_File.is_open())
    {
        // Writes to this stream do nothing; without this line the loss would go unnoticed.
        logSystemError("open failed: ", m_Shadow && output ? m_ShadowPath : m_TargetPath, 0);
    }
}

bool FileFactory::close()
{
    if (!m_File.is_open())
    {
        return false;
    }
    if (m_ReadOnly)
    {
        m_File.close();
        return true;
    }
    if (!flushAndSync(false))
    {
        m_Logger << 5 << "flush failed: " << m_TargetPath << logging::endLine;
        return false;
    }
    return true;
}

// Must come before close, which would commit. In direct mode nothing is taken back: what was
// written to the target stays there.
void FileFactory::discard()
{
    if (!m_File.is_open())
    {
        return;
    }
    m_File.close();
    if (!m_ReadOnly && m_Shadow)
    {
        KARVEX_UNSYNCED_NAME(m_ShadowPath);
    }
    if (!m_ReadOnly && m_Shadow && ::unlink(m_ShadowPath.c_str()) != 0)
    {
        logSystemError("remove failed: ", m_ShadowPath, 0);
    }
}

bool FileFactory::copyFile(const std::string& source, const std::string& target)
{
    std::ifstream in(source, std::ios_base::in | std::ios_base::binary);
    KARVEX_UNSYNCED_WRITE(target);
    std::ofstream out(target, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    bool copied = in.is_open() && out.is_open() && !injectFault(FAULT_COPY, target);
    if (copied)
    {
        char buffer[16384];
        // The last, short block makes read fail but leaves its size in gcount: a file of 20000
        // bytes gives 16384, then 3616 with eof and fail set, then 0, which ends the loop. An
        // empty file ends at once and counts as copied.
        while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
        {
            if (!out.write(buffer, in.gcount()))
            {
                break;
            }
        }
        copied = in.eof() && !in.bad() && out.good();
    }
    out.close();
    // Closing writes out the last buffered bytes, so a full disk may show only here.
    copied = copied && !out.fail();
    if (!copied)
    {
        logging::Logger("orv.filefactory")
            << 5 << "copy failed: " << source << "->" << target << logging::endLine;
    }
    return copied;
}

void FileFactory::logSystemError(const std::string& text, const std::string& path, int line)
{
    // Saved first, as the logger's own calls may change errno.
    const int error = errno;
    logging::ScopedLogger record = m_Logger << 5;
    record << text << path;
    if (line > 0)
    {
        record << " in line " << line;
    }
    record << " ERROR:" << error << "=" << std::strerror(error) << logging::endLine;
}

bool FileFactory::syncPath(const std::string& path, int flags, int line, FaultPoint point)
{
    // fsync covers the file's data whichever descriptor wrote it, so a fresh one serves after the
    // stream was closed. The callers pass no O_CREAT: a missing file is an error.
    const int descriptor = ::open(path.c_str(), flags);
    if (descriptor < 0)
    {
        logSystemError("POSIX OPEN FAILED: ", path, line);
        return false;
    }
    const bool synced = !injectFault(point, path) && ::fsync(descriptor) == 0;
    if (synced)
    {
        KARVEX_SYNCED_FILE(path);
    }
    if (!synced)
    {
        logSystemError("fsync failed: ", path, line);
    }
    ::close(descriptor);
    if (synced)
    {
        m_Logger << 2 << "flushed and f-synced: " << path << logging::endLine;
    }
    return synced;
}

// Runs before the rename, so the new file takes the target's name with its mode already set.
// Without an old file stat fails and the shadow keeps the mode it was created with; a failed chmod
// is logged and does not stop the commit.
void FileFactory::keepTargetMode()
{
    // A rewrite must not change who may read the file: the shadow takes the old file's mode.
    struct stat target;
    if (::stat(m_TargetPath.c_str(), &target) == 0 &&
        ::chmod(m_ShadowPath.c_str(), target.st_mode & 07777) != 0)
    {
        logSystemError("chmod failed: ", m_ShadowPath, 0);
    }
}

// A rename changes the folder's entries, which an fsync of the file need not cover. A failure is
// only logged, since the new content already stands under the target's name.
void FileFactory::syncDirectory()
{
    const std::string directory = parentDirectory(m_TargetPath);
    if (injectFault(FAULT_SYNC_AFTER_RENAME, directory))
    {
        logSystemError("directory sync failed: ", directory, 0);
        return;
    }
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0 || ::fsync(descriptor) != 0)
    {
        logSystemError("directory sync failed: ", directory, 0);
    }
    else
    {
        KARVEX_SYNCED_FOLDER(directory);
    }
    if (descriptor >= 0)
    {
        ::close(descriptor);
    }
}

// For a writer in shadow mode, true means that the new content stands under the target's name; a
// failed sync after the rename does not change that. With reopen the stream is opened again for
// more writes, except after a failed flush, when it stays open in its failed state.
bool FileFactory::flushAndSync(bool reopen)
{
    if (!m_File.is_open())
    {
        m_Logger << 3 << "file not flushed as it is not open!" << logging::endLine;
        return false;
    }
    if (m_ReadOnly)
    {
        if (!reopen)
        {
            m_File.close();
        }
        return true;
    }

    if (injectFault(FAULT_FLUSH, m_ShadowPath))
    {
        m_File.setstate(std::ios_base::badbit);
    }
    // A reset while the data goes out leaves a part of it in the file.
    KARVEX_FAILPOINT_DO("shadow.midWrite",
                        [this]
                        {
                            m_File.flush();
                            struct stat written;
                            if (::stat(m_ShadowPath.c_str(), &written) == 0)
                            {
                                ::truncate(m_ShadowPath.c_str(), written.st_size / 2);
                            }
                        });
    m_File.flush();
    // Any failed write leaves the stream failed: such a file is never committed.
    if (m_File.fail())
    {
        logSystemError("flush failed: ", m_TargetPath, 209);
        if (!reopen)
        {
            m_File.close();
        }
        return false;
    }
    m_File.close();
    bool result = !m_File.fail();
    if (!result)
    {
        logSystemError("flush failed: ", m_TargetPath, 209);
    }
    // In direct mode the shadow path is the target itself.
    KARVEX_FAILPOINT("shadow.written");
    // The shadow must be on the medium before the rename: otherwise a power loss could keep the
    // new name and lose the data behind it.
    result = result && syncPath(m_ShadowPath, O_RDWR | O_APPEND, 161, FAULT_SYNC);
    KARVEX_FAILPOINT("shadow.synced");
    if (result && m_Shadow)
    {
        keepTargetMode();
        KARVEX_UNSYNCED_NAME(m_ShadowPath);
        KARVEX_UNSYNCED_NAME(m_TargetPath);
        if (injectFault(FAULT_RENAME, m_TargetPath) ||
            ::rename(m_ShadowPath.c_str(), m_TargetPath.c_str()) != 0)
        {
            logSystemError("rename failed: " + m_ShadowPath + "->", m_TargetPath, 0);
            result = false;
        }
        else
        {
            // The new content is in place; these only confirm that it is on the medium.
            KARVEX_RENAMED(m_ShadowPath, m_TargetPath);
            KARVEX_FAILPOINT("shadow.renamed");
            syncPath(m_TargetPath, O_RDONLY, 178, FAULT_SYNC_AFTER_RENAME);
            syncDirectory();
            KARVEX_FAILPOINT("shadow.folderSynced");
        }
    }

    if (reopen)
    {
        // out | trunc becomes out | app: trunc would empty what was just written, and app makes
        // further writes follow it.
        const std::ios_base::openmode mode = (m_Mode & ~std::ios_base::trunc) | std::ios_base::app;
        if (result)
        {
            const std::string target = m_TargetPath;
            // In shadow mode this copies the committed file into a new shadow, so each flush with
            // reopen costs a whole copy.
            open(target, mode);
        }
        else
        {
            m_File.clear();
            // Goes on with the uncommitted file as it stands; its content is kept, and the next
            // flush can try the commit again.
            m_File.open(m_ShadowPath, mode);
        }
    }
    return result;
}

void FileFactory::setFileSystemTest(FileSystemTest test)
{
    s_FileSystemTest.store(test);
}

void FileFactory::setFaultHook(FaultHook hook)
{
    s_FaultHook.store(hook);
}

} // namespace orv::common::utils
