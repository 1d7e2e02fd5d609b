#ifndef KARVEX_FILES_STAGED_STAGEDFILES_H
#define KARVEX_FILES_STAGED_STAGEDFILES_H

#include "files/FileSystemImpl.h"
#include "files/staged/StagedList.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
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

class StagedPutBack;

/**
 * The new files of a copy, each beside its target under a staged name of its own (same folder,
 * so same file system). commit puts them all in place or none: once every staged file's data is
 * on the disk, every name the commit adds to a folder is taken before any target changes (each
 * old file's kept name, a hard link; each free place, a second name of its staged file; the done
 * list's name), so a file system without room for them leaves every target and staged file as it
 * was (ranOutOfRoom); then each new file is renamed over its target, over names that stand; only
 * once every target holds its new file do the kept ones go. A place that cannot be taken puts the
 * kept ones back.
 * What is still staged when this ends without a commit, by a failure or an abort, is removed
 * together with the folders made for it, so every target keeps what it had.
 *
 * The state of a commit lives in the names on the disk: a kept old file means "put it back"
 * until the commit's record says done, so a start after a reset learns what a cut commit did
 * from what stands in the folder, never from a number the kernel handed out before it. A copy
 * of many targets keeps its list in a file of a folder of its destination (listFolder), so its
 * memory does not grow with the number of targets; before the first target is replaced that
 * list becomes the commit's record, and recover puts back from it what a reset cut short.
 *
 * A staged name holds a double quote, which no name of a checksum list can (nameOf), so no
 * listed file, no folder on a listed path and no file a list installed is ever taken for a
 * staged copy or removed as the leftover of one. A release destination and an archive entry
 * can hold one: those of the staged form are refused where the release is read (hasStagedStep,
 * isStagedName).
 *
 * The names and what each means after a reset are StagedNames', the list StagedList's, the
 * put-back of a cut commit StagedPutBack's and the sweep of leftovers StagedLeftovers'.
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
     * For a copy whose targets' old files are removed for room. The caller creates each staged
     * file (create, createAt, createLinkAt) while the target's old file still stands, and removes
     * the old file only after: where something stands at the target, the staged file takes a name
     * of its own range (REPLACING in StagedNames), on the disk before create returns (one sync of
     * the folder), which stands for the target while it has no file; a target with nothing there
     * is staged as any new file, so no such name ever stands for a target that never had a file.
     * What an earlier sweep kept at that name for the target is taken over (a link renamed over
     * it); a failure or put-back before the copy is in place keeps that name, emptied, where the
     * target has no file. A whole name must be free for it, or create fails before the old file
     * goes. The commit needs no old file at the target: once the staged file's data is on the disk
     * it is renamed to its whole name (passing over what holds one), the folder synced, and only
     * then renamed onto its place, so a reset between the two leaves it for the next sweep to put
     * in place, never to remove. A staged file of a target whose name is too long for its staged
     * name tells the name (FolderEntries::noteTarget), so that sweep can put it in place too.
     */
    void replacesRemovedFiles() { m_OldFilesGone = true; }

    /// Whether a staged file of this copy holds its whole name ahead, as a second name.
    bool holdsWholeNames() const { return !m_WholeNames.empty(); }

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
     * A new symbolic link to linkTarget beside the target leaf in folder (as createAt), under a
     * staged name as create gives one; commit puts it in place as it does a file. False (logged)
     * when it cannot be made.
     */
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
    /// Its name.
    static std::string stagedFolderName(const std::string& leaf);

    /// Why what stands at leaf in folder cannot give way to a file put onto it: EBUSY for a mount
    /// point, ENOTEMPTY (or why it cannot be read) for a folder that holds something; 0 when it can.
    static int whyPlaceIsHeld(int folder, const std::string& leaf);

    /// What this copy staged for leaf in folder (a descriptor of the caller's).
    enum class Staged
    {
        NOTHING,
        FILE,
        LINK
    };
    static Staged stagedAt(int folder, const std::string& leaf, uint64_t* pSize = nullptr);

    /**
     * The name that stands for leaf, in folder, while a copy only counts what it would write:
     * a placeholder (an empty folder, a link, or a file of the entry's size and no data) that
     * later entries find in their way as they would find the entry itself. Noted with
     * notePlaceholder, taken away by removePlaceholders and by every sweep of leftovers.
     */
    static std::string placeholderName(const std::string& leaf);
    /// False (logged) when it cannot be noted: the caller makes nothing there then.
    bool notePlaceholder(const std::string& folderPath, const std::string& name);
    void removePlaceholders();

    /// What was staged for each target, in the order staged: its folder (open, kept here), the
    /// target's name and its staged name there. Stops when use says false.
    void forEachStaged(const std::function<bool(int folder, const std::string& folderPath,
                                                const std::string& leaf, const std::string& name)>& use);

    /// Gives up what was staged and the placeholders, with all they hold, and the list: nothing of
    /// it is put in place. The folders made for it stay, as the caller goes on in them.
    void dropStaged();

    /// One folder the caller is about to make for what it stages, written to the list's file before
    /// it is made: a discard removes it (when it holds nothing but empty folders and staged names), a
    /// commit keeps it. False (logged, errno set) when it cannot be listed: the caller makes nothing.
    bool noteMadeFolder(const std::string& folder);

    /// Gives folder (open at fd, the caller's) mode once every target is in place; a commit that
    /// fails or is put back leaves it the mode it has now. False (logged, errno set) when it cannot
    /// be listed: the folder keeps its mode then.
    bool setModeOnCommit(int fd, const std::string& folder, mode_t mode);

    /**
     * Puts every staged file in its place, all of them or none: every staged file's data goes to
     * the disk first, then before the first one each target's place is made sure of (a mount
     * point, or a folder that holds something, cannot give way) and every name the commit adds to
     * a folder is taken (no room for one: false, ranOutOfRoom, nothing changed); a place that still
     * cannot be taken puts back what was replaced. placed, when given, is told the path of each target
     * once it holds its new file. A name an earlier sweep kept for a target with no file goes only
     * once the record says done, so a put-back before then leaves it standing for the target.
     * False (logged) when the targets keep what they had.
     */
    bool commit(const std::function<void(const std::string&)>& placed = {});

    /**
     * The last commit found no room (ENOSPC or EDQUOT) for a name it adds to a folder or for its
     * record, before any target changed: every target keeps what it had, and what was staged stands
     * as it was, for a caller that takes its way without room from here. A file system fills up
     * as the commit adds names (each old file's kept name, a new target's, the record's), which a
     * room judged by the bytes of the files never saw.
     */
    bool ranOutOfRoom() const { return m_NoRoom; }

    /// The last commit could not put a whole copy, whose old file went for room, in its place, and
    /// kept it whole under its whole name for the next sweep to put there (logged): its target is
    /// not left with no file.
    bool keptWhole() const { return m_KeptWhole; }

    /// Removes every file still staged and, where they are empty, the folders made for them.
    void discard();

    /// The list of a copy of many targets: the bytes of its records and the room its file took
    /// ahead for them, on the file system of its folder (m_Listed false for a list in memory).
    struct ListRoom
    {
        bool m_Listed = false;
        dev_t m_Device = 0;
        uint64_t m_Size = 0;
        uint64_t m_Allocated = 0;
        bool m_Ahead = true; // it takes its room ahead, a piece at a time; else as its records need it
    };
    ListRoom listRoom() const;

    /// The list gives back the room it took ahead of its records and takes none from now on: where
    /// the room ran out, what is left is room the count has.
    void takeNoRoomAhead();

    /// Removes the file staged last for leaf in folder (a descriptor of the caller's), so the
    /// commit leaves that target as it is; false when there is none or it cannot be removed.
    static bool unstageAt(int folder, const std::string& leaf);

    /**
     * What a copy with its list in listFolder left when a reset cut it short: inside its commit,
     * every target gets back what it had and the folders made for it go; before it, what it
     * staged goes; after it, the old files it kept go. The empty name a commit took for its done
     * list goes as that, also found alone. Nothing when it left nothing. A list never
     * sealed is read as far as it can be (the rest passed over, logged): what it staged goes by its
     * staged names. False (logged) when a sealed list cannot be read whole: it is kept, with all it
     * names, for a later try.
     */
    static bool recover(const std::string& listFolder, const orv::common::logging::Logger& logger);

    /// The staged name number of a target named leaf, in the target's folder.
    static std::string nameOf(const std::string& leaf, uint64_t number);

    /// Whether name (one step of a path) has the form of a staged name, of any target and number.
    static bool isStagedName(const std::string& name);

    /// Whether a step of path (split at "/") has the form of a staged name.
    static bool hasStagedStep(const std::string& path);

    /// When a sweep of leftovers runs: before a copy (a name that stands for a target with no
    /// file is emptied and kept, level 4), or at the give-up of its module (such a target is
    /// named at level 5, and the name goes).
    enum class Sweep
    {
        BEFORE_COPY,
        GIVE_UP
    };

    /**
     * Removes what copies cut short by a reset left beside targets: every file in a target's
     * folder named as a staged copy of that target, of any number (a link as itself), and a folder
     * of the folder and placeholder ranges with all it holds; another folder stays. An old file
     * kept aside goes back to a place found empty, and so does a whole new copy whose old file was
     * removed for room. A new file whose old file went for room (a link too) stands for a target
     * with no file as sweep says. Each folder is read once, however many of the targets lie in it.
     */
    static void removeLeftovers(const std::vector<std::string>& targets,
                                const orv::common::logging::Logger& logger, Sweep sweep = Sweep::BEFORE_COPY);

    /// The same for every name of a staged form in folder and below it (what the cut copies of a
    /// folder left), never following a link. A list of a cut copy met on the way is recovered
    /// first; false (logged) when a sealed one cannot be read, and nothing below it is removed.
    static bool removeLeftoversBelow(const std::string& folder, const orv::common::logging::Logger& logger,
                                     Sweep sweep = Sweep::BEFORE_COPY);

private:
    // The folder of target (a file's path with a folder), opened without following a link (with
    // create, missing folders are made and noted) and kept open for the other files of the same
    // folder; its descriptor stays owned here. leaf is target's name in it, folderPath its path.
    int openFolder(const std::string& target, bool create, std::string& folderPath, std::string& leaf);
    // The folder at folderPath (made where missing, with create), kept open as openFolder keeps it.
    int openListedFolder(const std::string& folderPath, bool create = false);
    // Stages beside leaf in folder what create or createLink makes, once what stands at leaf was
    // looked at (a folder that holds something refuses the copy).
    int stage(int folder, const std::string& folderPath, const std::string& leaf,
              const std::string* pLinkTarget, bool* pAbsent);
    // Removes name (a placeholder, with all it holds) from the listed folder at folderPath.
    void removeListed(const std::string& folderPath, const std::string& name);
    // Notes the file system of folder, whose data the commit puts on the disk first.
    void noteFileSystem(int folder);
    // Puts every staged file's data on the disk; false (logged) when it cannot.
    bool syncStaged();
    // Puts back what a commit replaced and removes what was staged and made (StagedPutBack).
    bool rollBack();
    // Removes the old files a commit kept aside (StagedPutBack).
    bool removeKept();
    // What the commit took for a record ahead of putting it in place (as it stands in folder, for
    // takenFor).
    enum class Taken : uint8_t
    {
        GONE,        // its staged name is gone: a later entry of the target took its place
        NOTHING,     // nothing: it is put in place by renames that add its names
        SECOND_NAME, // its old file has its kept name too
        FOLDER_KEPT, // the empty folder at its place has an empty folder at its kept name
        PLACE,       // its place is a second name of its staged file
        FOLDER_PLACE // an empty folder holds the place of the folder it brings
    };
    Taken takenFor(int folder, const StagedList::Record& record);
    // Takes every name the commit adds to a folder before any target changes; false when one cannot
    // be taken (m_NoRoom where there is no room for it), what was taken given back.
    bool takeNames();
    // Gives back, by removals only, the names takeNames made, one mark for each record it took in
    // the order taken.
    void releaseNames(const std::vector<Taken>& made);
    // Puts record's staged file in its place; false (logged) when its place cannot be taken.
    bool place(const StagedList::Record& record, const std::function<void(const std::string&)>& placed);
    // A copy whose old file went for room: through its whole name, on the disk, onto its place.
    bool placeWhole(int folder, const StagedList::Record& record);
    // Takes the attribute that told a long target's name off the file now in its place.
    void forgetTarget(int folder, const StagedList::Record& record);
    // Logs that record's place cannot be taken for error; false, errno kept.
    bool refuse(const StagedList::Record& record, int error);
    // The put-back of list, through the folders kept open here.
    StagedPutBack putBackFrom(StagedList& list);
    // Removes the whole name taken ahead for the staged file name in folder (at folderPath), while it
    // is a second name of it; once the staged name went, the whole name holds the copy and stays.
    void giveBackWholeName(int folder, const std::string& folderPath, const std::string& name);

    const orv::common::logging::Logger& m_Logger;
    std::unique_ptr<StagedList> m_pList;
    std::map<std::string, std::unique_ptr<orv::common::os::FileDescriptor>> m_Folders;
    // A folder of each file system something was staged in, for its sync before the commit.
    std::map<dev_t, std::unique_ptr<orv::common::os::FileDescriptor>> m_FileSystems;
    bool m_OldFilesGone = false;
    // The whole names taken ahead as second names of staged files whose old files may go for room:
    // by the staged file's folder path and name. What this copy made, so a give-back removes only it.
    std::map<std::pair<std::string, std::string>, std::string> m_WholeNames;
    bool m_NoRoom = false;    // the last commit found no room before any target changed
    bool m_KeptWhole = false; // the last commit kept a whole copy beside its place
};

} // namespace orv::velmora::system::swdownload::utils

#endif
