/*
 * Answers partition queries from maps keyed by device name, filled by the test beforehand. A
 * device exists once it has been given a size; failures and mount flags are kept separately.
 * Mounts are only recorded and change neither the flags nor later answers.
 */
#include "devices/local/api/testsupport/FakePartitionAccess.h"

#include <cerrno>

namespace orv::velmora::system::swdownload::utils
{

void FakePartitionAccess::addDevice(const std::string& device, uint64_t size)
{
    m_Sizes[device] = size;
}

void FakePartitionAccess::failOpen(const std::string& device, int error)
{
    m_OpenErrors[device] = error;
}

void FakePartitionAccess::failMount(const std::string& device, int error)
{
    m_MountErrors[device] = error;
}

bool FakePartitionAccess::getDeviceSize(const char* device, uint64_t& size)
{
    const auto found = m_Sizes.find(device);
    if (found == m_Sizes.end())
    {
        return false;
    }
    size = found->second;
    return true;
}

void FakePartitionAccess::setMountFlags(const std::string& device, uint32_t flags)
{
    m_MountFlags[device] = flags;
}

bool FakePartitionAccess::getMountFlags(const char* device, uint32_t& flags)
{
    const auto found = m_MountFlags.find(device);
    if (found == m_MountFlags.end())
    {
        // Without flags set the query fails, which makes the remount start from flags 0.
        return false;
    }
    flags = found->second;
    return true;
}

int FakePartitionAccess::probeDevice(const char* device, bool readWrite)
{
    if (m_Sizes.count(device) == 0)
    {
        return ENOENT;
    }
    const auto failing = m_OpenErrors.find(device);
    // A set failure hits only read-write opens, so the read-only probe for partitions still
    // succeeds on that device.
    return readWrite && failing != m_OpenErrors.end() ? failing->second : 0;
}

int FakePartitionAccess::mount(const char* device, const std::string& mountPoint, const char* fileSystemType,
                               unsigned long flags)
{
    // Recorded before the failure is looked up, so a test also sees the attempt that failed.
    m_Mounts.push_back(Mount{device, mountPoint, fileSystemType, flags});
    const auto failing = m_MountErrors.find(device);
    return failing != m_MountErrors.end() ? failing->second : 0;
}

} // namespace orv::velmora::system::swdownload::utils
