#ifndef KARVEX_DEVICES_LOCAL_API_TESTSUPPORT_FAKEPARTITIONACCESS_H
#define KARVEX_DEVICES_LOCAL_API_TESTSUPPORT_FAKEPARTITIONACCESS_H

#include "devices/local/api/IPartitionAccess.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/// Partitions as a test sets them up: device sizes, and the errno of a failing open or
/// mount; every mount asked for is noted.
class FakePartitionAccess : public IPartitionAccess
{
public:
    struct Mount
    {
        std::string m_Device;
        std::string m_MountPoint;
        std::string m_FileSystemType;
        unsigned long m_Flags;
    };

    /// A device that exists with that size.
    void addDevice(const std::string& device, uint64_t size);
    /// Opening (read-write) or mounting the device fails with error from now on.
    void failOpen(const std::string& device, int error);
    void failMount(const std::string& device, int error);
    /// The device's file system is mounted with the flags.
    void setMountFlags(const std::string& device, uint32_t flags);

    const std::vector<Mount>& getMounts() const { return m_Mounts; }

    bool getDeviceSize(const char* device, uint64_t& size) override;
    int probeDevice(const char* device, bool readWrite) override;
    bool getMountFlags(const char* device, uint32_t& flags) override;
    int mount(const char* device, const std::string& mountPoint, const char* fileSystemType,
              unsigned long flags) override;

private:
    std::map<std::string, uint64_t> m_Sizes;
    std::map<std::string, int> m_OpenErrors;
    std::map<std::string, int> m_MountErrors;
    std::map<std::string, uint32_t> m_MountFlags;
    std::vector<Mount> m_Mounts;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
