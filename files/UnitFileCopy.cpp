#include "files/UnitFileCopy.h"

#include "control/api/progress/IDownloadStatusTracker.h"
#include "files/CheckedCopy.h"
#include "files/ForwardProgress.h"
#include "files/RoomInPlace.h"
#include "files/checksum/CheckSumData.h"
#include "files/staged/StagedFiles.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using checksum::CheckSumData;
using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;
using progress::ProgressRange;

bool UnitFileCopy::refusedInPlace(const Logger& logger, const std::string& what, const std::string& folder,
                                  int roomError, RoomInPlace::Units* pUnits, bool namesFolder)
{
    if (roomError == EDQUOT)
    {
        logger << 5 << what << std::strerror(EDQUOT) << ": a quota is not in the free room its file system "
               << "tells, so no old file is removed for room: it keeps its files" << endLine;
        return true;
    }
    // The folder it lies in is on the file system of the nearest one that stands.
    const FileDescriptor fd(FileSystemImpl::openNearest(folder));
    RoomInPlace::Units units;
    if (fd.get() < 0 || !RoomInPlace::isModelled(fd.get(), &units))
    {
        logger << 5 << what << std::strerror(ENOSPC) << ": the room of " << (namesFolder ? "the" : "its")
               << " file system (" << (fd.get() < 0 ? std::string("unknown") : RoomInPlace::kindOf(fd.get()))
               << ") " << (namesFolder ? "that holds " + folder + " " : std::string())
               << "cannot be counted, so no old file is removed for room: it keeps its files" << endLine;
        return true;
    }
    if (pUnits != nullptr)
    {
        *pUnits = units;
    }
    return false;
}

bool UnitFileCopy::copy(const std::string& src, const std::string& dst, const CheckSumData& record,
                        progress::IDownloadStatusTracker& tracker, bool abortAllowed, ProgressRange parent,
                        mode_t mode, const FileSystem::FreeSpace& freeSpace,
                        const FileSystemImpl::HeldFiles& held, std::vector<uint8_t>& buffer,
                        bool leftoversRemoved)
{
    Logger logger(FileSystemImpl::LOGGER_NAME);
    if (!leftoversRemoved)
    {
        StagedFiles::removeLeftovers({dst}, logger);
    }
    const uint64_t size = record.getFileSize();
    const std::size_t slash = dst.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : dst.substr(0, slash);
    ForwardProgress progress(tracker);
    const std::string refusal = "Could not copy file " + src + " to " + dst + " - ";
    // Written in its place: without room for it beside the old file, or where staging it or putting
    // it in place found none (roomError: why).
    const auto inPlace = [&](uint64_t free, int roomError)
    {
        // What the copy takes there, by the one rule of every way in place.
        RoomInPlace::Units units;
        if (refusedInPlace(logger, refusal, folder, roomError, &units))
        {
            return false;
        }
        const uint64_t need = RoomInPlace::fileBytes(size, units);
        const auto fits = [&](uint64_t room, uint64_t freed, const char* when)
        {
            if (room >= need || freed >= need - room)
            {
                return true;
            }
            const std::string freeing =
                *when == '\0' ? " and the " + std::to_string(freed) + " bytes removing the old file frees"
                              : "";
            logger << 5 << refusal << std::strerror(ENOSPC) << ": its " << need << " bytes do not fit in the "
                   << room << " bytes free" << when << freeing << endLine;
            return false;
        };
        if (!fits(free, FileSystemImpl::bytesFreedByRemoving(dst, held, units), ""))
        {
            return false;
        }
        logger << 4 << "FileSystem::copyFile(): no room to stage the " << size << " bytes of " << dst
               << " beside the old file: it is written in its place" << endLine;
        StagedFiles staged(logger);
        staged.replacesRemovedFiles();
        // Every name the copy adds (its staged name, the attribute that tells a long name, its whole
        // name) is taken first, while the old file still stands, so that from the moment the old
        // file goes for the room a name on the disk stands for dst and putting the copy in place
        // takes no room: a start after a cut puts the copy in place or names dst. Only then is the
        // room judged. The copy takes dst's place only once it passed, so a copy cut short leaves at
        // dst no part of it.
        const auto create = [&]
        {
            const int fd = staged.create(dst);
            if (fd < 0)
            {
                return -1;
            }
            // On failure the staged file goes with the discard, and dst keeps what still stands there.
            const auto fail = [fd]
            {
                ::close(fd);
                return -1;
            };
            const uint64_t room = freeSpace(folder);
            FileSystemImpl::CountedFile counted;
            if (!fits(room, FileSystemImpl::bytesFreedByRemoving(dst, held, units, &counted), ""))
            {
                return fail();
            }
            // Where the copy needs its room, the old file counted goes only while nothing else keeps
            // it.
            if (!(room >= need ? FileSystemImpl::removeDestination(dst)
                               : FileSystemImpl::removeForRoom(dst, held, counted)))
            {
                return fail();
            }
            if (!fits(freeSpace(folder), 0, " once the old file is gone"))
            {
                return fail();
            }
            return fd;
        };
        return CheckedCopy(src, dst, record, progress, abortAllowed, progress.rest(parent), mode, buffer)
                   .inPlace(create) &&
               staged.commit();
    };
    const uint64_t free = freeSpace(folder);
    if (free < size)
    {
        return inPlace(free, 0);
    }
    StagedFiles staged(logger);
    const auto create = [&]
    {
        bool absent = false;
        const int fd = staged.create(dst, &absent);
        if (absent)
        {
            const int error = errno;
            logger << 1 << "Could not remove file " << dst << ". File not present." << endLine;
            errno = error;
        }
        return fd;
    };
    CheckedCopy copy(src, dst, record, progress, abortAllowed, parent, mode, buffer);
    if (!copy.staged(create))
    {
        if (copy.roomError() == 0)
        {
            return false;
        }
        // A full disk while staging: the staged copy goes, and the copy takes its way without room.
        const int error = copy.roomError();
        staged.discard();
        logger << 4 << "FileSystem::copyFile(): no room to stage " << dst << " : " << std::strerror(error)
               << ": what was staged goes" << endLine;
        return inPlace(freeSpace(folder), error);
    }
    if (staged.commit())
    {
        return true;
    }
    const int error = errno;
    if (!staged.ranOutOfRoom())
    {
        return false;
    }
    // Its staged copy goes first, so the way without room has the room an uncut copy has.
    staged.discard();
    return inPlace(freeSpace(folder), error);
}

} // namespace orv::velmora::system::swdownload::utils
