#include "files/NumberText.h"

#include "metainfo/api/Definitions.h"
#include "metainfo/api/MetaInfoError.h"

#include <cctype>
#include <limits>

namespace orv::velmora::system::swdownload::utils
{

using definitions::MetaInfoError;

uint64_t parseUInt64(const std::string& text)
{
    std::string::size_type pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
    {
        ++pos;
    }
    if (pos == text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
    {
        throw MetaInfoError("Invalid number value", definitions::INVALID_VALUE_ERROR);
    }
    const uint64_t limit = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
    {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        if (value > (limit - digit) / 10)
        {
            throw MetaInfoError("Invalid number value", definitions::INVALID_VALUE_ERROR);
        }
        value = value * 10 + digit;
    }
    return value;
}

std::string toString(int32_t value)
{
    return std::to_string(value);
}

std::string toString(uint64_t value)
{
    return std::to_string(value);
}

} // namespace orv::velmora::system::swdownload::utils
