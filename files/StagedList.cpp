/*
 * Serialises a copy's records into a memory buffer and, for a list with a folder, spills that
 * buffer to a file, so reading back means the file's bytes first and the buffer after them.
 * Appending may trigger a flush, and a flush opens the file the first time it is needed. Sealing
 * flushes, syncs the file, renames it and syncs the folder, in that order; finishing is one more
 * rename and folder sync. Whether the list was sealed decides if unreadable bytes are an error or
 * are passed over.
 */
#include "files/StagedList.h"

#include "files/FileSystemImpl.h"
#include "files/FolderEntries.h"
#include "files/LinkFreePath.h"
#include "files/StagedNames.h"
#include "foundation/FailPoints.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <climits>
#include <cstdio>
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
// A list of many targets goes to its file in pieces of this size.
constexpr std::size_t LIST_PIECE = 65536;
// A record holds at most three paths; more pending bytes than this without a whole one is no list.
constexpr std::size_t MAX_RECORD = 3 * (PATH_MAX + 1) + 64;
const std::string& STAGING_LIST = StagedNames::STAGING_LIST;
const std::string& COMMIT_RECORD = StagedNames::COMMIT_RECORD;
const std::string& DONE_LIST = StagedNames::DONE_LIST;

// Five digits at most, all octal, so stoul can neither throw nor overflow. "07777" passes, while
// "10000" is 4096, over the limit of 4095, and is refused; mode is written even then.
bool parseOctal(const std::string& text, mode_t& mode)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("01234567") != std::string::npos)
    {
        return false;
    }
    mode = static_cast<mode_t>(std::stoul(text, nullptr, 8));
    return mode <= 07777;
}

std::string octal(mode_t mode)
{
    // The mask leaves four digits at most, so the text and its closing zero fit.
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
    return text;
}
} // namespace

StagedList::StagedList(const Logger& logger, std::string folder)
    : m_Logger(logger), m_Folder(std::move(folder))
{
}

StagedList::StagedList(const Logger& logger, std::string folder, int fd, const std::string& name)
    : m_Logger(logger), m_Folder(std::move(folder)), m_pFolder(std::make_unique<FileDescriptor>(fd)),
      m_Name(name)
{
    // O_NONBLOCK keeps a FIFO under this name from blocking the open, and O_NOFOLLOW makes a
    // symbolic link fail. A failure is not reported here: forEach finds the negative descriptor
    // and uses the errno kept below.
    m_pFile = std::make_unique<FileDescriptor>(
        ::openat(fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    m_OpenError = errno;
    // Any name but the staging one is given only after seal has synced the contents, so such a
    // list is read strictly.
    m_Sealed = name != STAGING_LIST;
}

bool StagedList::append(const Record& record)
{
    // The fourth field depends on the kind: modes 0755 and 0700 give "755 700", a staged file
    // gives "1" or "0", other kinds leave it empty. Its zero byte is written all the same, because
    // parse counts four fields in every record.
    const std::string extra = record.m_Kind == MODE ? octal(record.m_OldMode) + " " + octal(record.m_NewMode)
                              : record.m_Kind == STAGED ? (record.m_Old ? "1" : "0")
                                                        : "";
    m_Buffer += record.m_Kind;
    for (const std::string* pField : {&record.m_Folder, &record.m_Leaf, &record.m_Name, &extra})
    {
        m_Buffer += *pField;
        m_Buffer += '\0';
    }
    // A list in memory stops at the second test and just grows; one in a file is flushed once its
    // buffer reaches a piece.
    return m_Buffer.size() < LIST_PIECE || !inFile() || flush();
}

bool StagedList::forEach(const std::function<bool(const Record&)>& use) const
{
    std::string pending;
    bool more = true;
    uint64_t taken = 0; // bytes put into pending so far
    // parse erases what it used, so pending starts at the first record not read: with 65536 bytes
    // taken and 100 pending, that is byte 65436. A sealed list gives false with errno set, an
    // unsealed one goes on as if it ended there.
    const auto cut = [&](int error)
    {
        errno = error;
        return !m_Sealed && passOver(taken - pending.size(), error);
    };
    if (m_pFile && m_pFile->get() >= 0)
    {
        std::string piece(LIST_PIECE, '\0');
        for (off_t offset = 0; more;)
        {
            const ssize_t count = ::pread(m_pFile->get(), &piece[0], piece.size(), offset);
            if (count < 0 && errno == EINTR)
            {
                // Nothing was read and offset has not moved, so the same piece is asked for again.
                continue;
            }
            if (count < 0)
            {
                return cut(errno);
            }
            if (count == 0)
            {
                break;
            }
            offset += count;
            taken += static_cast<uint64_t>(count);
            pending.append(piece, 0, static_cast<std::size_t>(count));
            if (!parse(pending, use, more))
            {
                return cut(EBADMSG);
            }
        }
    }
    else if (m_pFile)
    {
        return cut(m_OpenError); // found, but it cannot be opened
    }
    // The buffer holds the records added after the last flush, so they follow the file's bytes to
    // keep the order written.
    pending += m_Buffer;
    taken += m_Buffer.size();
    if (more && !parse(pending, use, more))
    {
        return cut(EBADMSG);
    }
    // What is left is the start of a record whose end never came. When use stopped the reading,
    // leftover bytes are expected and are no error.
    if (more && !pending.empty())
    {
        return cut(ENODATA);
    }
    return true;
}

bool StagedList::seal()
{
    // The contents must be on the disk before the new name is, or a power cut could leave a commit
    // record with missing records. flush also creates the file when nothing was written yet, so
    // the descriptor is there to sync.
    if (!flush() || ::fsync(m_pFile->get()) != 0)
    {
        return failed("write");
    }
    m_Sealed = true;
    return rename(COMMIT_RECORD) && syncFolder();
}

void StagedList::remove(bool committed)
{
    // Must come before forget, which drops the handle that tells there is a file to unlink. After
    // an earlier forget the file therefore stays.
    if (m_pFolder && m_pFile)
    {
        ::unlinkat(m_pFolder->get(), m_Name.c_str(), 0);
    }
    forget();
    if (!m_MadeFolder.empty() && !committed)
    {
        std::string leaf;
        const FileDescriptor parent(LinkFreePath::openParent(m_MadeFolder, false, leaf));
        if (parent.get() >= 0)
        {
            FolderEntries::removeEmptyFolders(parent.get(), leaf);
        }
        m_MadeFolder.clear();
    }
}

void StagedList::forget()
{
    m_pFile.reset();
    m_Buffer.clear();
}

bool StagedList::passOver(uint64_t at, int error) const
{
    // The list can be read several times; the flag is mutable so that a const read can still log
    // this just once.
    if (!m_PassedOver)
    {
        m_PassedOver = true;
        m_Logger << 4 << "The list of staged files " << path()
                 << " was never sealed and cannot be read from byte " << at
                 << " on : " << (error == ENODATA ? std::string("a record cut short") : std::strerror(error))
                 << ": that part is passed over, and what it staged goes by its staged names" << endLine;
    }
    return true;
}

bool StagedList::parse(std::string& pending, const std::function<bool(const Record&)>& use, bool& more)
{
    std::size_t at = 0;
    while (at < pending.size() && more)
    {
        std::string fields[4];
        std::size_t next = at + 1;
        std::size_t count = 0;
        // Splits off four fields after the kind byte. For 'D' with folder "/opt/x/" and three
        // empty fields, the zero bytes lie at 8 to 11 and next ends at 12, the start of the
        // following record.
        for (std::size_t end = 0; count < 4 && (end = pending.find('\0', next)) != std::string::npos; ++count)
        {
            fields[count].assign(pending, next, end - next);
            next = end + 1;
        }
        // Too few fields may just mean that the piece ended inside the record. Past MAX_RECORD
        // waiting is pointless, and the count test below refuses it, which also bounds how far
        // pending grows.
        if (count < 4 && pending.size() - at <= MAX_RECORD)
        {
            break; // the rest comes with the next piece
        }
        Record record;
        record.m_Kind = pending[at];
        record.m_Folder = fields[0];
        record.m_Leaf = fields[1];
        record.m_Name = fields[2];
        record.m_Old = fields[3] == "1";
        const std::size_t space = fields[3].find(' ');
        // A run of zero bytes splits into four empty fields, but its kind is zero and matches none
        // of these, so it is refused.
        const bool good =
            count == 4 && ((record.m_Kind == MADE && !record.m_Folder.empty()) ||
                           (record.m_Kind == STAGED && (fields[3] == "1" || fields[3] == "0") &&
                            StagedNames::isStagedName(record.m_Name) && !record.m_Leaf.empty() &&
                            record.m_Leaf.find('/') == std::string::npos) ||
                           (record.m_Kind == PLACEHOLDER && StagedNames::isStagedName(record.m_Name)) ||
                           (record.m_Kind == MODE && space != std::string::npos &&
                            parseOctal(fields[3].substr(0, space), record.m_OldMode) &&
                            parseOctal(fields[3].substr(space + 1), record.m_NewMode)));
        if (!good)
        {
            pending.erase(0, at);
            errno = EBADMSG;
            return false;
        }
        // Moved on before use is called, so a record at which use stops still counts as read.
        at = next;
        more = use(record);
    }
    pending.erase(0, at);
    return true;
}

bool StagedList::open()
{
    // The search must run before the folder is opened, since that makes the missing ones. For
    // "/a/b/c/" where only "/a" stands, it climbs from "/a/b/c" to "/a/b" and stops at "/a",
    // leaving "/a/b" as the folder to remove later.
    if (!m_pFolder)
    {
        // The outermost folder of the list's way that is not there yet.
        for (std::string folder = m_Folder.substr(0, m_Folder.size() - 1); !folder.empty();)
        {
            struct stat status = {};
            if (::lstat(folder.c_str(), &status) == 0 || errno != ENOENT)
            {
                break;
            }
            m_MadeFolder = folder;
            const std::size_t slash = folder.find_last_of('/');
            folder.erase(slash == std::string::npos ? 0 : slash);
        }
        auto pFolder = std::make_unique<FileDescriptor>(FolderEntries::openFolderAt(m_Folder, true));
        if (pFolder->get() < 0)
        {
            return failed("open the folder of");
        }
        m_pFolder = std::move(pFolder);
    }
    if (!m_pFile)
    {
        // O_TRUNC empties a staging list left under this name, and reading as well as writing is
        // asked for because forEach uses the same descriptor.
        m_Name = STAGING_LIST;
        m_pFile = std::make_unique<FileDescriptor>(::openat(
            m_pFolder->get(), m_Name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (m_pFile->get() < 0)
        {
            return failed("create");
        }
    }
    return true;
}

bool StagedList::flush()
{
    if (!open())
    {
        return false;
    }
    // Written in order at the file's own offset, which no read of the list moves (pread).
    if (!FileSystemImpl::writeAll(m_pFile->get(), reinterpret_cast<const uint8_t*>(m_Buffer.data()),
                                  m_Buffer.size()))
    {
        return failed("write");
    }
    m_Buffer.clear();
    KARVEX_FAILPOINT("staged.listWritten");
    return true;
}

bool StagedList::rename(const std::string& name)
{
    if (::renameat(m_pFolder->get(), m_Name.c_str(), m_pFolder->get(), name.c_str()) != 0)
    {
        return failed("rename");
    }
    // Kept in step with the disk, as path, remove and committing go by this name.
    m_Name = name;
    return true;
}

bool StagedList::syncFolder()
{
    if (::fsync(m_pFolder->get()) != 0)
    {
        return failed("sync the folder of");
    }
    return true;
}

bool StagedList::failed(const char* what)
{
    // Saved first, since logging may change errno.
    const int error = errno;
    m_Logger << 5 << "Could not " << what << " the list of staged files " << m_Folder << m_Name << " : "
             << std::strerror(error) << endLine;
    return false;
}
// Defined here, where FileDescriptor is a complete type, as unique_ptr needs to delete it. The
// list's file is not unlinked by this.
StagedList::~StagedList() = default;

bool StagedList::committing() const
{
    // The name covers a commit record found on the disk, for which beginCommit was not called in
    // this process.
    return m_Committing || m_Name == COMMIT_RECORD;
}

bool StagedList::finish()
{
    return rename(DONE_LIST) && syncFolder();
}

} // namespace orv::velmora::system::swdownload::utils
