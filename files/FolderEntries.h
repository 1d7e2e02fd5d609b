#ifndef KARVEX_FILES_FOLDERENTRIES_H
#define KARVEX_FILES_FOLDERENTRIES_H

#include <fcntl.h>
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

    /// Opens the folder at path (a folder's path, "" for the working folder) without following a
    /// link, made where missing with create.
    static int openFolderAt(const std::string& path, bool create);

    /// path with a last "/", unless empty.
    static std::string asFolder(std::string path);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
