/*
 * Switches the unit's eMMC file systems between read-write and read-only. The remount probes the
 * second device to learn whether the unit is partitioned, takes the table that fits the size of
 * the first device, and walks it in order, opening each device before mounting it. Device access
 * goes through IPartitionAccess; the overloads without that parameter pass the unit's own
 * partitions, so the same walk also runs over a substitute. The first failure ends the walk, and
 * entries already re-mounted stay as they are.
 */
#include "devices/local/api/Remount.h"

#include "control/api/progress/IProgressTracker.h"
#include "devices/local/api/IPartitionAccess.h"
#include "platform/common/logging/Logger.h"
#include "platform/qnx/BlockDevices.h"
#include "state/api/ServicePaths.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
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

// Returned for both kinds of failure; the popup's error code, 2 for opening and 9 for mounting,
// tells them apart.
constexpr int REMOUNT_FAILED = 2;
constexpr int POPUP_TYPE = 2;
constexpr int OPEN_ERROR_CODE = 2;
constexpr int MOUNT_ERROR_CODE = 9;

class UnitPartitionAccess : public IPartitionAccess
{
public:
    bool getDeviceSize(const char* device, uint64_t& size) override
    {
        struct stat status = {};
        if (qnx::stat(device, &status) != 0)
        {
            return false;
        }
        // Both factors are cut to unsigned 32 bits and multiplied in 64 bits, so the product
        // cannot overflow.
        size = static_cast<uint64_t>(static_cast<uint32_t>(status.st_blksize)) *
               static_cast<uint32_t>(status.st_blocks);
        return true;
    }

    int probeDevice(const char* device, bool readWrite) override
    {
        const int fd = qnx::open(device, readWrite ? O_RDWR : O_RDONLY);
        if (fd < 0)
        {
            return errno;
        }
        ::close(fd);
        return 0;
    }

    bool getMountFlags(const char* device, uint32_t& flags) override
    {
        const int fd = qnx::open(device, O_RDWR);
        if (fd < 0)
        {
            return false;
        }
        // The answer is kept in a variable so that the descriptor is closed whether or not the
        // request succeeded.
        const bool asked = qnx::devctl(fd, qnx::DEVCTL_GET_MOUNT_FLAGS, &flags, sizeof flags, nullptr) == 0;
        ::close(fd);
        return asked;
    }

    int mount(const char* device, const std::string& mountPoint, const char* fileSystemType,
              unsigned long flags) override
    {
        return qnx::mount(device, mountPoint.c_str(), static_cast<int>(flags), fileSystemType, nullptr, 0) ==
                       0
                   ? 0
                   : errno;
    }
};
} // namespace

IPartitionAccess& unitPartitions()
{
    // Created on the first call and kept until the process ends, so the returned reference stays
    // valid for callers.
    static UnitPartitionAccess s_Partitions;
    return s_Partitions;
}

std::vector<PartitionEntry> getPartitionTable(const Logger& logger)
{
    return getPartitionTable(logger, unitPartitions());
}

int remount(progress::IProgressTracker& tracker, const Logger& logger, bool readWrite)
{
    return remount(tracker, logger, readWrite, unitPartitions());
}

std::vector<PartitionEntry> getPartitionTable(const Logger& logger, IPartitionAccess& partitions)
{
    // Both tables list the devices in the same order, which is the order of mounting; only the
    // mount points are exchanged.
    const std::vector<PartitionEntry> newTable = {{FIRST_DEVICE, KEY_MOUNT_POINT, FILE_SYSTEM},
                                                  {SECOND_DEVICE, "/", FILE_SYSTEM}};
    const std::vector<PartitionEntry> oldTable = {{FIRST_DEVICE, "/", FILE_SYSTEM},
                                                  {SECOND_DEVICE, KEY_MOUNT_POINT, FILE_SYSTEM}};
    uint64_t size = 0;
    if (!partitions.getDeviceSize(FIRST_DEVICE, size))
    {
        logger << 3 << "stat() failed for device " << FIRST_DEVICE << endLine;
        // An unknown size counts as the old table. The remount then probes this same device first,
        // so a missing node still surfaces as an open error.
        return oldTable;
    }
    logger << 3 << "called stat() for " << FIRST_DEVICE << endLine;
    // The limit itself still counts as new: 9999872 bytes select the new table, 10000384 the old
    // one.
    if (size <= NEW_TABLE_LIMIT)
    {
        logger << 3 << "new partition table found" << endLine;
        return newTable;
    }
    logger << 3 << "old partition table found" << endLine;
    return oldTable;
}

int remount(progress::IProgressTracker& tracker, const Logger& logger, bool readWrite,
            IPartitionAccess& partitions)
{
    // Any error of this read-only probe, not just a missing node, counts as a unit without
    // partitions and ends in success without a popup.
    const bool partitioned = partitions.probeDevice(SECOND_DEVICE, false) == 0;
    logger << 3 << "device uses partitions: " << (partitioned ? "true" : "false") << endLine;
    if (!partitioned)
    {
        return 0;
    }
    for (const PartitionEntry& entry : getPartitionTable(logger, partitions))
    {
        const std::string mountPoint = api::getInternalPathPrefix() + entry.mountPoint;
        logger << 3 << "try to (re)mount " << entry.device << " on " << mountPoint << endLine;
        // Probed read-write in both directions, so going back to read-only also fails on a device
        // that cannot be opened for writing.
        const int openError = partitions.probeDevice(entry.device, true);
        if (openError != 0)
        {
            tracker.showError("Opening device failed!", "This should never happen.", POPUP_TYPE,
                              OPEN_ERROR_CODE, openError);
            logger << 6 << "failed to open " << entry.device << ": " << openError << endLine;
            return REMOUNT_FAILED;
        }
        // A re-mount keeps the mount and its other flags; only the write permission changes.
        uint32_t mounted = 0;
        // Stays 0 when the mount flags cannot be asked; the mount is then requested without
        // MOUNT_REMOUNT.
        uint32_t flags = 0;
        if (partitions.getMountFlags(entry.device, mounted))
        {
            flags = mounted | qnx::MOUNT_REMOUNT;
        }
        flags = readWrite ? (flags & ~uint32_t(qnx::MOUNT_READ_ONLY)) : (flags | qnx::MOUNT_READ_ONLY);
        const int error = partitions.mount(entry.device, mountPoint, entry.fileSystemType, flags);
        if (error != 0)
        {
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
