#ifndef KARVEX_FILES_UNITFILECOPY_H
#define KARVEX_FILES_UNITFILECOPY_H

#include "control/api/progress/ProgressRange.h"
#include "files/FileSystem.h"
#include "files/FileSystemImpl.h"
#include "files/RoomInPlace.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orv::common::logging
{
class Logger;
}

namespace orv::velmora::system::swdownload::utils
{

/**
 * The checked copy of copyFile and installFile, and of each file of a folder without room to stage
 * it whole: staged beside dst and renamed onto it only once it passed its check, so a failure or an
 * abort leaves dst as it was and takes the staged copy (and the folders made for it) away; the
 * source is read once. What copies of dst cut short by a reset left beside it is removed first
 * (unless the caller did), so they take no room from this one. Where dst's file system has no room
 * for the copy beside the old file (freeSpace tells, or staging met a full disk), it is written in
 * dst's place (CheckedCopy::inPlace): every name the copy adds to the folder is taken first, while
 * the old file stands, and then the copy must fit by the one rule of room in place (RoomInPlace) in
 * the free room and what removing the old file frees, or it fails before dst is touched. What
 * removing it frees is counted as held tells (an open of it anywhere, a mount of it), and where
 * the copy needs that room the old file goes only under the lease that tells no other open of it
 * exists, and is emptied once its name is gone: one opened since the count stays, and the copy fails
 * with dst as it was; an open at the very instant of the removal has the emptied file. The free space
 * is looked at again once it is gone, before anything is written. Where a quota was met or the file system's
 * room cannot be counted, no old file goes for room. The progress never goes back when the way changes.
 */
class UnitFileCopy
{
public:
    UnitFileCopy() = delete;

    /// The copy of src to dst under record's check, with mode; false (logged) when dst keeps what
    /// it had, or, once its old file went for room, has no file.
    static bool copy(const std::string& src, const std::string& dst, const checksum::CheckSumData& record,
                     progress::IDownloadStatusTracker& tracker, bool abortAllowed,
                     progress::ProgressRange parent, mode_t mode, const FileSystem::FreeSpace& freeSpace,
                     const FileSystemImpl::HeldFiles& held, std::vector<uint8_t>& buffer,
                     bool leftoversRemoved = false);

    /**
     * Whether no old file of folder's file system may go for room on the count's word: a quota met
     * (roomError EDQUOT) is not in the free room a file system tells, and one whose room the count
     * does not model can give less than it tells, or in a unit that cannot be told. Logged at level 5
     * after what (a line's start that ends in " - ") where so, folder named where namesFolder (what
     * names a copy of many folders). Otherwise pUnits (where given) tells how the file system gives
     * room (RoomInPlace::isModelled).
     */
    static bool refusedInPlace(const orv::common::logging::Logger& logger, const std::string& what,
                               const std::string& folder, int roomError, RoomInPlace::Units* pUnits = nullptr,
                               bool namesFolder = false);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
