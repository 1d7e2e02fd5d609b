#ifndef KARVEX_FILES_ARCHIVE_TARGZPROCESSOR_H
#define KARVEX_FILES_ARCHIVE_TARGZPROCESSOR_H

#include "files/FileSystem.h"
#include "files/FileSystemImpl.h"
#include "files/WriteBackStarter.h"
#include "files/archive/TarHeader.h"
#include "files/archive/TarRoom.h"
#include "files/archive/TarStream.h"
#include "files/archive/TarWay.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

class StagedFiles;

/**
 * Unpacks a ustar archive, plain or gzip-compressed, into a directory while it streams in,
 * in pieces of any size. Entry names come from the update medium and are hostile: every entry
 * stays below the output directory, nothing is created or written through a symbolic link,
 * and a link may only point inside the tree. The output directory itself is opened from "/"
 * (a relative one from the working folder) without following a link: one reached through a
 * link is refused before anything is made.
 *
 * All or nothing where there is room: each file and link is unpacked under a staged name beside
 * its target, and a folder the archive brings (one not there yet) is staged whole, with what
 * lies in it written straight into it, unseen (StagedFiles, its list kept in a file of the
 * extraction's root: one name a new folder, not one a file in it); commit puts
 * them all in place once the whole archive passed; a processor that ends without it (a failure,
 * which is an exception, or an abort) removes what it staged and the folders it made, so the
 * directory keeps what it held. A later entry through a file or link the archive staged is
 * refused as it would be with that entry in place. Before the first entry, what an extraction
 * cut short by a reset left below the root is put back or removed.
 *
 * Where a file's file system has no room for it beside its old version (freeSpace tells, asked
 * once per folder while the remembered room lasts, or a write, a staged name or folder, a folder
 * on the way or the list's record finds it full, or the commit finds no room for the names it
 * adds to folders, every target and staged entry as it was then),
 * the first pass writes nothing more: what it staged keeps only its form (each file emptied, its
 * size kept as its time), so the room the count has is what the disk holds whatever was staged
 * before; it goes on through the archive and counts, per file system, the room the second pass
 * needs as each entry's old file is gone, the staged entries first (TarRoom); a broken archive, an
 * entry that cannot fit or a placeholder that finds its file system full fails it with every
 * target as it was, and so do an entry on a file system whose room the count cannot judge (any
 * but ext2/3/4 and tmpfs: one that copies on write tells more than it gives) and a quota met
 * while staging or counting. Both passes walk the archive by the same code (TarStream, TarWay, the header
 * checks): what differs is only what an entry writes (TarWrite), so what staging refuses,
 * counting refuses. Otherwise commit drops what was staged and asks for a second pass over the
 * whole archive, which replaces each target from the first entry on: the entry is staged beside it
 * while the old file stands, the old file goes, and the entry is renamed onto it only once whole,
 * so a failure leaves at most no file there, never a part of one, and a name on the disk stands
 * for the target meanwhile. An old file whose new one cannot fit in what its file system has free
 * then, with what removing it frees, is never removed: the pass stops there, that target keeps it.
 * Each target it replaces is logged (level 3).
 *
 * Memory does not grow with the number of entries: the processor holds the inflate window, one
 * header, at most 511 pending bytes of the next one, two open folders (the output directory and
 * the folder of the last entry) and the staged list's write buffer.
 */
class TarGzProcessor : private TarStream::IEntries
{
public:
    /// bufferSize is the inflate window; std::runtime_error when zlib cannot be set up.
    TarGzProcessor(const std::string& outputDir, uint32_t bufferSize);
    TarGzProcessor(const std::string& outputDir, uint32_t bufferSize,
                   const orv::common::logging::Logger& logger,
                   const FileSystem::FreeSpace& freeSpace = &FileSystem::freeSpace);
    ~TarGzProcessor() override;
    TarGzProcessor(const TarGzProcessor&) = delete;
    TarGzProcessor& operator=(const TarGzProcessor&) = delete;

    /**
     * From now on every entry must lie inside folder, a name below the output directory: any
     * other entry is refused (std::runtime_error) before anything of it is written, and
     * folder entries on the way to it are passed over untouched.
     */
    void confineTo(const std::string& folder);

    /// The next piece of a plain tar stream.
    void processTarData(const uint8_t* data, uint32_t count);
    /// The next piece of a gzip (or zlib) compressed tar stream.
    void processGzData(const uint8_t* data, uint32_t count);
    /// The archive's end was reached: two zero blocks, or the end of the gzip stream between entries.
    bool isFinished() const { return m_Stream.isFinished(); }
    /// The room ran out in the first pass: the rest of it only checks the archive and counts.
    bool isCounting() const { return counting(); }

    /**
     * For the caller once the whole archive passed: puts every staged entry in its place and
     * gives the archive's folders their mode, all of them or none. True when the archive is in
     * place. False when the room ran out: the caller feeds the whole archive again from its
     * first byte and calls commit again, true then. std::runtime_error (logged) when the
     * entries cannot be put in place.
     */
    bool commit();

private:
    bool onHeader(const TarHeader& header) override;
    void onData(const uint8_t* data, uint32_t count) override;
    void onEntryEnd() override;
    void createEntry(const TarHeader& header);
    // Opens the output directory and clears what cut extractions left, once, before the first entry.
    void start();
    void openOutputDir();
    // The folder of the first count components below the output directory (TarWay::open).
    int folderOf(const std::vector<std::string>& components, std::size_t count);
    // Whether the folder of components has room to stage size more bytes; logs when it has not.
    bool keepStaging(const std::vector<std::string>& components, int64_t size);
    // The room ran out at the current entry (why: for the log; error: what the file system answered,
    // 0 where its free room told): from it on, this pass only counts. A quota met refuses the archive.
    void startCounting(const std::string& why, int error);
    // What was staged before the room ran out keeps only its form: each file emptied, its size
    // kept as its time, so its room is free for the count; then it is counted in the order staged,
    // as the second pass, which replaces every entry from the first, takes it.
    void countStaged();
    // Counts the folder name (staged whole for leaf at path, standing as seen) in folder, and all
    // it holds.
    void countStagedFolder(int folder, const std::string& diskPath, const std::string& name,
                           const struct stat& standing, const std::string& leaf, const std::string& path);
    // A write or a staged name met a full file system while staging the current entry: what of it
    // was written goes, and the entry is counted instead.
    void countInstead(int error);
    // The same when making the entry's staged name met it (error); false for any other error.
    bool countedForNoRoom(int error, int folder, const std::vector<std::string>& components,
                          const TarHeader& header);
    bool counting() const;
    // In the first pass once the room ran out: checks the entry as staging would, counts what
    // putting it in place frees and takes, and leaves a placeholder for it.
    void countEntry(int folder, const std::vector<std::string>& components, const TarHeader& header);
    // Puts what the first pass staged in place, each target logged; false where the file system has
    // no room for the names that takes, with every target as it was and what was staged standing.
    bool putStagedInPlace();
    void stageEntry(int folder, const std::vector<std::string>& components, const TarHeader& header);
    // In the first pass, in a folder the archive brings, staged whole: the entry goes to its name.
    void writeInStagedFolder(int folder, const std::string& leaf, const TarHeader& header);
    // In the second pass: the entry replaces its target.
    void replaceEntry(int folder, const std::vector<std::string>& components, const TarHeader& header);
    // In the second pass, before the old file of leaf in folder goes: throws (logged, its staged
    // name removed) where the new one cannot fit in what is free then and what removing it frees.
    // Whether it fits only with what removing it frees, and then the old file counted.
    bool keepsOldFile(int folder, const std::string& leaf, const TarHeader& header,
                      FileSystemImpl::CountedFile& counted);
    // Removes the old file of leaf in folder that the room was counted with (counted), only while it
    // is still that file and nothing else keeps its blocks; throws (logged, as refuseInPlace) where it
    // stays.
    void removeCountedOldFile(int folder, const std::string& leaf,
                              const FileSystemImpl::CountedFile& counted);
    // What removing the old file at path (in folder) frees, on the count's measure of its file
    // system; throws (logged) where that cannot be counted, as counting entry there would.
    uint64_t freedByRemoving(int folder, const std::string& path, const std::string& entry);
    // Stops the second pass at the entry being replaced, its old file kept: throws, its staged name
    // removed.
    [[noreturn]] void refuseInPlace();
    // Closes the file being written and, in the second pass, puts it in place.
    void finishEntry();
    void closeOutput();
    // The stream starts again, for the second pass.
    void restart();

    std::string m_OutputDir;
    std::vector<std::string> m_Confinement; // steps every entry must begin with; empty: none
    orv::common::logging::Logger m_Logger;
    TarStream m_Stream;    // hands its entries here; logs to m_Logger, so declared after it
    TarRoom m_Room;        // logs to m_Logger
    int m_OutFd;           // the regular file being written, -1 when none
    std::string m_OutPath; // its path, for the log
    // A file in a folder the archive brings is made with its mode, which the umask leaves it, instead
    // of having it set after: nobody sees that folder before the commit.
    bool m_ModeAtCreate = false;
    uint64_t m_OutWritten = 0;             // the bytes of the entry written to m_OutFd
    uint64_t m_OutStarted = 0;             // how many of them were started out to the disk
    WriteBackStarter m_WriteBack;          // starts them; m_OutFd is released to it before it closes
    const TarHeader* m_pEntry;             // the header of the entry being written, the stream's
    std::vector<std::string> m_EntrySteps; // its steps below the output directory
    int m_OutputDirFd;                     // opened with the first named entry
    TarWay m_Way;                          // logs to m_Logger, counts in m_Room
    int m_Pass;                            // 1, or 2 once the staged entries are in place
    // The room ran out in the first pass: the second replaces every target from the first entry on.
    bool m_RoomRanOut;
    // The files processes hold, taken when the room ran out and looked at again once a look is
    // more than a second old.
    std::unique_ptr<FileSystemImpl::HeldFiles> m_pHeld;
    std::unique_ptr<StagedFiles> m_pStaged; // logs to m_Logger, so declared after it
    // In the second pass, the file being written; logs to m_Logger.
    std::unique_ptr<StagedFiles> m_pEntryStaged;
    std::string m_Unplaced; // in the second pass, a target whose old file is gone and new one not in place
};

} // namespace orv::velmora::system::swdownload::utils

#endif
