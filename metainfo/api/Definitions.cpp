/*
 * Reads bounded unsigned numbers from strings and streams. The plain number readers throw on bad
 * text, the index functions fall back to 0, and the stream reader reports failure through the
 * stream's state.
 */
#include "metainfo/api/Definitions.h"

#include "foundation/DecimalText.h"
#include "metainfo/api/MetaInfoError.h"

#include <cctype>
#include <istream>
#include <limits>

namespace orv::velmora::system::swdownload::definitions
{

uint64_t toUnsignedUpTo(const std::string& text, uint64_t limit)
{
    std::string::size_type pos = 0;
    utils::skipSpace(text, pos);
    // Digits only: a stream extraction would turn "-1" into 4294967295.
    uint64_t value = 0;
    if (utils::scanDecimal(text, pos, limit, value) != utils::DecimalScan::FITS)
    {
        throw MetaInfoError("Invalid number value", INVALID_VALUE_ERROR);
    }
    return value;
}

uint32_t toUnsigned(const std::string& text)
{
    // The limit passed here makes the cast lossless.
    return static_cast<uint32_t>(toUnsignedUpTo(text, std::numeric_limits<uint32_t>::max()));
}

namespace
{
constexpr uint64_t TOO_LARGE = uint64_t(std::numeric_limits<uint32_t>::max()) + 1;
constexpr uint64_t INDEX_MAX = 255;
} // namespace

uint8_t toIndex(const std::string& text)
{
    std::string::size_type pos = 0;
    uint64_t value = 0;
    // No space is skipped and the scan must reach the end of the text, so " 7", "7a" and "256" all
    // give 0.
    const bool whole =
        utils::scanDecimal(text, pos, INDEX_MAX, value) == utils::DecimalScan::FITS && pos == text.size();
    return whole ? static_cast<uint8_t>(value) : 0;
}

bool readDecimal(std::istream& in, uint64_t& value)
{
    in >> std::ws;
    // At the end of the stream peek returns EOF, which is no digit, so empty input fails here too.
    if (!std::isdigit(in.peek()))
    {
        in.setstate(std::ios::failbit);
        return false;
    }
    value = 0;
    while (std::isdigit(in.peek()))
    {
        value = value * 10 + static_cast<uint64_t>(in.get() - '0');
        // Capping after each digit keeps the next step near 10 * 2^32, far below the 64-bit limit,
        // while the remaining digits are still consumed.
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
