/*
 * Moves staged keys into the key partition in a fixed sequence: drop the deprecated staging
 * folder, re-mount for writing, move, re-mount read-only. The move itself is a chain in
 * moveDirectory() that checks the source, prepares the destination, renames the entries and
 * deletes the staging folder, stopping at the first step that reports failure. No state is kept
 * between calls; the steps share only the paths, which moveDirectory() gives a final slash.
 * Overloads without a root use the internal path prefix.
 */
#include "files/keys/KeyUpdate.h"

#include "devices/local/api/IRemounter.h"
#include "files/FileSystem.h"
#include "files/keys/KeyLocations.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/utils/FileUtils.h"
#include "state/api/ServicePaths.h"

#include <unistd.h>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;
namespace common = orv::common::utils;

namespace
{
const char* const LOGGER_NAME = "orv.system.zuru.utils.keyupdate";

// moveSubDirsAndFiles() swaps the source prefix for the destination prefix as plain text, so both
// must end in a slash. The empty test comes first because back() needs a non-empty string; an
// empty path becomes "/".
std::string asDirectory(const std::string& path)
{
    return path.empty() || path.back() != '/' ? path + "/" : path;
}
} // namespace

void KeyUpdate::moveKeysToFinalLocation(progress::IProgressTracker& tracker, bool clearDestination)
{
    device::UnitRemounter remounter;
    moveKeysToFinalLocation(tracker, clearDestination, remounter, api::getInternalPathPrefix());
}

void KeyUpdate::moveKeysToFinalLocation(progress::IProgressTracker& tracker, bool clearDestination,
                                        device::IRemounter& remounter, const std::string& root)
{
    Logger logger(LOGGER_NAME);
    const std::string deprecated = root + KeyLocations::tempKeyStorageDeprecated;
    // This cleanup runs before the check for staged keys, so it happens even when there is nothing
    // to move. Its failure is logged and does not stop the move.
    if (common::fileExists(deprecated) && common::isDirectory(deprecated))
    {
        logger << 3
               << "KeyUpdate::moveKeysToFinalLocation(): Removing keys from deprecated temporary storage '"
               << deprecated << "'" << endLine;
        if (!common::recursiveRmDir(deprecated))
        {
            logger
                << 5
                << "KeyUpdate::moveKeysToFinalLocation(): Failed to remove deprecated temporary key storage '"
                << deprecated << "'" << endLine;
        }
    }
    const std::string staged = root + KeyLocations::tempKeyStorage;
    const std::string final = root + KeyLocations::finalKeyStorage;
    // Leaving here means the partition is not re-mounted at all when no keys are staged.
    if (!common::fileExists(staged))
    {
        return;
    }
    logger << 3 << "KeyUpdate::moveKeysToFinalLocation(): Moving keys from '" << staged
           << "' to api::getInternalPathPrefix() position '" << final << "'" << endLine;
    // The last argument selects the mode: true for writable, false for read-only.
    int result = remounter.remount(tracker, logger, true);
    if (result != 0)
    {
        logger << 5
               << "KeyUpdate::moveKeysToFinalLocation(): Failed to re-mount key partition for writing, error "
                  "code "
               << result << endLine;
        return;
    }
    // A failed move must not return early, because the re-mount to read-only below has to follow
    // on either outcome.
    if (!moveDirectory(staged, final, clearDestination, root))
    {
        logger << 5 << "KeyUpdate::moveKeysToFinalLocation(): Failed to move keys from '" << staged
               << "' to final position '" << final << "'" << endLine;
    }
    result = remounter.remount(tracker, logger, false);
    if (result != 0)
    {
        logger << 5
               << "KeyUpdate::moveKeysToFinalLocation(): Failed to re-mount key partition read-only again, "
                  "error code "
               << result << endLine;
    }
}

bool KeyUpdate::moveDirectory(const std::string& src, const std::string& dst, bool clearDestination)
{
    return moveDirectory(src, dst, clearDestination, api::getInternalPathPrefix());
}

bool KeyUpdate::moveDirectory(const std::string& src, const std::string& dst, bool clearDestination,
                              const std::string& root)
{
    const std::string source = asDirectory(src);
    const std::string destination = asDirectory(dst);
    // The order protects the keys: the source is checked before the destination may be cleared, so
    // a missing source leaves the old keys in place. removeTempDir() runs only after every entry
    // has moved, so keys that failed to move stay staged.
    return checkSource(source) && prepareDestination(destination, clearDestination, root) &&
           moveSubDirsAndFiles(source, destination) && removeTempDir(source);
}

bool KeyUpdate::checkSource(const std::string& src)
{
    Logger logger(LOGGER_NAME);
    std::string path = src;
    // Without the final slash a plain file is still found, and so is reported as "not a directory"
    // instead of as missing.
    common::removeTrailingSlashes(path);
    if (!common::fileExists(path))
    {
        logger << 5 << "KeyUpdate::checkSource(): Source does not exist: '" << src << "'" << endLine;
        return false;
    }
    if (!common::isDirectory(path))
    {
        logger << 5 << "KeyUpdate::checkSource(): Source is not a directory: '" << src << "'" << endLine;
        return false;
    }
    return true;
}

bool KeyUpdate::prepareDestination(const std::string& dst, bool clearDestination)
{
    return prepareDestination(dst, clearDestination, api::getInternalPathPrefix());
}

bool KeyUpdate::prepareDestination(const std::string& dst, bool clearDestination, const std::string& root)
{
    Logger logger(LOGGER_NAME);
    // With its final "/" a plain file would not be seen at all.
    std::string path = dst;
    common::removeTrailingSlashes(path);
    if (common::fileExists(path) && !common::isDirectory(path))
    {
        logger << 4
               << "KeyUpdate::prepareDestination(): Destination exists but is not a directory. Removing '"
               << dst << "'" << endLine;
        if (!common::deleteFile(path))
        {
            logger << 5
                   << "KeyUpdate::prepareDestination():Failed to remove obstructing file from destination "
                      "location: '"
                   << dst << "'" << endLine;
            ::sync();
            return false;
        }
    }
    // Covers both a destination that was missing from the start and one whose obstructing file has
    // just been deleted.
    if (!common::fileExists(path) && !common::mkdir(path))
    {
        logger << 5 << "KeyUpdate::prepareDestination():Failed to create the destination directory: '" << dst
               << "'" << endLine;
        ::sync();
        return false;
    }
    bool ok = true;
    if (clearDestination)
    {
        // The staging folder, the source of the move, stays; its final "/" keeps it alone.
        if (!FileSystem::clearDir(dst, {root + KeyLocations::tempKeyStorage}))
        {
            logger << 5 << "KeyUpdate::prepareDestination(): Failed to clear destination directory: '" << dst
                   << "'" << endLine;
            // The directory exists but was not fully cleared; the false result keeps
            // moveDirectory() from moving anything into it.
            ok = false;
        }
    }
    ::sync();
    return ok;
}

bool KeyUpdate::moveSubDirsAndFiles(const std::string& src, const std::string& dst)
{
    Logger logger(LOGGER_NAME);
    std::vector<std::string> entries;
    // No entries found counts as success, so an empty staging folder goes on to removeTempDir()
    // and is deleted.
    if (!common::findFiles(src, "*", entries, false, false))
    {
        ::sync();
        return true;
    }
    bool ok = true;
    for (const std::string& entry : entries)
    {
        // The target is built by cutting off src, so an entry that does not begin with it cannot
        // be mapped and is left where it is.
        if (entry.size() < src.size() || entry.compare(0, src.size(), src) != 0)
        {
            logger << 5 << "KeyUpdate::moveSubDirsAndFiles(): findFiles() did not return an absolute path: '"
                   << entry << "'" << endLine;
            ok = false;
            continue;
        }
        // With src "/a/tmp/" and dst "/a/", the entry "/a/tmp/k1" becomes "/a/k1".
        const std::string target = dst + entry.substr(src.size());
        if (common::fileExists(target) && !common::deleteFile(target))
        {
            logger << 5 << "KeyUpdate::moveSubDirsAndFiles(): Failed to remove '" << target << "'" << endLine;
            ok = false;
            // One failed entry does not stop the others; ok stays false, which makes
            // moveDirectory() keep the staging folder for a later attempt.
            continue;
        }
        if (!common::renameFile(entry, target))
        {
            logger << 5 << "KeyUpdate::moveSubDirsAndFiles(): Failed to move '" << entry
                   << "' to destination: '" << target << "'" << endLine;
            ok = false;
        }
    }
    ::sync();
    return ok;
}

bool KeyUpdate::removeTempDir(const std::string& src)
{
    Logger logger(LOGGER_NAME);
    std::vector<std::string> entries;
    // Leftovers are only reported: the folder is removed below with whatever it still holds.
    if (common::findFiles(src, "*", entries, false, false))
    {
        logger << 4 << "KeyUpdate::removeTempDir(): Temporary key storage is not empty: '" << src << "'"
               << endLine;
    }
    if (!common::recursiveRmDir(src))
    {
        logger << 5 << "KeyUpdate::removeTempDir(): Failed to remove temporary key storage '" << src << "'"
               << endLine;
        return false;
    }
    return true;
}

} // namespace orv::velmora::system::swdownload::utils
