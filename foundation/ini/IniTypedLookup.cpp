#include "foundation/ini/IniTypedLookup.h"

#include <cstdlib>
#include <limits>

namespace orv::common::ini
{

void splitDottedName(const std::string& name, std::string& section, std::string& key)
{
    const size_t dot = name.find('.');
    if (dot == std::string::npos)
    {
        section.clear();
        key = name;
        return;
    }
    section = name.substr(0, dot);
    key = name.substr(dot + 1);
}

float toFloat(const std::string& text)
{
    // Beyond the float range the narrowing is undefined; give the infinity IEEE would.
    const double value = std::strtod(text.c_str(), nullptr);
    if (value > std::numeric_limits<float>::max())
    {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -std::numeric_limits<float>::max())
    {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

uint64_t toUInt64(const std::string& text)
{
    return std::strtoull(text.c_str(), nullptr, 10);
}

int64_t toInt64(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

int toInt(const std::string& text)
{
    // As atoi, but without its undefined behaviour on numbers beyond int.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

} // namespace orv::common::ini
