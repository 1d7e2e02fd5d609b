#ifndef KARVEX_FILES_STAGEDFILES_H
#define KARVEX_FILES_STAGEDFILES_H

#include "files/FileSystemImpl.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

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
 * The new files of a copy, each beside its target under a staged name of its own (same folder,
 * so same file system). commit puts them all in place or none: each one changes places with
 * what stood at its target (the old file stays beside it under the staged name) until every
 * target holds its new file, and only then do the old ones go; a place that cannot be taken
 * puts the old ones back. What is still staged when this ends without a commit, by a failure or
 * an abort, is removed together with the folders made for it, so every target keeps what it had.
 *
 * A copy of many targets keeps its list in a file of a folder of its destination (listFolder),
 * so its memory does not grow with the number of targets. Before the first target is replaced
 * that list becomes the commit's record, synced with every staged file; a copy cut short by a
 * reset inside its commit is put back from it by recover, so the destination is all old again,
 * never a mix.
 *
 * A staged name holds a double quote, which no name of a checksum list can (nameOf), so no
 * listed file, no folder on a listed path and no file a list installed is ever taken for a
 * staged copy or removed as the leftover of one. A release destination and an archive entry
 * can hold one: those of the staged form are refused where the release is read (hasStagedStep,
 * isStagedName).
 */
class StagedFiles
{
public:
    /// A copy of one target or a few: its list is kept in memory.
    explicit StagedFiles(const orv::common::logging::Logger& logger);
    /// A copy of many targets, its list kept in a file in listFolder (made when missing).
    StagedFiles(const orv::common::logging::Logger& logger, const std::string& listFolder);
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    /**
     * A new empty file beside target, made exclusively and without following a link, open for
     * reading and writing, readable by nobody else until its mode is set; -1 (logged) when it
     * cannot be made. An empty folder standing at the target's place stays until the copy is
     * put in place (commit); one that holds something fails the copy now, so nothing is
     * staged. With pAbsent, it is told whether nothing stood at the target's place. A target
     * staged twice in one copy keeps its later file.
     */
    int create(const std::string& target, bool* pAbsent = nullptr);

    /// The same in folder, a descriptor the caller opened (and keeps) of folderPath (which ends
    /// in "/", or is empty for the working folder); leaf is the target's name in it.
    int createAt(int folder, const std::string& folderPath, const std::string& leaf);

    /**
     * A new symbolic link to linkTarget beside target, under a staged name as create gives one;
     * commit puts it in place as it does a file. False (logged) when it cannot be made.
     */
    bool createLink(const std::string& target, const std::string& linkTarget);

    /// The same in folder, as createAt.
    bool createLinkAt(int folder, const std::string& folderPath, const std::string& leaf,
                      const std::string& linkTarget);

    /**
     * A new folder beside the target leaf in folder (a descriptor the caller opened, of
     * folderPath), where nothing stands, under a staged name of the folders' own numbers: the
     * caller fills it as it likes, unseen, and commit puts it in place whole as it does a file
     * (a failure takes it away with all it holds). The folder opened, the caller's; -1 (logged)
     * when it cannot be made.
     */
    int createFolderAt(int folder, const std::string& folderPath, const std::string& leaf);

    /// The folder createFolderAt made for leaf in folder, opened; -1 when there is none.
    static int openStagedFolderAt(int folder, const std::string& leaf);

    /// What this copy staged for leaf in folder (a descriptor of the caller's).
    enum class Staged
    {
        NOTHING,
        FILE,
        LINK
    };
    static Staged stagedAt(int folder, const std::string& leaf);

    /// One folder the caller has just made for what it stages: a discard removes it (when it holds
    /// nothing but empty folders), a commit keeps it.
    void noteMadeFolder(const std::string& folder);

    /// Gives folder (open at fd, the caller's) mode once every target is in place; a commit that
    /// fails or is put back leaves it the mode it has now.
    void setModeOnCommit(int fd, const std::string& folder, mode_t mode);

    /**
     * Puts every staged file in its place, all of them or none: before the first one each
     * target's place is made sure of (a mount point, or a folder that holds something, cannot
     * give way); a place that still cannot be taken puts back what was replaced. False (logged)
     * when the targets keep what they had.
     */
    bool commit();

    /// Removes every file still staged and, where they are empty, the folders made for them.
    void discard();

    /// What putting every staged file in place would free: what removing each target's old file
    /// frees (FileSystemImpl::bytesFreedByRemoving, with the processes' files as held tells),
    /// counted once per target.
    uint64_t bytesFreedByCommit(const FileSystemImpl::HeldFiles& held);

    /**
     * What a copy with its list in listFolder left when a reset cut it short: inside its commit,
     * every target gets back what it had and the folders made for it go; before it, what it
     * staged goes; after it, the old files it replaced go. Nothing when it left nothing.
     */
    static void recover(const std::string& listFolder, const orv::common::logging::Logger& logger);

    /// The staged name number of a target named leaf, in the target's folder.
    static std::string nameOf(const std::string& leaf, uint64_t number);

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

private:
    class List;

    // Notes the folders on the way to folder, itself included, that are not there yet, as
    // noteMadeFolder does, before create makes them.
    void noteMissingFolders(std::string folder);

    // The folder of target (a file's path with a folder), opened without following a link (with
    // create, missing folders are made and noted) and kept open for the other files of the same
    // folder; its descriptor stays owned here. leaf is target's name in it, folderPath its path.
    int openFolder(const std::string& target, bool create, std::string& folderPath, std::string& leaf);
    // The folder at folderPath (made where missing, with create), kept open as openFolder keeps it.
    int openListedFolder(const std::string& folderPath, bool create = false);
    // Stages beside leaf in folder what create or createLink makes, once what stands at leaf was
    // looked at (a folder that holds something refuses the copy).
    int stage(int folder, const std::string& folderPath, const std::string& leaf,
              const std::string* pLinkTarget, struct stat* pOld);
    // Puts back what a commit replaced and removes what was staged and made, from the list.
    void rollBack();
    // Removes the old files a commit replaced, now beside their targets under staged names: of
    // the targets that held something when their files were staged, or, with all, of every one.
    void removeReplaced(bool all);
    void removeList(bool committed);

    const orv::common::logging::Logger& m_Logger;
    std::unique_ptr<List> m_pList;
    std::map<std::string, std::unique_ptr<orv::common::os::FileDescriptor>> m_Folders;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
