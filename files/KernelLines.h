#ifndef KARVEX_FILES_KERNELLINES_H
#define KARVEX_FILES_KERNELLINES_H

#include <functional>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

/// The tables the kernel writes as lines of text (/proc, sysfs), read a line at a time.
class KernelLines
{
public:
    KernelLines() = delete;

    /**
     * Calls each with every line of the file at path (opened relative to folder), without its end,
     * until each returns false. False, errno set, where the file cannot be read. Only one line is
     * in memory at a time.
     */
    static bool forEach(int folder, const std::string& path,
                        const std::function<bool(const std::string&)>& each);

    /// The device numbers of "MAJOR:MINOR" (decimal, as sysfs and the mount table write them) from
    /// pos on, pos left behind them; false where the text does not read so.
    static bool scanDevice(const std::string& text, std::string::size_type& pos, unsigned& majorNumber,
                           unsigned& minorNumber);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
