/*
 * Turns the lines of the kernel's mount table into Mount records for a visitor. KernelLines
 * delivers the lines and mountOf splits and checks them. A line that does not parse ends the
 * reading and is reported as EINVAL, which keeps it apart from a visitor's own stop. The option
 * search works on a comma-separated list such as a record's m_Options.
 */
#include "files/MountTable.h"

#include "files/KernelLines.h"
#include "foundation/DecimalText.h"
#include "foundation/TextUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
// The blank-separated fields of line.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    while (start < line.size())
    {
        // The last field ends at the line's end, and a run of blanks adds no empty field.
        const std::string::size_type end = std::min(line.find(' ', start), line.size());
        if (end > start)
        {
            fields.push_back(line.substr(start, end - start));
        }
        start = end + 1;
    }
    return fields;
}

// "MAJOR:MINOR" as a device number; false where it does not read so.
bool deviceOf(const std::string& text, uint64_t& device)
{
    std::string::size_type pos = 0;
    unsigned majorNumber = 0;
    unsigned minorNumber = 0;
    if (!KernelLines::scanDevice(text, pos, majorNumber, minorNumber) || pos != text.size())
    {
        return false;
    }
    // makedev packs the numbers as st_dev does, so the two can be compared directly.
    device = static_cast<uint64_t>(makedev(majorNumber, minorNumber));
    return true;
}

// The parent mount's ID of a line's second field.
bool parentOf(const std::string& text, uint64_t& parent)
{
    std::string::size_type pos = 0;
    return scanDecimal(text, pos, UINT64_MAX, parent) == DecimalScan::FITS && pos == text.size();
}

// The mount a line of the table tells: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE
// SOURCE SUPER-OPTIONS".
bool mountOf(const std::string& line, MountTable::Mount& mount)
{
    const std::vector<std::string> fields = fieldsOf(line);
    // The number of tags varies, so the "-" is searched for from index 6. In "36 35 8:1 / /mnt rw
    // shared:1 - ext4 /dev/sda1 rw" it is field 7, the type field 8 and the super-options field
    // 10. Without a "-" the check below fails.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-")
    {
        ++dash;
    }
    std::string::size_type pos = 0;
    if (fields.size() < 6 || dash + 2 >= fields.size() ||
        scanDecimal(fields[0], pos, UINT64_MAX, mount.m_Id) != DecimalScan::FITS || pos != fields[0].size() ||
        !parentOf(fields[1], mount.m_Parent) || !deviceOf(fields[2], mount.m_Device))
    {
        return false;
    }
    // Unescaping must wait until the line is split, or a blank written as \040 would cut the path
    // in two.
    mount.m_Root = unescapeOctal(fields[3]);
    mount.m_MountPoint = unescapeOctal(fields[4]);
    mount.m_Type = fields[dash + 1];
    mount.m_Options = dash + 3 < fields.size() ? fields[dash + 3] : std::string();
    return true;
}
} // namespace

const char* const MountTable::PATH = "/proc/thread-self/mountinfo";

bool MountTable::forEach(const std::function<bool(const Mount&)>& visit)
{
    return forEachIn(AT_FDCWD, PATH, visit);
}

bool MountTable::forEachIn(int folder, const std::string& path,
                           const std::function<bool(const Mount&)>& visit)
{
    bool readable = true;
    const bool read = KernelLines::forEach(folder, path,
                                           [&](const std::string& line)
                                           {
                                               Mount mount;
                                               // A bad line stops the reading, so no later line can
                                               // overwrite this verdict.
                                               readable = mountOf(line, mount);
                                               return readable && visit(mount);
                                           });
    // When the read itself failed, errno already tells why and is left alone.
    if (read && !readable)
    {
        errno = EINVAL;
    }
    return read && readable;
}

bool MountTable::find(uint64_t device, Mount& mount)
{
    bool found = false;
    forEach(
        [&](const Mount& seen)
        {
            if (seen.m_Device != device)
            {
                return true;
            }
            // Copied because the record seen lives no longer than this call.
            mount = seen;
            found = true;
            return false;
        });
    return found;
}

bool MountTable::hasOption(const std::string& options, const std::string& name, std::string* pValue)
{
    std::string::size_type start = 0;
    while (start <= options.size())
    {
        const std::string::size_type end = std::min(options.find(',', start), options.size());
        const std::string option = options.substr(start, end - start);
        // Comparing with the "=" included keeps "size" from matching "sizes=1", while "size=1024k"
        // matches and gives "1024k".
        if (option == name || option.compare(0, name.size() + 1, name + "=") == 0)
        {
            if (pValue != nullptr)
            {
                *pValue = option.size() > name.size() ? option.substr(name.size() + 1) : std::string();
            }
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace orv::velmora::system::swdownload::utils
