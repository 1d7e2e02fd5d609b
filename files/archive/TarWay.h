#ifndef KARVEX_FILES_ARCHIVE_TARWAY_H
#define KARVEX_FILES_ARCHIVE_TARWAY_H

#include "platform/common/logging/Logger.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

class StagedFiles;
class TarRoom;

/// What an entry writes; every check before it is the same for the three.
enum class TarWrite
{
    STAGE,   // beside its target, put in place by the commit
    COUNT,   // nothing but a placeholder: its room is counted
    REPLACE, // in its target's place, in the second pass
};

/**
 * The way to an entry's folder below the output directory: each step opened without following a
 * link, never through a file or link the archive staged or counted there, made where missing as
 * write says (a folder the archive brings is staged whole; while counting, a placeholder folder
 * stands for it and takes a block of the room). The last folder stays open for the next entries.
 */
class TarWay
{
public:
    TarWay(const std::string& outputDir, const orv::common::logging::Logger& logger, TarRoom& room);
    ~TarWay();
    TarWay(const TarWay&) = delete;
    TarWay& operator=(const TarWay&) = delete;

    /**
     * The folder of the first count steps of components, from outputDir (a descriptor of the
     * output directory's), kept open; pStaged is the first pass's staging (null in the second), and
     * the first confinement steps are the folders on the way to the one the archive is confined
     * to. std::runtime_error (logged) when it cannot be reached; while staging, -1 with errno
     * ENOSPC or EDQUOT where its file system has no room for a folder on the way (what this walk
     * made goes again), so the entry can be counted instead.
     */
    int open(int outputDir, const std::vector<std::string>& components, std::size_t count, TarWrite write,
             StagedFiles* pStaged, std::size_t confinement);
    void close();

    int fd() const { return m_Fd; }
    const std::vector<std::string>& steps() const { return m_Steps; }
    /// It lies in a folder the archive brings, staged whole.
    bool staged() const { return m_Staged; }
    /// It is, or lies in, a placeholder folder.
    bool placeholder() const { return m_Placeholder; }
    /// Its path, ending in "/".
    const std::string& path() const { return m_Path; }
    /// The same as it stands on the disk now, staged names and all.
    const std::string& diskPath() const { return m_DiskPath; }

    /// base joined with the first count steps, one "/" between each.
    static std::string pathOf(const std::string& base, const std::vector<std::string>& steps,
                              std::size_t count);
    /// The steps joined, for an error.
    static std::string nameOf(const std::vector<std::string>& steps);
    /// Whether the first count steps of components are prefix, all of it.
    static bool beginsWith(const std::vector<std::string>& components, std::size_t count,
                           const std::vector<std::string>& prefix);
    /// Opens the folder name below parent, made (mode set on its own descriptor) when it is not
    /// there; never follows a link. -1 with errno set when it cannot be opened; made tells whether
    /// this made it.
    static int openOrMakeFolder(int parent, const std::string& name, bool& made);

private:
    // A placeholder folder at at in parent (at path, standing on the disk at disk), standing for
    // the folder name; -1 when it cannot.
    int makePlaceholderFolder(int parent, const std::string& at, const std::string& disk,
                              const std::string& path, const std::string& name,
                              const std::vector<std::string>& components, StagedFiles& staged);

    std::string m_OutputDir;
    const orv::common::logging::Logger& m_Logger;
    TarRoom& m_Room;
    int m_Fd = -1;                    // the folder of the last entry, -1 when none
    std::vector<std::string> m_Steps; // its steps below the output directory
    bool m_Staged = false;
    bool m_Placeholder = false;
    std::string m_Path;
    std::string m_DiskPath;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
