#ifndef KARVEX_DEVICES_LOCAL_API_IPARTITIONACCESS_H
#define KARVEX_DEVICES_LOCAL_API_IPARTITIONACCESS_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

/// What the remount asks of the unit's eMMC partitions: their device nodes and the mounts.
class IPartitionAccess
{
public:
    virtual ~IPartitionAccess() = default;

    /// The device's size in bytes (block size times blocks); false when it cannot be asked.
    virtual bool getDeviceSize(const char* device, uint64_t& size) = 0;
    /// Opens and closes the device, read-write or only for reading; 0, else the errno.
    virtual int probeDevice(const char* device, bool readWrite) = 0;
    /// The flags the file system on the device is mounted with; false when it cannot be asked.
    virtual bool getMountFlags(const char* device, uint32_t& flags) = 0;
    /// Mounts the device on mountPoint with the unit's mount flags (MOUNT_... of
    /// platform/qnx/BlockDevices.h); 0, else the errno.
    virtual int mount(const char* device, const std::string& mountPoint, const char* fileSystemType,
                      unsigned long flags) = 0;
};

/// The unit's own partitions, through the unit's stat, open, devctl and mount.
IPartitionAccess& unitPartitions();

} // namespace orv::velmora::system::swdownload::utils

#endif
