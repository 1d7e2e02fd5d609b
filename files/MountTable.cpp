#include "files/MountTable.h"

#include "foundation/DecimalText.h"
#include "foundation/TextUtils.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::os::FileDescriptor;

namespace
{
// The blank-separated fields of line.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    while (start < line.size())
    {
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
    const std::string::size_type colon = text.find(':');
    if (colon == std::string::npos)
    {
        return false;
    }
    std::string::size_type pos = 0;
    uint64_t major = 0;
    uint64_t minor = 0;
    const std::string majorText = text.substr(0, colon);
    if (scanDecimal(majorText, pos, UINT32_MAX, major) != DecimalScan::FITS || pos != majorText.size())
    {
        return false;
    }
    pos = colon + 1;
    if (scanDecimal(text, pos, UINT32_MAX, minor) != DecimalScan::FITS || pos != text.size())
    {
        return false;
    }
    device = static_cast<uint64_t>(makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor)));
    return true;
}

// The mount a line of the table tells: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE
// SOURCE SUPER-OPTIONS".
bool mountOf(const std::string& line, MountTable::Mount& mount)
{
    const std::vector<std::string> fields = fieldsOf(line);
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-")
    {
        ++dash;
    }
    if (fields.size() < 6 || dash + 2 >= fields.size() || !deviceOf(fields[2], mount.m_Device))
    {
        return false;
    }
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
    const FileDescriptor table(::open(PATH, O_RDONLY | O_CLOEXEC));
    if (table.get() < 0)
    {
        return false;
    }
    std::string pending;
    char chunk[16384];
    for (;;)
    {
        const ssize_t count = ::read(table.get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            return false;
        }
        if (count == 0)
        {
            return true;
        }
        pending.append(chunk, static_cast<std::size_t>(count));
        std::string::size_type start = 0;
        for (std::string::size_type end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
        {
            Mount mount;
            if (!mountOf(pending.substr(start, end - start), mount))
            {
                errno = EINVAL;
                return false;
            }
            if (!visit(mount))
            {
                return true;
            }
        }
        pending.erase(0, start);
    }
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
