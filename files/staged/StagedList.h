#ifndef KARVEX_FILES_STAGED_STAGEDLIST_H
#define KARVEX_FILES_STAGED_STAGEDLIST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

struct stat;

namespace orv::common::logging
{
class Logger;
}

namespace orv::common::os
{
class FileDescriptor;
}

namespace orv::velmora::system::swdownload::utils
{

/**
 * The list of a copy: what it staged (a file, link or folder beside its target: folder, target's
 * name, staged name and whether something stood at the target), the folders it made, the folders
 * whose mode it sets and the placeholders of a copy that counts its room. Kept in memory, or, for a
 * copy of many targets, in a file of its folder (written in pieces, read back in pieces), which
 * the commit turns into its record: staging (StagedNames::STAGING_LIST), sealed as the commit's
 * record (COMMIT_RECORD), done (DONE_LIST).
 *
 * A record proves itself whole: a mark byte, the length of its body and a CRC-32 of both (four
 * bytes each, least significant first), then the body: its kind and its fields, each ended by a
 * zero byte. Zero bytes, a record cut short or bytes that are no record never read as one.
 *
 * The file never holds a torn record of its own writing: its room is taken ahead, a piece at a
 * time (fallocate), before records go into it, and a write that fails is cut back to the last
 * whole record. A record that could not be written is not in the list: its append fails, errno
 * says why (ENOSPC or EDQUOT where the file system has no room for the list's next piece), and the
 * caller makes nothing it would name. The records still in memory are read with those in the file.
 */
class StagedList
{
public:
    /// The list's file takes its room in pieces of this size, ahead of the records.
    static constexpr std::size_t PIECE = 65536;

    enum Kind : char
    {
        STAGED = 'F',
        MADE = 'D',
        MODE = 'M',
        PLACEHOLDER = 'P'
    };

    struct Record
    {
        char m_Kind = STAGED;
        std::string m_Folder; // a staged file's folder, or the folder made or given a mode
        std::string m_Leaf;
        std::string m_Name;
        bool m_Old = false; // something stood at the target's place when its file was staged
        mode_t m_OldMode = 0;
        mode_t m_NewMode = 0;
    };

    /// A list in memory (folder empty), or in a file of folder (ending in "/").
    StagedList(const orv::common::logging::Logger& logger, std::string folder);
    /// The list found under name in the folder open at fd (taken), left by a copy cut short.
    StagedList(const orv::common::logging::Logger& logger, std::string folder, int fd,
               const std::string& name);
    ~StagedList();
    StagedList(const StagedList&) = delete;
    StagedList& operator=(const StagedList&) = delete;

    bool inFile() const { return !m_Folder.empty() || m_pFolder != nullptr; }
    const std::string& folder() const { return m_Folder; }
    std::string path() const { return m_Folder + m_Name; }
    bool empty() const { return m_Buffer.empty() && !m_pFile; }
    /// The bytes of its records so far, and the room its file has taken for them (ahead).
    uint64_t size() const { return m_Written + m_Buffer.size(); }
    uint64_t allocated() const { return m_Allocated; }
    // The commit began: the places of targets may hold new files.
    bool committing() const;
    void beginCommit() { m_Committing = true; }

    // Adds record; a list in a file writes what it holds once the room taken for it is full, and
    // takes the next piece's room then, or at once where written says so. False (logged, errno set)
    // when it cannot be written: the record is not in the list then, and the file ends at its last
    // whole record.
    bool append(const Record& record, bool written = false);

    // From now on its file takes no room ahead: what it took past its records goes back now (logged
    // where it cannot), and records are written as they are, a piece at a time.
    void takeNoRoomAhead();
    bool takesRoomAhead() const { return !m_CannotAllocate; }

    // Writes the records not in the file yet to it, without waiting for a whole piece: what it
    // says then outlives this process. False (logged, errno set) when it cannot; the file ends at
    // its last whole record then, and the records stay in memory, read with the file's.
    bool flush();

    /**
     * Every record in the order written; stops when use says false. False (errno set) when a sealed
     * list (the commit's record, or the list of kept files to remove) cannot be read whole: a read
     * error, or a record that is none. A list never sealed (the staging list) was never synced: a
     * power cut may leave it cut in a record, or ending in zero bytes or in what is no record. It is
     * read up to the first thing that is no whole record, and the rest is passed over (logged once):
     * what it names was only staged, and the sweep removes any staged name.
     */
    bool forEach(const std::function<bool(const Record&)>& use) const;

    // Makes the list durable and turns it into the commit's record, durable too before any target
    // is replaced. False (logged) when it cannot.
    bool seal();

    // Takes the done list's name ahead (an empty file, which a start after a reset removes as the
    // name it is, never a done list), so finish renames over a name that stands and needs no room.
    // False (errno set) when it cannot be made.
    bool takeDoneName();
    void releaseDoneName();

    // Every target holds its new file: the record becomes the list of kept old files to remove,
    // and is that on the disk before the first of them goes (a record found again would put back
    // old files that are gone).
    bool finish();

    // Removes the list's file and, unless the copy is in place, the folder made for it when that
    // holds nothing but empty folders now.
    void remove(bool committed);

    // Lets the list's file be, as it is: for a later try where it cannot be read now.
    void forget();

private:
    // Passes over what of a list never sealed cannot be read, from byte at on, once per list; true.
    bool passOver(uint64_t at, int error) const;

    // The records whole in pending, taken from its start; more says false once use said to stop.
    // False (errno EBADMSG) when pending holds what is no record. legacy: records without their
    // length and checksum, as lists were written before records carried them.
    static bool parse(std::string& pending, const std::function<bool(const Record&)>& use, bool& more,
                      bool legacy);
    // A record of kind with its fields (count of them found), checked; false when it is none.
    static bool decode(char kind, const std::string (&fields)[4], std::size_t count, Record& record);

    // Opens the list's file (and its folder, made where missing); false (logged) when it cannot.
    bool open();
    // Gives back what a try to take the next piece's room took of it (before: the file as it was
    // then), logged where some of it stays.
    void giveBackRoom(const struct stat& before);
    bool rename(const std::string& name);
    bool syncFolder();
    // Logs what could not be done to the list (errno says why); false.
    bool failed(const char* what);

    const orv::common::logging::Logger& m_Logger;
    std::string m_Folder; // ends in "/" unless empty
    std::unique_ptr<orv::common::os::FileDescriptor> m_pFolder;
    std::unique_ptr<orv::common::os::FileDescriptor> m_pFile;
    std::string m_Name;            // of the file in the folder
    std::string m_Buffer;          // records not in the file yet
    uint64_t m_Written = 0;        // the file's bytes this list wrote, whole records all
    uint64_t m_Allocated = 0;      // the room taken for the file so far, from its start
    bool m_Found = false;          // left by a copy cut short: read as it stands
    bool m_CannotAllocate = false; // its file system takes no room ahead
    std::string m_MadeFolder;      // the outermost folder made for the list, removed with it unless committed
    bool m_Committing = false;
    bool m_DoneTaken = false; // the done list's name was taken ahead by this list
    // Synced and renamed to the commit's record (or found so): read strictly from then on.
    bool m_Sealed = false;
    int m_OpenError = 0;
    mutable bool m_PassedOver = false;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
