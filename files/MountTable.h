#ifndef KARVEX_FILES_MOUNTTABLE_H
#define KARVEX_FILES_MOUNTTABLE_H

#include <cstdint>
#include <functional>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The mounts the calling thread sees, as the kernel lists them in its mountinfo, read a line at a
 * time: a table of thousands of mounts takes no more memory than its longest line.
 */
class MountTable
{
public:
    MountTable() = delete;

    /// Where the kernel lists them for the calling thread.
    static const char* const PATH;

    /// One mount, its paths with the kernel's \ooo escapes undone.
    struct Mount
    {
        uint64_t m_Id = 0;        // the mount's own ID, as statx's STATX_MNT_ID tells it
        uint64_t m_Parent = 0;    // the ID of the mount it is mounted on
        uint64_t m_Device = 0;    // as st_dev tells it for a file on it
        std::string m_Root;       // the folder (or file) of its file system mounted
        std::string m_MountPoint; // where
        std::string m_Type;       // "ext4", "tmpfs", ...
        std::string m_Options;    // its file system's own options ("rw,size=1024k,huge=always")
    };

    /**
     * Calls visit for each mount until it returns false. False, errno set, where the table cannot
     * be read whole (EINVAL: a line that does not read as a mount).
     */
    static bool forEach(const std::function<bool(const Mount&)>& visit);

    /// forEach over the table at path, opened relative to folder: another mount namespace's
    /// (/proc/PID/mountinfo).
    static bool forEachIn(int folder, const std::string& path,
                          const std::function<bool(const Mount&)>& visit);

    /// The first mount of the file system of device; false where none is listed or the table cannot
    /// be read.
    static bool find(uint64_t device, Mount& mount);

    /// Whether options (a comma-separated list) hold name=value, or name alone where value is empty.
    static bool hasOption(const std::string& options, const std::string& name, std::string* pValue = nullptr);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
