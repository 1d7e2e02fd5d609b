#ifndef KARVEX_FILES_STAGED_STAGEDNAMES_H
#define KARVEX_FILES_STAGED_STAGEDNAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The names a copy stages under, and what each means after a reset. A staged name of a target
 * named NAME is `."NAME".staged-N` in the target's folder: the first MAX_STEM bytes of NAME, and a
 * number whose range (each RANGE wide, from NAME's first number) tells what the name holds. The
 * lists of a copy are no target's names (no target is named ""). What a sweep, a put-back or the
 * removal of kept files does with a name it meets or is given is decided here, by its kind and
 * the phase its copy's record was found in (decide). A copy decides only on names of its own as it
 * makes or places them: StagedFiles::stage (an earlier entry's file is taken over, a marker too,
 * folders are passed over), StagedFiles::commit (what stands at a kept name is a leftover, what
 * holds a whole name is passed over), StagedPutBack::rollBack (what the commit put at a place that
 * was free goes, where it is of the kind it staged) and FolderEntries::removeMadeFolder (a staged
 * name in a folder a copy made is that copy's, and goes whole). A REPLACING name stands for its
 * target while the target has no file, through a cut and through a failure or put-back of the copy
 * that made it or took it over, until a record says done.
 */
class StagedNames
{
public:
    StagedNames() = delete;

    static constexpr uint64_t RANGE = 1000000000000000000ull;
    /// Staged names held by something else (a folder) that one create passes over before it gives up.
    static constexpr int MAX_HELD_NAMES = 100;
    static constexpr std::size_t MAX_STEM = 200;

    /// What a staged name holds, by the range its number lies in.
    enum Kind : uint64_t
    {
        NEW_FILE = 0,    ///< a new file or link
        NEW_FOLDER = 1,  ///< a new folder an archive brings, staged whole
        KEPT = 2,        ///< an old file kept aside while the commit runs
        WHOLE = 3,       ///< a new file whole and checked whose old file was removed for room
        PLACEHOLDER = 4, ///< a placeholder of a copy that only counts its room
        /// a new file not whole yet whose old file may be removed for room; made only where an old
        /// file stands, so once kept as a marker it always means an old file went
        REPLACING = 5,
    };

    /// The staged name number of a target named leaf, in the target's folder.
    static std::string nameOf(const std::string& leaf, uint64_t number);
    /// The first name of kind for leaf.
    static std::string nameIn(Kind kind, const std::string& leaf);
    /// A staged name without its number: the same for every number, and for every target whose
    /// name begins with the same MAX_STEM bytes.
    static std::string stemOf(const std::string& leaf);
    /// The first number of leaf's names in a range.
    static uint64_t firstNumberOf(const std::string& leaf);
    /// Where the number at the end of name begins (name's size when it ends in no digit).
    static std::size_t numberStart(const std::string& name);
    /// The number of a staged name; UINT64_MAX for one too long to be any of ours.
    static uint64_t numberOf(const std::string& name);
    static Kind kindOf(const std::string& name);
    /// The target a staged name stands for, where the name tells it whole (a target name of at
    /// most MAX_STEM bytes); empty otherwise.
    static std::string leafOf(const std::string& name);
    /// Whether name is one of leaf's staged names, of any range: its stem, and a number from leaf's
    /// first one on, short of MAX_HELD_NAMES past it.
    static bool isNameOf(const std::string& name, const std::string& leaf);
    /// The name of the same stem and place in kind's range as name.
    static std::string inRange(const std::string& name, Kind kind);

    /// The extended attribute that holds, on a staged file of a target whose name is longer than
    /// MAX_STEM, that name whole: the only place it is told where the target has no file.
    static const char* const TARGET_ATTRIBUTE;

    /// Whether name (one step of a path) has the form of a staged name, of any target and number.
    static bool isStagedName(const std::string& name);
    /// Whether a step of path (split at "/") has the form of a staged name.
    static bool hasStagedStep(const std::string& path);

    /// The files of a copy's list in its folder: staged while the copy stages, the commit's record
    /// before the first target is replaced, done once every target holds its new file.
    static const std::string STAGING_LIST;
    static const std::string COMMIT_RECORD;
    static const std::string DONE_LIST;
    static bool isListName(const std::string& name);

    /// Where target lies, as LinkFreePath::openParent opens it: its last step that names an entry,
    /// in the folder before it (given with its last "/", empty for a name alone). A last "/" or "."
    /// step names no entry of its own, so "a/x/." and "a/x/" are x in "a/".
    static void placeOf(const std::string& target, std::string& folder, std::string& leaf);

    /// Where the copy that left a name was when a reset cut it short, as its list says.
    enum class Phase
    {
        NO_RECORD,  ///< no list names it (a sweep of leftovers)
        STAGING,    ///< a list never sealed: no target changed yet
        COMMITTING, ///< the commit's record: targets may hold their new files
        DONE        ///< every target holds its new file
    };

    /// What becomes of a staged name.
    enum class Action
    {
        LEAVE,                ///< it is something else's (a folder at a staged file's name)
        REMOVE,               ///< with all it holds
        REMOVE_EMPTY_FOLDERS, ///< a folder kept aside, only where it holds nothing but folders
        PUT_IN_PLACE,         ///< renamed onto its target's place, found empty
        PUT_BACK,             ///< renamed back over what the commit put at its target
        KEEP_AS_MARKER,       ///< emptied and kept: it stands for a target with no file
        NAME_AND_REMOVE       ///< the target is named as left with no file, and the name goes
    };

    /// What a sweep, a put-back or the removal of kept files met.
    struct Seen
    {
        bool m_Folder = false;    ///< the name holds a folder
        bool m_PlaceTaken = true; ///< something stands at the target's place
        bool m_LeafKnown = false; ///< the target is known (its place could be looked at)
        bool m_GivingUp = false;  ///< the sweep runs at the give-up of the module
        /// a whole name that is a second name of a file not whole yet, taken for it ahead
        bool m_TakenAhead = false;
    };

    /// The one decision per kind and phase.
    static Action decide(Kind kind, Phase phase, const Seen& seen);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
