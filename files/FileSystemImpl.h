#ifndef KARVEX_FILES_FILESYSTEMIMPL_H
#define KARVEX_FILES_FILESYSTEMIMPL_H

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

namespace orv::velmora::system::swdownload::progress
{
class IDownloadStatusTracker;
}

namespace orv::velmora::system::swdownload::checksum
{
class CheckSumData;
}

namespace orv::velmora::system::swdownload::utils
{

/// The file-system steps behind FileSystem; stateless.
class FileSystemImpl
{
public:
    FileSystemImpl() = delete;

    /// The name of every file-system operation's logger.
    static const char* const LOGGER_NAME;

    /// Turns every run of "/" into one "/", in place.
    static void collapseSlashes(std::string& path);

    /**
     * Checks every file listed in listDir's "hashes.txt" (protected by record) at the same
     * place below checkDir: its bytes, and its end exactly at its record's size, found through
     * the descriptor that read them. std::runtime_error at the first file that does not match.
     */
    static void checkHashDir(const std::string& checkDir, const std::string& listDir,
                             const checksum::CheckSumData& record, progress::IDownloadStatusTracker& tracker);

    /**
     * Opens dst afresh for writing and reading back: its folders are made, whatever stood at its
     * place is removed (removeDestination). The copy goes on when the removal fails; a file that
     * is not there is the normal case. -1 (logged) when dst cannot be opened.
     */
    static int createDestination(const std::string& dst);

    /**
     * Removes what stands at dst's place (a file, a link as a link, an empty folder), its folders
     * made first. False (logged) when something stays there; a file that is not there is the
     * normal case (logged at level 1).
     */
    static bool removeDestination(const std::string& dst);

    /**
     * The files that processes hold open or mapped (a program running from a file maps it), as
     * /proc lists every process's descriptors and mappings, this process's included, and those of
     * its other threads where they are not the main thread's (a thread with a descriptor table of
     * its own; every thread's where the main thread's lists are empty: it ended while they run on).
     * A question is answered from the last look through all of /proc while that look is at most
     * LOOK_AGE_MS old on the clock, else from a new one: a removal is decided on a look no older,
     * and a copy of many files looks no more often. A process whose files the kernel hides from
     * the service is passed over; where /proc cannot tell, every file counts as held. A look keeps
     * the device and inode of each file held (of a descriptor, only a regular file's), no more
     * than the machine's open files and mappings. No file is opened for it, so no process notices
     * the look. Questions may come from several threads.
     */
    class HeldFiles
    {
    public:
        /// A file by its device and inode.
        using File = std::pair<uint64_t, uint64_t>;
        struct FileHash
        {
            std::size_t operator()(const File& file) const;
        };
        using Files = std::unordered_set<File, FileHash>;

        /// The age at which a look no longer answers: a process may open a file any time after it.
        static constexpr uint64_t LOOK_AGE_MS = 1000;

        /// When the first look through /proc is taken.
        enum class When
        {
            NOW,
            FIRST_QUESTION, // none for a copy that never asks
        };

        /// Looks through /proc now; what it passed over is logged at the first question.
        HeldFiles();
        explicit HeldFiles(When when);
        HeldFiles(const HeldFiles&) = delete;
        HeldFiles& operator=(const HeldFiles&) = delete;

        /**
         * Whether a process held the file of device and inode at the look that answers, or /proc
         * could not tell. A question logs, naming path, the processes passed over (level 3) and why
         * /proc could not tell (level 4) where that differs from what the log said last.
         */
        bool holds(uint64_t device, uint64_t inode, const std::string& path) const;

    private:
        // Looks through /proc where the last look is missing or too old; m_Lock held.
        void lookIfOld() const;

        // Guards every member below: a question waits for a look another thread takes.
        mutable std::mutex m_Lock;
        mutable bool m_Looked = false;
        mutable uint64_t m_LookedAt = 0; // the clock's monotonic milliseconds at the last look
        mutable Files m_Files;
        mutable bool m_Known = true;       // /proc could tell
        mutable std::string m_Failure;     // why it could not
        mutable std::string m_Hidden;      // the ids of the processes passed over
        mutable std::string m_ToldHidden;  // the processes passed over, as the log said last
        mutable std::string m_ToldFailure; // why /proc could not tell, as the log said last
    };

    /**
     * The bytes removing what stands at dst's place would free now: a regular file's allocated
     * blocks (a sparse file's written ones); nothing for a file with another name (a hard link)
     * or one that a process holds open or mapped, as held tells; nothing for anything else. A
     * link on the way is never followed. held is asked only about a file whose removal frees
     * something otherwise, so a held taken at its first question looks through /proc only then.
     */
    static uint64_t bytesFreedByRemoving(const std::string& dst, const HeldFiles& held);

    /// Writes all count bytes; false when a write fails (errno says why).
    static bool writeAll(int fd, const uint8_t* pData, uint64_t count);

    /// done of total in percent.
    static double percent(uint64_t done, uint64_t total)
    {
        return static_cast<double>(done) / static_cast<double>(total) * 100.0;
    }

    /// Redirects destinations that cannot be written during an update into their staging folders.
    static void mapPath(std::string& path);
    /// The same with the staging folders behind prefix instead of the internal path prefix.
    static void mapPath(std::string& path, const std::string& prefix);

    /**
     * The bytes of the first section named section; empty when there is none or when its
     * place in the file is out of bounds. std::runtime_error when the file cannot be opened
     * or the ELF library cannot start on it. 32- and 64-bit files.
     */
    static std::string readSectionFromELFFile(const std::string& file, const char* section);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
