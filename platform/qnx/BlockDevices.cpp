/*
 * Simulates partition devices with host files and a text table of mounts. stat and open turn a
 * device path into its file through deviceFile and pass other paths to the host. mount checks its
 * arguments, reads the table, changes it in memory and writes it back whole. devctl goes from an
 * open descriptor to a device name by file identity, then to the flags in the table. No copy of
 * the table is kept between calls.
 */
#include "platform/qnx/BlockDevices.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace orv::qnx
{

namespace
{
const char DEVICE_PREFIX[] = "/dev/";
constexpr uint64_t BLOCK_SIZE = 512;
// A table longer than this is no table of the unit's few partitions.
constexpr std::size_t MAX_TABLE_LINES = 64;

struct Mount
{
    std::string m_Device;
    std::string m_Directory;
    std::string m_Type;
    unsigned long m_Flags;
};

// The file standing in for a partition device; empty for any other path.
std::string deviceFile(const char* path)
{
    // sizeof counts the terminating null, so the prefix is 5 characters long.
    const std::size_t prefix = sizeof DEVICE_PREFIX - 1;
    if (path == nullptr || std::strncmp(path, DEVICE_PREFIX, prefix) != 0)
    {
        return std::string();
    }
    const std::string name = path + prefix;
    // Names such as ".." or "a/b" could lead out of DEVICE_DIRECTORY, so they give no device file.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    {
        return std::string();
    }
    return std::string(DEVICE_DIRECTORY) + "/" + name;
}

// Lines that are not four fields with hexadecimal flags are skipped.
std::vector<Mount> readTable()
{
    std::vector<Mount> mounts;
    std::ifstream file(MOUNT_TABLE);
    std::string line;
    // The limit counts accepted mounts, not lines read. A table that cannot be opened gives an
    // empty list.
    while (mounts.size() < MAX_TABLE_LINES && std::getline(file, line))
    {
        std::istringstream fields(line);
        Mount mount;
        std::string flags;
        std::string rest;
        if (!(fields >> mount.m_Device >> mount.m_Directory >> mount.m_Type >> flags) || (fields >> rest))
        {
            continue;
        }
        char* pEnd = nullptr;
        // strtoul reports overflow through errno without resetting it on success, so it is cleared
        // first. The pEnd check rejects trailing characters, as in "1x".
        errno = 0;
        mount.m_Flags = std::strtoul(flags.c_str(), &pEnd, 16);
        if (errno == 0 && *pEnd == '\0')
        {
            mounts.push_back(mount);
        }
    }
    return mounts;
}

bool writeTable(const std::vector<Mount>& mounts)
{
    // The table is written beside the old one and renamed over it, so a reader finds either the
    // old or the new content, and a failed write leaves the old table in place. The inner block
    // closes the file before the rename.
    const std::string fresh = std::string(MOUNT_TABLE) + ".new";
    {
        std::ofstream file(fresh, std::ios::trunc);
        for (const Mount& mount : mounts)
        {
            char flags[20];
            std::snprintf(flags, sizeof flags, "%lx", mount.m_Flags);
            file << mount.m_Device << ' ' << mount.m_Directory << ' ' << mount.m_Type << ' ' << flags << '\n';
        }
        if (!file.flush())
        {
            return false;
        }
    }
    return std::rename(fresh.c_str(), MOUNT_TABLE) == 0;
}

// The partition device whose file is open on fd; empty when it is none.
std::string deviceOf(int fd)
{
    struct stat open = {};
    if (::fstat(fd, &open) != 0)
    {
        return std::string();
    }
    for (const Mount& mount : readTable())
    {
        struct stat device = {};
        const std::string file = deviceFile(mount.m_Device.c_str());
        // Device and inode number together identify a file, whatever path it was opened by. The
        // leading :: picks the host's stat over the function of the same name in this namespace.
        if (!file.empty() && ::stat(file.c_str(), &device) == 0 && device.st_dev == open.st_dev &&
            device.st_ino == open.st_ino)
        {
            return mount.m_Device;
        }
    }
    return std::string();
}
} // namespace

int stat(const char* path, struct stat* pStatus)
{
    const std::string file = deviceFile(path);
    if (file.empty())
    {
        return ::stat(path, pStatus);
    }
    if (::stat(file.c_str(), pStatus) != 0)
    {
        return -1;
    }
    // The file-type bits become those of a block device; the permission bits stay.
    pStatus->st_mode = S_IFBLK | (pStatus->st_mode & 07777);
    pStatus->st_blksize = BLOCK_SIZE;
    // Rounds up to whole blocks: 1000 bytes give (1000 + 511) / 512 = 2.
    pStatus->st_blocks =
        static_cast<blkcnt_t>((static_cast<uint64_t>(pStatus->st_size) + BLOCK_SIZE - 1) / BLOCK_SIZE);
    return 0;
}

int open(const char* path, int flags)
{
    const std::string file = deviceFile(path);
    return ::open(file.empty() ? path : file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

int devctl(int fd, int command, void* pData, size_t size, int* pInfo)
{
    if (pInfo != nullptr)
    {
        *pInfo = 0;
    }
    if (command != DEVCTL_GET_MOUNT_FLAGS)
    {
        return ENOTTY;
    }
    if (pData == nullptr || size < sizeof(uint32_t))
    {
        return EINVAL;
    }
    const std::string device = deviceOf(fd);
    if (device.empty())
    {
        return ENOENT;
    }
    for (const Mount& mount : readTable())
    {
        if (mount.m_Device == device)
        {
            const uint32_t flags = static_cast<uint32_t>(mount.m_Flags);
            // Copied bytewise because pData need not be aligned for a uint32_t.
            std::memcpy(pData, &flags, sizeof flags);
            return 0;
        }
    }
    return ENOENT;
}

int mount(const char* special, const char* dir, int flags, const char* type, const void*, int)
{
    const std::string file = deviceFile(special);
    struct stat status = {};
    // The checks run left to right, so status ends up describing dir, which the S_ISDIR test below
    // relies on.
    if (file.empty() || dir == nullptr || ::stat(file.c_str(), &status) != 0 || ::stat(dir, &status) != 0)
    {
        errno = ENOENT;
        return -1;
    }
    if (!S_ISDIR(status.st_mode))
    {
        errno = ENOTDIR;
        return -1;
    }
    if (type == nullptr || std::strcmp(type, "qnx6") != 0)
    {
        errno = EINVAL;
        return -1;
    }
    std::vector<Mount> mounts = readTable();
    // MOUNT_REMOUNT is a request and not a property of the mount, so it is not stored: 0x2001 is
    // kept as 1.
    const unsigned long kept = static_cast<unsigned long>(flags) & ~static_cast<unsigned long>(MOUNT_REMOUNT);
    bool found = false;
    for (Mount& mount : mounts)
    {
        if (mount.m_Device == special && mount.m_Directory == dir)
        {
            mount.m_Flags = kept;
            found = true;
        }
    }
    if (!found && (flags & MOUNT_REMOUNT) != 0)
    {
        errno = EINVAL;
        return -1;
    }
    // A plain mount of a pair already listed has only replaced its flags above, so no second line
    // is added.
    if (!found)
    {
        mounts.push_back(Mount{special, dir, type, kept});
    }
    if (!writeTable(mounts))
    {
        errno = EIO;
        return -1;
    }
    return 0;
}

} // namespace orv::qnx
