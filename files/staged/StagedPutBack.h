#ifndef KARVEX_FILES_STAGED_STAGEDPUTBACK_H
#define KARVEX_FILES_STAGED_STAGEDPUTBACK_H

#include <functional>
#include <string>

namespace orv::common::logging
{
class Logger;
}

namespace orv::velmora::system::swdownload::utils
{

class StagedList;

/**
 * What a copy's list says to undo or finish, by the phase it is in (StagedNames::decide for each
 * name it lists): a list never sealed removes what it staged; the commit's record puts every old
 * file back over what the commit put at its target, and takes away what it put at a place that was
 * free (decided here: only what is of the kind it staged); a name an earlier sweep kept for such a
 * target stays, and so does, emptied, the name of a copy that replaces removed files (its own or one
 * it took over) where its target has no file. A done list removes the old files the commit kept
 * aside, and those kept names where the target holds its file.
 */
class StagedPutBack
{
public:
    /// A listed folder, opened and kept by the caller; -1 when it cannot be opened.
    using OpenFolder = std::function<int(const std::string& folderPath)>;
    /// Lets go of every folder the caller keeps open (before made folders are removed).
    using CloseFolders = std::function<void()>;

    StagedPutBack(const orv::common::logging::Logger& logger, StagedList& list, OpenFolder openFolder,
                  CloseFolders closeFolders);

    /**
     * Puts back what a commit replaced (once it began, the places of targets that were free may
     * hold a new file), removes what was staged and the folders made for it, gives folders their
     * old modes and removes the list. False (logged) when a sealed list cannot be read whole: it
     * is kept then, with all it names.
     */
    bool rollBack();

    /// Removes the old files a commit kept aside, and the names kept for targets that had no file:
    /// every target holds its new file. False when the list cannot be read whole.
    bool removeKept();

    /// Puts the old file kept at kept back in the place of leaf in folder, over what the commit put
    /// there; false (errno set) when it cannot. Nothing kept (wasKept false) is nothing to do.
    static bool putBack(int folder, const std::string& kept, const std::string& leaf, bool& wasKept);

    /// Logs that list cannot be read whole (errno says why), and is kept with every file it names.
    static void unreadable(const orv::common::logging::Logger& logger, const std::string& list);

private:
    const orv::common::logging::Logger& m_Logger;
    StagedList& m_List;
    OpenFolder m_OpenFolder;
    CloseFolders m_CloseFolders;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
