#include "devices/local/api/Remount.h"

#include "control/api/progress/IProgressTracker.h"
#include "platform/common/logging/Logger.h"
#include "state/api/ServicePaths.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;

namespace
{
const char* const FIRST_DEVICE = "/dev/hd0t177";
const char* const SECOND_DEVICE = "/dev/hd0t177.1";
const char* const KEY_MOUNT_POINT = "/orv/etc/fenu_keys";
const char* const FILE_SYSTEM = "qnx6";
// The key partition of the newer table is small; the root file system never is.
constexpr uint64_t NEW_TABLE_LIMIT = 10000000;

constexpr int REMOUNT_FAILED = 2;
constexpr int POPUP_TYPE = 2;
constexpr int OPEN_ERROR_CODE = 2;
constexpr int MOUNT_ERROR_CODE = 9;
} // namespace

std::vector<PartitionEntry> getPartitionTable(const Logger& logger)
{
    const std::vector<PartitionEntry> newTable = {{FIRST_DEVICE, KEY_MOUNT_POINT, FILE_SYSTEM},
                                                  {SECOND_DEVICE, "/", FILE_SYSTEM}};
    const std::vector<PartitionEntry> oldTable = {{FIRST_DEVICE, "/", FILE_SYSTEM},
                                                  {SECOND_DEVICE, KEY_MOUNT_POINT, FILE_SYSTEM}};
    struct stat status = {};
    if (::stat(FIRST_DEVICE, &status) != 0)
    {
        logger << 3 << "stat() failed for device " << FIRST_DEVICE << endLine;
        return oldTable;
    }
    logger << 3 << "called stat() for " << FIRST_DEVICE << endLine;
    const uint64_t size = static_cast<uint64_t>(static_cast<uint32_t>(status.st_blksize)) *
                          static_cast<uint32_t>(status.st_blocks);
    if (size <= NEW_TABLE_LIMIT)
    {
        logger << 3 << "new partition table found" << endLine;
        return newTable;
    }
    logger << 3 << "old partition table found" << endLine;
    return oldTable;
}

int remount(progress::IProgressTracker& tracker, const Logger& logger, bool readWrite)
{
    const int probe = ::open(SECOND_DEVICE, O_RDONLY | O_CLOEXEC);
    const bool partitions = probe >= 0;
    if (partitions)
    {
        ::close(probe);
    }
    logger << 3 << "device uses partitions: " << (partitions ? "true" : "false") << endLine;
    if (!partitions)
    {
        return 0;
    }
    for (const PartitionEntry& entry : getPartitionTable(logger))
    {
        const std::string mountPoint = api::getInternalPathPrefix() + entry.mountPoint;
        logger << 3 << "try to (re)mount " << entry.device << " on " << mountPoint << endLine;
        const int fd = ::open(entry.device, O_RDWR | O_CLOEXEC);
        if (fd < 0)
        {
            const int error = errno;
            tracker.showError("Opening device failed!", "This should never happen.", POPUP_TYPE,
                              OPEN_ERROR_CODE, error);
            logger << 6 << "failed to open " << entry.device << ": " << error << endLine;
            return REMOUNT_FAILED;
        }
        ::close(fd);
        // A re-mount keeps the mount; only the write permission changes.
        const unsigned long flags = MS_REMOUNT | (readWrite ? 0 : MS_RDONLY);
        if (::mount(entry.device, mountPoint.c_str(), entry.fileSystemType, flags, nullptr) != 0)
        {
            const int error = errno;
            tracker.showError("Mounting of filesystem failed!", "This should never happen.", POPUP_TYPE,
                              MOUNT_ERROR_CODE, error);
            logger << 6 << "failed to (re)mount " << entry.device << " on " << mountPoint << ": " << error
                   << endLine;
            return REMOUNT_FAILED;
        }
    }
    return 0;
}

} // namespace orv::velmora::system::swdownload::utils
