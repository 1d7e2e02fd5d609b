#ifndef KARVEX_FILES_STAGEDLIST_H
#define KARVEX_FILES_STAGEDLIST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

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
 * whose mode it sets and the placeholders of a copy that counts its room. Each record is its kind
 * and its fields, each ended by a zero byte. Kept in memory, or, for a copy of many targets, in a
 * file of its folder (written in pieces, read back in pieces), which the commit turns into its
 * record: staging (StagedNames::STAGING_LIST), sealed as the commit's record (COMMIT_RECORD), done
 * (DONE_LIST).
 */
class StagedList
{
public:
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
    // The commit began: the places of targets may hold new files.
    bool committing() const;
    void beginCommit() { m_Committing = true; }

    // Adds record; a list in a file writes a piece once it holds enough. False (logged) when it
    // cannot be written.
    bool append(const Record& record);

    // Writes the records not in the file yet to it, without waiting for a whole piece: what it
    // says then outlives this process. False (logged) when it cannot.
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
    // False (errno EBADMSG) when pending holds what is no record.
    static bool parse(std::string& pending, const std::function<bool(const Record&)>& use, bool& more);

    // Opens the list's file (and its folder, made where missing); false (logged) when it cannot.
    bool open();
    bool rename(const std::string& name);
    bool syncFolder();
    // Logs what could not be done to the list (errno says why); false.
    bool failed(const char* what);

    const orv::common::logging::Logger& m_Logger;
    std::string m_Folder; // ends in "/" unless empty
    std::unique_ptr<orv::common::os::FileDescriptor> m_pFolder;
    std::unique_ptr<orv::common::os::FileDescriptor> m_pFile;
    std::string m_Name;       // of the file in the folder
    std::string m_Buffer;     // records not in the file yet
    std::string m_MadeFolder; // the outermost folder made for the list, removed with it unless committed
    bool m_Committing = false;
    // Synced and renamed to the commit's record (or found so): read strictly from then on.
    bool m_Sealed = false;
    int m_OpenError = 0;
    mutable bool m_PassedOver = false;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
