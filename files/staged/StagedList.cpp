#include "files/staged/StagedList.h"

#include "files/FolderEntries.h"
#include "files/LinkFreePath.h"
#include "files/staged/StagedNames.h"
#include "foundation/FailPoints.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
constexpr std::size_t LIST_PIECE = StagedList::PIECE;
// A record holds at most three paths; more pending bytes than this without a whole one is no list.
constexpr std::size_t MAX_RECORD = 3 * (PATH_MAX + 1) + 64;
// A record begins with this byte, its body's length and the CRC-32 of both.
constexpr char RECORD_MARK = '\xa5';
constexpr std::size_t RECORD_HEAD = 9;

void putLittleEndian(std::string& to, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
    {
        to += static_cast<char>((value >> shift) & 0xff);
    }
}

uint32_t littleEndianAt(const std::string& from, std::size_t at)
{
    uint32_t value = 0;
    for (std::size_t index = 4; index-- > 0;)
    {
        value = value << 8 | static_cast<uint8_t>(from[at + index]);
    }
    return value;
}

// Of the length field and the body, so a record moved or cut within its head fails it too.
uint32_t checksumOf(const std::string& data, std::size_t at, std::size_t size)
{
    return static_cast<uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(data.data() + at), static_cast<uInt>(size)));
}

// Lists written before records carried their length and checksum begin with a kind.
bool isLegacyKind(char first)
{
    return first == StagedList::STAGED || first == StagedList::MADE || first == StagedList::MODE ||
           first == StagedList::PLACEHOLDER;
}
const std::string& STAGING_LIST = StagedNames::STAGING_LIST;
const std::string& COMMIT_RECORD = StagedNames::COMMIT_RECORD;
const std::string& DONE_LIST = StagedNames::DONE_LIST;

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
    m_pFile = std::make_unique<FileDescriptor>(
        ::openat(fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    m_OpenError = errno;
    m_Sealed = name != STAGING_LIST;
    m_Found = true;
}

bool StagedList::append(const Record& record, bool written)
{
    const std::string extra = record.m_Kind == MODE ? octal(record.m_OldMode) + " " + octal(record.m_NewMode)
                              : record.m_Kind == STAGED ? (record.m_Old ? "1" : "0")
                                                        : "";
    const std::size_t before = m_Buffer.size();
    std::string body(1, record.m_Kind);
    for (const std::string* pField : {&record.m_Folder, &record.m_Leaf, &record.m_Name, &extra})
    {
        body += *pField;
        body += '\0';
    }
    std::string head(1, RECORD_MARK);
    putLittleEndian(head, static_cast<uint32_t>(body.size()));
    const uint32_t checksum = static_cast<uint32_t>(
        ::crc32(::crc32(0L, reinterpret_cast<const Bytef*>(head.data() + 1), 4),
                reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    putLittleEndian(head, checksum);
    m_Buffer += head;
    m_Buffer += body;
    // Within the room taken already a record waits for the next write; past it, the next piece's
    // room is taken now, so that no room for the list is found before anything it would name is made.
    if (!inFile() || (!written && m_pFile && m_Buffer.size() < LIST_PIECE &&
                      (m_CannotAllocate || m_Written + m_Buffer.size() <= m_Allocated)))
    {
        return true;
    }
    if (flush())
    {
        return true;
    }
    const int error = errno;
    m_Buffer.resize(before);
    errno = error;
    return false;
}

bool StagedList::forEach(const std::function<bool(const Record&)>& use) const
{
    std::string pending;
    bool more = true;
    uint64_t taken = 0; // bytes put into pending so far
    const auto cut = [&](int error)
    {
        errno = error;
        return !m_Sealed && passOver(taken - pending.size(), error);
    };
    // A list this process writes is read as far as it wrote whole records; one found as it stands.
    bool legacy = false;
    if (m_pFile && m_pFile->get() >= 0)
    {
        std::string piece(LIST_PIECE, '\0');
        for (off_t offset = 0; more && (m_Found || static_cast<uint64_t>(offset) < m_Written);)
        {
            const std::size_t want = m_Found ? piece.size()
                                             : static_cast<std::size_t>(std::min<uint64_t>(
                                                   piece.size(), m_Written - static_cast<uint64_t>(offset)));
            const ssize_t count = ::pread(m_pFile->get(), &piece[0], want, offset);
            if (count < 0 && errno == EINTR)
            {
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
            // Only a sealed list, synced whole before it counted, is read in the older form: in a
            // list never sealed a tear could pose as such a record.
            legacy = legacy || (offset == 0 && m_Sealed && isLegacyKind(piece[0]));
            offset += count;
            taken += static_cast<uint64_t>(count);
            pending.append(piece, 0, static_cast<std::size_t>(count));
            if (!parse(pending, use, more, legacy))
            {
                return cut(EBADMSG);
            }
        }
    }
    else if (m_pFile)
    {
        return cut(m_OpenError); // found, but it cannot be opened
    }
    if (more && !pending.empty())
    {
        return cut(ENODATA); // what the file holds ends inside a record
    }
    pending += m_Buffer;
    taken += m_Buffer.size();
    if (more && !parse(pending, use, more, false))
    {
        return cut(EBADMSG);
    }
    if (more && !pending.empty())
    {
        return cut(ENODATA);
    }
    return true;
}

bool StagedList::seal()
{
    if (!flush())
    {
        return false;
    }
    // The record ends at its last whole record, whatever a write cut back before left past it;
    // the room taken ahead goes with it.
    if (::ftruncate(m_pFile->get(), static_cast<off_t>(m_Written)) != 0 || ::fsync(m_pFile->get()) != 0)
    {
        return failed("write");
    }
    m_Sealed = true;
    return rename(COMMIT_RECORD) && syncFolder();
}

void StagedList::remove(bool committed)
{
    if (m_pFolder && m_pFile)
    {
        ::unlinkat(m_pFolder->get(), m_Name.c_str(), 0);
        // A cut here leaves the done list's name taken ahead, empty, with no record beside it.
        KARVEX_FAILPOINT("staged.listRemoved");
    }
    if (m_pFolder)
    {
        releaseDoneName();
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
    m_Written = 0;
    m_Allocated = 0;
}

bool StagedList::passOver(uint64_t at, int error) const
{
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

bool StagedList::decode(char kind, const std::string (&fields)[4], std::size_t count, Record& record)
{
    record.m_Kind = kind;
    record.m_Folder = fields[0];
    record.m_Leaf = fields[1];
    record.m_Name = fields[2];
    record.m_Old = fields[3] == "1";
    const std::size_t space = fields[3].find(' ');
    return count == 4 && ((kind == MADE && !record.m_Folder.empty()) ||
                          (kind == STAGED && (fields[3] == "1" || fields[3] == "0") &&
                           StagedNames::isStagedName(record.m_Name) && !record.m_Leaf.empty() &&
                           record.m_Leaf.find('/') == std::string::npos) ||
                          (kind == PLACEHOLDER && StagedNames::isStagedName(record.m_Name)) ||
                          (kind == MODE && space != std::string::npos &&
                           parseOctal(fields[3].substr(0, space), record.m_OldMode) &&
                           parseOctal(fields[3].substr(space + 1), record.m_NewMode)));
}

bool StagedList::parse(std::string& pending, const std::function<bool(const Record&)>& use, bool& more,
                       bool legacy)
{
    std::size_t at = 0;
    const auto bad = [&]
    {
        pending.erase(0, at);
        errno = EBADMSG;
        return false;
    };
    while (at < pending.size() && more)
    {
        std::size_t start = at + 1; // the body's kind
        std::size_t end = pending.size();
        if (!legacy)
        {
            if (pending[at] != RECORD_MARK)
            {
                return bad();
            }
            if (pending.size() - at < RECORD_HEAD)
            {
                break; // the rest comes with the next piece
            }
            const uint32_t size = littleEndianAt(pending, at + 1);
            if (size < 5 || size > MAX_RECORD)
            {
                return bad();
            }
            if (pending.size() - at - RECORD_HEAD < size)
            {
                break;
            }
            start = at + RECORD_HEAD + 1;
            end = at + RECORD_HEAD + size;
            uint32_t checksum = checksumOf(pending, at + 1, 4);
            checksum = static_cast<uint32_t>(
                ::crc32(checksum, reinterpret_cast<const Bytef*>(pending.data() + at + RECORD_HEAD), size));
            if (checksum != littleEndianAt(pending, at + 5))
            {
                return bad();
            }
        }
        std::string fields[4];
        std::size_t next = start;
        std::size_t count = 0;
        for (std::size_t zero = 0;
             count < 4 && next < end && (zero = pending.find('\0', next)) != std::string::npos && zero < end;
             ++count)
        {
            fields[count].assign(pending, next, zero - next);
            next = zero + 1;
        }
        if (legacy && count < 4 && pending.size() - at <= MAX_RECORD)
        {
            break; // the rest comes with the next piece
        }
        Record record;
        if (!decode(pending[start - 1], fields, count, record) || (!legacy && next != end))
        {
            return bad();
        }
        at = legacy ? next : end;
        more = use(record);
    }
    pending.erase(0, at);
    return true;
}

bool StagedList::open()
{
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
        m_Name = STAGING_LIST;
        auto pFile = std::make_unique<FileDescriptor>(::openat(
            m_pFolder->get(), m_Name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (pFile->get() < 0)
        {
            return failed("create");
        }
        m_pFile = std::move(pFile);
        m_Written = 0;
        m_Allocated = 0;
    }
    return true;
}

bool StagedList::flush()
{
    if (!open())
    {
        return false;
    }
    if (m_Buffer.empty())
    {
        return true;
    }
    const uint64_t end = m_Written + m_Buffer.size();
    if (end > m_Allocated && !m_CannotAllocate)
    {
        // The room of the pieces these records reach, taken before they go in. A file system
        // without room for a whole piece, or one that cannot take room ahead, gets them written as
        // they are, the piece it took in part given back: a write that fails is cut back to the
        // last whole record, so a list never needs more room than its records to go on.
        const uint64_t upTo = (end + LIST_PIECE - 1) / LIST_PIECE * LIST_PIECE;
        struct stat before = {};
        if (::fstat(m_pFile->get(), &before) != 0)
        {
            return failed("read the room of");
        }
        int result = 0;
        do
        {
            result = ::fallocate(m_pFile->get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_Allocated),
                                 static_cast<off_t>(upTo - m_Allocated));
        } while (result != 0 && errno == EINTR);
        if (result == 0)
        {
            m_Allocated = upTo;
        }
        else
        {
            const int error = errno;
            giveBackRoom(before);
            errno = error;
            if (error == EOPNOTSUPP || error == ENOSYS)
            {
                m_CannotAllocate = true; // written a piece at a time, as it is
            }
            else if (error != ENOSPC && error != EDQUOT)
            {
                return failed("take room for");
            }
        }
    }
    // Written at the end of the whole records, whatever a write cut back left past them.
    for (std::size_t written = 0; written < m_Buffer.size();)
    {
        const ssize_t result = ::pwrite(m_pFile->get(), m_Buffer.data() + written, m_Buffer.size() - written,
                                        static_cast<off_t>(m_Written + written));
        if (result < 0 && errno == EINTR)
        {
            continue;
        }
        if (result <= 0)
        {
            const int error = result < 0 ? errno : ENOSPC;
            // No torn record stays behind: the file ends at its last whole record again.
            if (::ftruncate(m_pFile->get(), static_cast<off_t>(m_Written)) == 0)
            {
                m_Allocated = std::min(m_Allocated, m_Written);
            }
            errno = error;
            return failed("write");
        }
        written += static_cast<std::size_t>(result);
    }
    m_Written = end;
    m_Buffer.clear();
    KARVEX_FAILPOINT("staged.listWritten");
    return true;
}

void StagedList::takeNoRoomAhead()
{
    m_CannotAllocate = true;
    struct stat before = {};
    if (!m_pFile || m_Allocated <= m_Written)
    {
        return;
    }
    if (::fstat(m_pFile->get(), &before) != 0)
    {
        failed("read the room of");
        return;
    }
    giveBackRoom(before);
}

void StagedList::giveBackRoom(const struct stat& before)
{
    // A file system may keep the blocks it gave for part of a piece it could not give whole: cut
    // back to its size, the file holds none past its end, and no more than before the try.
    struct stat now = {};
    if (::fstat(m_pFile->get(), &now) != 0 || ::ftruncate(m_pFile->get(), now.st_size) != 0 ||
        ::fstat(m_pFile->get(), &now) != 0)
    {
        failed("give back the room taken ahead for");
        return;
    }
    m_Allocated = std::min(m_Allocated, static_cast<uint64_t>(now.st_size));
    if (now.st_blocks > before.st_blocks)
    {
        m_Logger << 4 << "Could not give back the room taken ahead for the list of staged files " << m_Folder
                 << m_Name << " : " << (now.st_blocks - before.st_blocks) * 512 << " bytes stay with it"
                 << endLine;
    }
}

bool StagedList::rename(const std::string& name)
{
    if (::renameat(m_pFolder->get(), m_Name.c_str(), m_pFolder->get(), name.c_str()) != 0)
    {
        return failed("rename");
    }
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
    const int error = errno;
    m_Logger << 5 << "Could not " << what << " the list of staged files " << m_Folder << m_Name << " : "
             << std::strerror(error) << endLine;
    errno = error;
    return false;
}
StagedList::~StagedList() = default;

bool StagedList::committing() const
{
    // A list found after a reset tells it by its name; one of this process's own, only once every
    // name its commit adds was taken.
    return m_Found ? m_Name == COMMIT_RECORD : m_Committing;
}

bool StagedList::takeDoneName()
{
    const int fd = ::openat(m_pFolder->get(), DONE_LIST.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        return false;
    }
    ::close(fd);
    m_DoneTaken = true;
    return true;
}

void StagedList::releaseDoneName()
{
    if (m_DoneTaken && m_Name != DONE_LIST)
    {
        ::unlinkat(m_pFolder->get(), DONE_LIST.c_str(), 0);
    }
    m_DoneTaken = false;
}

bool StagedList::finish()
{
    return rename(DONE_LIST) && syncFolder();
}

} // namespace orv::velmora::system::swdownload::utils
