#ifndef KARVEX_DEVICES_LOCAL_API_REMOUNT_H
#define KARVEX_DEVICES_LOCAL_API_REMOUNT_H

#include <vector>

namespace orv::common::logging
{
class Logger;
}

namespace orv::velmora::system::swdownload::progress
{
class IProgressTracker;
}

namespace orv::velmora::system::swdownload::utils
{

class IPartitionAccess;

/// One file system of the unit's eMMC.
struct PartitionEntry
{
    const char* device;
    const char* mountPoint;
    const char* fileSystemType;
};

/// The partition table of this unit: the newer one exchanges the root and the key partition.
std::vector<PartitionEntry> getPartitionTable(const orv::common::logging::Logger& logger);
std::vector<PartitionEntry> getPartitionTable(const orv::common::logging::Logger& logger,
                                              IPartitionAccess& partitions);

/**
 * Re-mounts every partition of the unit read-write or read-only. 0 when all were re-mounted
 * or the unit has no partitions; 2 after the first device that cannot be opened or mounted,
 * which is shown through the tracker.
 */
int remount(progress::IProgressTracker& tracker, const orv::common::logging::Logger& logger, bool readWrite);
int remount(progress::IProgressTracker& tracker, const orv::common::logging::Logger& logger, bool readWrite,
            IPartitionAccess& partitions);

} // namespace orv::velmora::system::swdownload::utils

#endif
