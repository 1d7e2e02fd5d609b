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
    /// mount(2) of the device on mountPoint; 0, else the errno.
    virtual int mount(const char* device, const std::string& mountPoint, const char* fileSystemType,
                      unsigned long flags) = 0;
};

/// The unit's own partitions, through stat, open and mount.
IPartitionAccess& unitPartitions();

} // namespace orv::velmora::system::swdownload::utils

#endif
