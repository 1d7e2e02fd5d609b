#ifndef KARVEX_FILES_ARCHIVE_TARGZPROCESSOR_H
#define KARVEX_FILES_ARCHIVE_TARGZPROCESSOR_H

#include "files/FileSystem.h"
#include "files/archive/TarHeader.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct z_stream_s;

namespace orv::velmora::system::swdownload::utils
{

class StagedFiles;

/**
 * Unpacks a ustar archive, plain or gzip-compressed, into a directory while it streams in,
 * in pieces of any size. Entry names come from the update medium and are hostile: every entry
 * stays below the output directory, nothing is created or written through a symbolic link,
 * and a link may only point inside the tree. All or nothing: each file and link is unpacked
 * under a staged name beside its target (StagedFiles), and commit puts them all in place once
 * the whole archive passed; a processor that ends without it (a failure, which is an
 * exception, or an abort) removes what it staged and the folders it made, so the directory
 * keeps what it held. What extractions cut short by a reset left in a folder goes before the
 * first entry is staged there. Where a file's file system has no room for it beside the old
 * one (freeSpace tells), what was staged is put in place and the rest is unpacked straight
 * onto the targets (logged at level 4).
 */
class TarGzProcessor
{
public:
    /// bufferSize is the inflate window; std::runtime_error when zlib cannot be set up.
    TarGzProcessor(const std::string& outputDir, uint32_t bufferSize);
    TarGzProcessor(const std::string& outputDir, uint32_t bufferSize,
                   const orv::common::logging::Logger& logger,
                   const FileSystem::FreeSpace& freeSpace = &FileSystem::freeSpace);
    virtual ~TarGzProcessor();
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
    bool isFinished() const { return m_Finished; }

    /**
     * Puts every staged entry in its place and gives the archive's folders their mode; for the
     * caller once the whole archive passed. std::runtime_error (logged) when an entry cannot be
     * put in place.
     */
    void commit();

private:
    void walk(const uint8_t* data, uint32_t count);
    void handleBlock(const uint8_t* block);
    void createEntry(const TarHeader& header);
    void createFile(int parentFd, const std::string& leaf, const std::string& path);
    void createLink(int parentFd, const std::string& leaf, const TarHeader& header);
    // Stages the file or link of header.
    void stageEntry(const std::vector<std::string>& components, const TarHeader& header,
                    const std::string& path);
    // The path of the first count components, to open by name.
    std::string targetOf(const std::vector<std::string>& components, std::size_t count) const;
    // Whether the staged entries' folder (at folder) has room for size more bytes; without, what
    // was staged is put in place and the rest unpacked in place.
    bool keepStaging(const std::string& folder, int64_t size, const std::string& path);
    void dataStep(const uint8_t*& data, uint32_t& count);
    void closeOutput();
    void openOutputDir();
    // The directory of the first count components below the output directory, created as
    // needed; never through a symbolic link.
    int openDirectory(const std::vector<std::string>& components, std::size_t count, const std::string& path);
    void finishGzStream();

    std::string m_OutputDir;
    std::vector<std::string> m_Confinement; // steps every entry must begin with; empty: none
    orv::common::logging::Logger m_Logger;
    TarHeaderPtr m_pHeader;
    std::vector<uint8_t> m_InflateOut;
    std::vector<uint8_t> m_Pending; // start of a header block that arrived incomplete
    uint32_t m_Skip;                // bytes of the entry still to consume, data and padding
    uint64_t m_Position;            // bytes of the tar stream consumed
    uint32_t m_Remaining;           // data bytes of the entry still to write
    uint32_t m_ZeroBlocks;
    std::unique_ptr<z_stream_s> m_pZStream;
    bool m_ZStreamOpen;
    int m_OutFd;           // the regular file being written, -1 when none
    std::string m_OutPath; // its path, for the log
    int m_OutputDirFd;     // opened with the first named entry
    bool m_Finished;
    FileSystem::FreeSpace m_FreeSpace;
    std::unique_ptr<StagedFiles> m_pStaged; // logs to m_Logger, so declared after it
    bool m_InPlace;                         // no room to stage: entries replace their targets as they come
    // Entries staged and not yet in place, by their steps below the output directory joined
    // with "/": true for a link. A later entry on the way through one is refused as the entry
    // in place would refuse it.
    std::unordered_map<std::string, bool> m_StagedEntries;
    std::vector<std::vector<std::string>> m_FolderEntries; // folders whose mode commit sets
    std::unordered_set<std::string> m_CleanedFolders;      // whose leftovers went (steps joined)
};

} // namespace orv::velmora::system::swdownload::utils

#endif
