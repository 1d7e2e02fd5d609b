#ifndef KARVEX_FILES_STAGEDFILES_H
#define KARVEX_FILES_STAGEDFILES_H

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
 * The new files of a copy, each beside its target under a staged name of its own (same folder,
 * so same file system: the rename onto the target replaces it whole, never half). What is still
 * staged when this ends, by a failure or an abort, is removed together with the folders made for
 * it, so every target keeps what it had. A staged name holds a double quote, which no name of a
 * checksum list can (nameOf), so no listed file, no folder on a listed path and no file a list
 * installed is ever taken for a staged copy or removed as the leftover of one. A release
 * destination and an archive entry can hold one: those of the staged form are refused where
 * the release is read (hasStagedStep, isStagedName).
 */
class StagedFiles
{
public:
    explicit StagedFiles(const orv::common::logging::Logger& logger);
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    /**
     * A new empty file beside target, made exclusively and without following a link, open for
     * reading and writing, readable by nobody else until its mode is set; -1 (logged) when it
     * cannot be made. An empty folder standing at the target's place stays until the copy is
     * put in place (commit); one that holds something fails the copy now, so nothing is
     * staged. With pAbsent, it is told whether nothing stood at the target's place.
     */
    int create(const std::string& target, bool* pAbsent = nullptr);

    /**
     * A new symbolic link to linkTarget beside target, under a staged name as create gives one;
     * commit renames it onto target as it does a file. False (logged) when it cannot be made.
     */
    bool createLink(const std::string& target, const std::string& linkTarget);

    /// The folders on the way to folder, itself included, that are not there yet, outermost
    /// first: a discard removes them (each when empty), a commit keeps them. For a caller that
    /// makes folders for what it stages.
    void noteMissingFolders(std::string folder);

    /// Renames the staged files onto their targets in their order; false (logged) at the first that fails.
    bool commit();

    /// Removes every file still staged and, where they are empty, the folders made for them.
    void discard();

    /// The staged name number of a target named leaf, in the target's folder.
    static std::string nameOf(const std::string& leaf, int number);

    /// Whether name (one step of a path) has the form of a staged name, of any target and number.
    static bool isStagedName(const std::string& name);

    /// Whether a step of path (split at "/") has the form of a staged name.
    static bool hasStagedStep(const std::string& path);

    /**
     * Removes what copies cut short by a reset left beside targets: every file in a target's
     * folder named as a staged copy of that target, of any number (a link as itself; a folder
     * stays). Each folder is read once, however many of the targets lie in it.
     */
    static void removeLeftovers(const std::vector<std::string>& targets,
                                const orv::common::logging::Logger& logger);

    /// Removes every file of a staged name in folder and below it (what the cut copies of a
    /// folder left), never following a link; folders stay.
    static void removeLeftoversBelow(const std::string& folder, const orv::common::logging::Logger& logger);

    /// Removes every file of a staged name directly in the folder open at fd (the caller's; path
    /// for the log), of any target: what cut copies into that folder left.
    static void removeLeftoversIn(int fd, const std::string& path,
                                  const orv::common::logging::Logger& logger);

private:
    struct File
    {
        std::string m_Target;
        std::string m_Name; // in the target's folder
    };

    // The folder of target (a file's path with a folder), opened without following a link (with
    // create, missing folders are made and noted) and kept open for the other files of the same
    // folder; its descriptor stays owned here. leaf is target's name in it.
    int openFolder(const std::string& target, bool create, std::string& leaf);

    const orv::common::logging::Logger& m_Logger;
    std::vector<File> m_Files;
    std::vector<std::string> m_MadeFolders;
    std::map<std::string, std::unique_ptr<orv::common::os::FileDescriptor>> m_Folders;
    // By a target's folder and stem (nameOf without its number): the next number this copy may
    // take. The numbers below it are this copy's own, committed or not.
    std::unordered_map<std::string, int> m_NextNumbers;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
