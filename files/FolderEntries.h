#ifndef KARVEX_FILES_FOLDERENTRIES_H
#define KARVEX_FILES_FOLDERENTRIES_H

#include "files/staged/StagedNames.h"

#include <fcntl.h>
#include <functional>
#include <string>

struct stat;

namespace orv::velmora::system::swdownload::utils
{

/**
 * The names of a folder opened by the caller, as staging and its sweeps look at them, make and
 * remove them: never following a link, each name relative to the folder's descriptor.
 */
class FolderEntries
{
public:
    FolderEntries() = delete;

    static constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    /// Whether something stands at name in folder (a link as itself); its status in pStatus.
    static bool isThere(int folder, const std::string& name, struct stat* pStatus = nullptr);

    /// Whether the folder name below parent is empty; false with errno set (ENOTEMPTY when it
    /// holds something) otherwise.
    static bool isEmptyFolder(int parent, const std::string& name);

    /// Why what stands at leaf in folder cannot give way to a file put onto it: EBUSY for a mount
    /// point, ENOTEMPTY (or why it cannot be read) for a folder that holds something; 0 when it can.
    static int whyPlaceIsHeld(int folder, const std::string& leaf);

    /// Removes name below parent, with all it holds (a link as itself); whether it is gone.
    static bool removeAll(int parent, const std::string& name);
    /// Removes the folder name below parent where it holds nothing but folders; whether it is gone.
    static bool removeEmptyFolders(int parent, const std::string& name);
    /// The same where it holds staged names too, which go with it: a folder a copy made holds
    /// nothing of a staged name but what that copy, or one cut short, staged there.
    static bool removeMadeFolder(int parent, const std::string& name);

    /// The regular file of one name at name in folder, opened for reading and writing and emptied;
    /// -1 (errno EEXIST) where something else stands there, or it cannot be.
    static int openEmptied(int folder, const std::string& name);

    /// The first of leaf's staged names of kind in folder where nothing stands, passing over what
    /// stands at the others; empty when MAX_HELD_NAMES of them are held.
    static std::string freeStagedName(int folder, StagedNames::Kind kind, const std::string& leaf);
    /// The first of leaf's staged names of kind in folder that holds something other than a folder
    /// (its status in pStatus), passing over folders as a copy that stages there does; empty where
    /// none does before one that is free.
    static std::string stagedFileName(int folder, StagedNames::Kind kind, const std::string& leaf,
                                      struct stat* pStatus = nullptr);

    /// The name of kind's range, of name's stem and near its number, that is a second name of the
    /// same file (seen is name's status); empty where none is. A copy whose old file may go for room
    /// takes its whole name so, as a second name of its staged file, until the copy is whole.
    static std::string secondNameIn(int folder, const std::string& name, const struct stat& seen,
                                    StagedNames::Kind kind);

    /// A file system that keeps no second name for a file (or a file with too many of them).
    static bool keepsNoSecondName(int error);

    /**
     * A new regular file (mode 0600) at name in folder, made exclusively and without following a
     * link, that tells the target leaf (noteTarget) from the moment its name stands: made unnamed,
     * told, and only then named, so no cut leaves the name without what ties it to its target.
     * Where the name tells leaf itself, or the file system makes no unnamed file, it is named as it
     * is made (and told after); where the file system keeps no attributes, it stands untold. The
     * file opened for reading and writing; -1 (errno set, EEXIST where something stands at name)
     * when it cannot be, and nothing of it stays.
     */
    static int createTelling(int folder, const std::string& name, const std::string& leaf);

    /**
     * Puts a new empty file (or, with pLinkTarget, a link to it) over what stands at name in folder,
     * a staged name that must stand at every moment: made first at the name of the same place in
     * the new-file range (a leftover that any sweep removes), a file telling the target leaf as
     * createTelling makes it, then renamed over name. The file opened for reading and writing (0
     * for a link); -1 (errno set) when it cannot be.
     */
    static int replaceStanding(int folder, const std::string& name, const std::string& leaf,
                               const std::string* pLinkTarget = nullptr);

    /**
     * Keeps the staged name name in folder as the marker of the target leaf (empty where the name
     * cannot tell it), which has no file: emptied, so it takes no room, or where it is no regular
     * file of one name (a link a link entry was staged as), an empty file put over it by a rename
     * (replaceStanding), so the name stands at every moment. Where neither can be, it stays as it
     * is: it still stands for the target.
     */
    static void keepAsMarker(int folder, const std::string& name, const std::string& leaf);

    /// Tells on the staged file open at fd which target it stands for, where the staged name cannot
    /// (a name longer than StagedNames::MAX_STEM); false (errno set) when it cannot be told.
    static bool noteTarget(int fd, const std::string& leaf);
    /// Takes what noteTarget told off the file at leaf in folder, once it is in place; false (errno
    /// set) when it cannot. Only a regular file is opened for it, its kind looked at first.
    static bool forgetTarget(int folder, const std::string& leaf);
    /// The target the staged file name in folder stands for, as noteTarget told it and where it is
    /// one of name's targets (StagedNames::isNameOf); empty otherwise.
    static std::string notedTarget(int folder, const std::string& name);

    /// Opens the folder at path (a folder's path, "" for the working folder) without following a
    /// link, made where missing with create.
    static int openFolderAt(const std::string& path, bool create);

    /// Calls visit for every entry below the folder name in parent, a folder before what it holds,
    /// never following a link, as deep as a removal goes: the folder it lies in (open), its path
    /// below name ("" or ending in "/"), its name and status.
    using Visit = std::function<void(int folder, const std::string& below, const std::string& name,
                                     const struct stat& seen)>;
    static void visitBelow(int parent, const std::string& name, const Visit& visit);

    /// path with a last "/", unless empty.
    static std::string asFolder(std::string path);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
