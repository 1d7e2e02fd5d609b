#include "metainfo/api/Definitions.h"

#include "metainfo/api/MetaInfoError.h"

#include <cctype>
#include <istream>
#include <limits>

namespace orv::velmora::system::swdownload::definitions
{

uint32_t toUnsigned(const std::string& text)
{
    std::string::size_type pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
    {
        ++pos;
    }
    // Digits only: a stream extraction would turn "-1" into 4294967295.
    if (pos == text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
    {
        throw MetaInfoError("Invalid number value", INVALID_VALUE_ERROR);
    }
    uint64_t value = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
    {
        value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
        if (value > std::numeric_limits<uint32_t>::max())
        {
            throw MetaInfoError("Invalid number value", INVALID_VALUE_ERROR);
        }
    }
    return static_cast<uint32_t>(value);
}

namespace
{
constexpr uint64_t TOO_LARGE = uint64_t(std::numeric_limits<uint32_t>::max()) + 1;
constexpr uint64_t INDEX_MAX = 255;
} // namespace

uint8_t toIndex(const std::string& text)
{
    if (text.empty())
    {
        return 0;
    }
    uint64_t value = 0;
    for (char c : text)
    {
        if (!std::isdigit(static_cast<unsigned char>(c)))
        {
            return 0;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > INDEX_MAX)
        {
            return 0;
        }
    }
    return static_cast<uint8_t>(value);
}

bool readDecimal(std::istream& in, uint64_t& value)
{
    in >> std::ws;
    if (!std::isdigit(in.peek()))
    {
        in.setstate(std::ios::failbit);
        return false;
    }
    value = 0;
    while (std::isdigit(in.peek()))
    {
        value = value * 10 + static_cast<uint64_t>(in.get() - '0');
        if (value > TOO_LARGE)
        {
            value = TOO_LARGE;
        }
    }
    return true;
}

uint8_t indexFromDecimal(uint64_t value)
{
    return value > INDEX_MAX ? 0 : static_cast<uint8_t>(value);
}

} // namespace orv::velmora::system::swdownload::definitions
