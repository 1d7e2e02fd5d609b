#include "files/staged/StagedNames.h"

#include <algorithm>
#include <cstring>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
const char* const STAGED_OPEN = ".\"";
const char* const STAGED_CLOSE = "\".staged-";
} // namespace

std::string StagedNames::nameOf(const std::string& leaf, uint64_t number)
{
    // A checksum list gives each name between double quotes and ends it at the next one, so no
    // listed name, and no step of one, holds a double quote: a name that holds one is never a
    // target, nor a folder on a target's way, of any list. Hidden, so what an interrupted copy
    // leaves is not taken for a file of the folder; short enough for any name the target may have.
    return stemOf(leaf) + std::to_string(number);
}

bool StagedNames::isStagedName(const std::string& name)
{
    const std::string open = STAGED_OPEN;
    const std::string close = STAGED_CLOSE;
    const std::size_t number = numberStart(name);
    return number < name.size() && number >= open.size() + close.size() &&
           name.compare(0, open.size(), open) == 0 &&
           name.compare(number - close.size(), close.size(), close) == 0;
}

bool StagedNames::hasStagedStep(const std::string& path)
{
    for (std::size_t start = 0; start <= path.size();)
    {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (isStagedName(path.substr(start, end - start)))
        {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// A staged name without its number: the same for every number, and for every target whose name
// begins with the same MAX_STEM bytes.
std::string StagedNames::stemOf(const std::string& leaf)
{
    return STAGED_OPEN + leaf.substr(0, MAX_STEM) + STAGED_CLOSE;
}

// The first number of a target's names in a range. A name whose stem it shares with no other
// target takes 0; a longer one, whose first MAX_STEM bytes other targets may share, a number of
// its whole name, so that each target of a copy has names of its own, found again on the disk
// without any memory of them. Room is left below the next range to pass over held names.
uint64_t StagedNames::firstNumberOf(const std::string& leaf)
{
    if (leaf.size() <= MAX_STEM)
    {
        return 0;
    }
    uint64_t hash = 14695981039346656037ull; // 64-bit FNV-1a
    for (const char c : leaf)
    {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash % (RANGE - MAX_HELD_NAMES);
}

std::string StagedNames::nameIn(Kind kind, const std::string& leaf)
{
    return nameOf(leaf, kind * RANGE + firstNumberOf(leaf));
}

// Where the number at the end of name begins (name's size when it ends in no digit).
std::size_t StagedNames::numberStart(const std::string& name)
{
    const std::size_t last = name.find_last_not_of("0123456789");
    return last == std::string::npos ? 0 : last + 1;
}

// The number of a staged name; UINT64_MAX for one too long to be any of ours.
uint64_t StagedNames::numberOf(const std::string& name)
{
    uint64_t number = 0;
    for (std::size_t at = numberStart(name); at < name.size(); ++at)
    {
        const auto digit = static_cast<uint64_t>(name[at] - '0');
        if (number > (UINT64_MAX - digit) / 10)
        {
            return UINT64_MAX;
        }
        number = number * 10 + digit;
    }
    return number;
}

StagedNames::Kind StagedNames::kindOf(const std::string& name)
{
    const uint64_t kind = numberOf(name) / RANGE;
    return kind <= REPLACING ? static_cast<Kind>(kind) : NEW_FILE;
}

// The target a staged name stands for, where the name tells it whole (a target name of at most
// MAX_STEM bytes); empty otherwise.
std::string StagedNames::leafOf(const std::string& name)
{
    const std::size_t number = numberStart(name);
    const std::size_t open = std::strlen(STAGED_OPEN);
    const std::size_t close = std::strlen(STAGED_CLOSE);
    if (numberOf(name) % RANGE >= MAX_HELD_NAMES || number < open + close)
    {
        return std::string();
    }
    return name.substr(open, number - close - open);
}

bool StagedNames::isNameOf(const std::string& name, const std::string& leaf)
{
    const std::size_t number = numberStart(name);
    const uint64_t first = firstNumberOf(leaf);
    return isStagedName(name) && name.compare(0, number, stemOf(leaf)) == 0 &&
           numberOf(name) % RANGE - first < MAX_HELD_NAMES;
}

std::string StagedNames::inRange(const std::string& name, Kind kind)
{
    return name.substr(0, numberStart(name)) + std::to_string(kind * RANGE + numberOf(name) % RANGE);
}

const char* const StagedNames::TARGET_ATTRIBUTE = "user.staged.target";

// The files of a copy's list in its folder: no target's staged name (no target is named ""). The
// list is staged while the copy stages, becomes the commit's record before the first target is
// replaced, and is done once every target holds its new file.
const std::string StagedNames::STAGING_LIST = StagedNames::nameOf("", 0);
const std::string StagedNames::COMMIT_RECORD = StagedNames::nameOf("", 1);
const std::string StagedNames::DONE_LIST = StagedNames::nameOf("", 2);

bool StagedNames::isListName(const std::string& name)
{
    return name == STAGING_LIST || name == COMMIT_RECORD || name == DONE_LIST;
}

// Where target lies, as LinkFreePath::openParent opens it: its last step that names an entry, in
// the folder before it (given with its last "/", empty for a name alone). A last "/" or "." step
// names no entry of its own, so "a/x/." and "a/x/" are x in "a/". A copy stages its target by
// this name and the leftovers of cut copies are looked for by it.
void StagedNames::placeOf(const std::string& target, std::string& folder, std::string& leaf)
{
    std::size_t end = target.size();
    while (end > 0 &&
           (target[end - 1] == '/' || (target[end - 1] == '.' && (end == 1 || target[end - 2] == '/'))))
    {
        --end;
    }
    const std::size_t slash = target.find_last_of('/', end == 0 ? 0 : end - 1);
    const std::size_t start = slash == std::string::npos || end == 0 ? 0 : slash + 1;
    folder = target.substr(0, start);
    leaf = target.substr(start, end - start);
}

StagedNames::Action StagedNames::decide(Kind kind, Phase phase, const Seen& seen)
{
    // A folder at a file's staged name was never made by a copy: it is something else's.
    const Action removed = seen.m_Folder ? Action::LEAVE : Action::REMOVE;
    const bool placeFree = seen.m_LeafKnown && !seen.m_PlaceTaken;
    switch (kind)
    {
    case NEW_FOLDER:
    case PLACEHOLDER:
        // Made whole by a copy, with all it holds.
        return Action::REMOVE;
    case KEPT:
        // An old file kept aside: while its record is not done, it goes back over what the commit
        // put there; with no record, only to a place found empty (the commit had not taken it
        // yet, or its put-back was cut); once done, it goes.
        if (phase == Phase::STAGING || phase == Phase::COMMITTING)
        {
            return Action::PUT_BACK;
        }
        if (phase == Phase::NO_RECORD && placeFree)
        {
            return Action::PUT_IN_PLACE;
        }
        return seen.m_Folder ? Action::REMOVE_EMPTY_FOLDERS : Action::REMOVE;
    case WHOLE:
        // Whole and checked, its old file gone for room: its place is its own. Where its target
        // cannot be told, it cannot go there, and the log names what it can of it as it goes. A
        // whole name taken ahead while the copy is not whole holds nothing of its own.
        if (seen.m_TakenAhead)
        {
            return Action::REMOVE;
        }
        if (phase == Phase::NO_RECORD && !seen.m_Folder && !seen.m_LeafKnown)
        {
            return Action::NAME_AND_REMOVE;
        }
        return phase == Phase::NO_RECORD && placeFree && !seen.m_Folder ? Action::PUT_IN_PLACE : removed;
    case REPLACING:
        // Not whole: where its target has no file (or cannot be told), it is all that tells of it,
        // until a copy's record says done with a file at the target (it is no name of that copy's
        // then, but the marker an earlier sweep kept). A copy that made it or took it over and then
        // failed, or is put back, leaves it so too.
        if (phase == Phase::NO_RECORD && !seen.m_Folder && !(seen.m_LeafKnown && seen.m_PlaceTaken))
        {
            return seen.m_GivingUp ? Action::NAME_AND_REMOVE : Action::KEEP_AS_MARKER;
        }
        if (phase == Phase::DONE)
        {
            return seen.m_PlaceTaken && !seen.m_Folder ? Action::REMOVE : Action::LEAVE;
        }
        return placeFree && !seen.m_Folder ? Action::KEEP_AS_MARKER : removed;
    case NEW_FILE:
    default:
        // A list names only what its copy made.
        return phase == Phase::NO_RECORD ? removed : Action::REMOVE;
    }
}

} // namespace orv::velmora::system::swdownload::utils
