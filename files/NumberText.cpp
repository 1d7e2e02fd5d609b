/*
 * Converts between integers and decimal text, leaving the parsing to toUnsignedUpTo with the
 * largest 64-bit value as limit and the writing to std::to_string.
 */
#include "files/NumberText.h"

#include "metainfo/api/Definitions.h"

#include <limits>

namespace orv::velmora::system::swdownload::utils
{

uint64_t parseUInt64(const std::string& text)
{
    return definitions::toUnsignedUpTo(text, std::numeric_limits<uint64_t>::max());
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
