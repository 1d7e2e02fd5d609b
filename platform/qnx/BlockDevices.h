#ifndef ORV_QNX_BLOCKDEVICES_H
#define ORV_QNX_BLOCKDEVICES_H

// The calls on the unit's eMMC partitions and their file systems, over the simulated unit.
// A partition device "/dev/NAME" is the file DEVICE_DIRECTORY/NAME of the unit root (its
// length is the partition's size, so it may be sparse); what is mounted where, with which
// flags, is kept in MOUNT_TABLE, one line per mount: "DEVICE MOUNT-POINT TYPE FLAGS" (flags
// in hexadecimal). Paths outside "/dev/" are the host's own.

#include <cstddef>
#include <sys/stat.h>

namespace orv::qnx
{

constexpr const char* DEVICE_DIRECTORY = "/orv/sim/dev";
constexpr const char* MOUNT_TABLE = "/orv/sim/mounts";

/// devctl command: the mount flags of the file system on the device (a 4-byte answer).
constexpr int DEVCTL_GET_MOUNT_FLAGS = 0x40040103;
/// mount flags.
constexpr int MOUNT_READ_ONLY = 0x1;
constexpr int MOUNT_REMOUNT = 0x2000;

/// stat; a partition device reports block size 512 and its length in blocks, whatever the
/// file occupies on the host.
int stat(const char* path, struct stat* pStatus);
/// open (never following a link); a partition device opens its file.
int open(const char* path, int flags);
/**
 * The device command on an open partition device; 0, or an errno value (ENOTTY for an
 * unknown command or a descriptor that is no partition, EINVAL for a short answer buffer,
 * ENOENT for a device that is not mounted).
 */
int devctl(int fd, int command, void* pData, size_t size, int* pInfo);
/**
 * Mounts the device on the directory; with MOUNT_REMOUNT changes the flags of the mount that
 * is there. 0, or -1 with errno: ENOENT for a missing device or directory, ENOTDIR, EINVAL
 * for another file-system type or a remount of what is not mounted there, EIO when the mount
 * table cannot be written.
 */
int mount(const char* special, const char* dir, int flags, const char* type, const void* pData,
          int dataLength);

} // namespace orv::qnx

#endif
