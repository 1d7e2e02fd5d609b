/*
 * Turns version text into a list of numbers and back, and tests whether one list starts with
 * another.
 */
#include "metainfo/ComponentVersion.h"

#include "metainfo/api/Definitions.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace orv::velmora::system::swdownload::metainfo
{

ComponentVersion parseVersion(const std::string& text)
{
    ComponentVersion version;
    std::istringstream in(text);
    uint64_t number = 0;
    while (definitions::readDecimal(in, number) && number <= std::numeric_limits<uint32_t>::max())
    {
        // The separator, whatever it is; the text may also end here.
        char separator = 0;
        in >> separator;
        // Stored before the stream is checked, so the last number counts although no separator
        // follows: for "1.2" the 2 is stored, then the failed read ends the loop.
        version.push_back(static_cast<uint32_t>(number));
        if (!in)
        {
            break;
        }
    }
    return version;
}

ComponentVersion makeVersion(const uint32_t* numbers, std::size_t count)
{
    return ComponentVersion(numbers, numbers + count);
}

std::string versionToString(const ComponentVersion& version)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < version.size(); ++i)
    {
        out << (i == 0 ? "" : ".") << version[i];
    }
    return out.str();
}

bool isVersionPrefix(const ComponentVersion& version, const ComponentVersion& prefix)
{
    // The size test comes first because std::equal reads as many numbers from version as prefix
    // has.
    return prefix.size() <= version.size() && std::equal(prefix.begin(), prefix.end(), version.begin());
}

} // namespace orv::velmora::system::swdownload::metainfo
