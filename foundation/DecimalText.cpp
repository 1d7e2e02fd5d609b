/*
 * Reads unsigned decimals from text by moving the caller's position forward, so calls can be
 * chained over one string.
 */
#include "foundation/DecimalText.h"

#include <cctype>

namespace orv::velmora::system::swdownload::utils
{

DecimalScan scanDecimal(const std::string& text, std::string::size_type& pos, uint64_t limit, uint64_t& value)
{
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
    {
        return DecimalScan::NO_DIGITS;
    }
    bool tooLarge = false;
    value = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
    {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Tested before multiplying, so value stays within limit: with limit 255 and value 25,
        // digit 5 passes as (255 - 5) / 10 is 25, digit 6 fails as 249 / 10 is 24.
        if (tooLarge || digit > limit || value > (limit - digit) / 10)
        {
            tooLarge = true;
            continue;
        }
        value = value * 10 + digit;
    }
    if (tooLarge)
    {
        value = limit;
        return DecimalScan::TOO_LARGE;
    }
    return DecimalScan::FITS;
}

void skipSpace(const std::string& text, std::string::size_type& pos)
{
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
    {
        ++pos;
    }
}

} // namespace orv::velmora::system::swdownload::utils
