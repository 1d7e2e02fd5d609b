#ifndef KARVEX_FOUNDATION_DECIMALTEXT_H
#define KARVEX_FOUNDATION_DECIMALTEXT_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

/// What scanDecimal found.
enum class DecimalScan
{
    NO_DIGITS, ///< text[pos] is no digit (a sign included)
    FITS,      ///< value holds the number
    TOO_LARGE  ///< the number is above limit; value is limit
};

/**
 * The one scan of an unsigned decimal number in text: reads the digits from pos on and leaves
 * pos behind the last of them. Never overflows, whatever the number of digits. The readers of
 * the different formats (release descriptions, hashes lists, the journal, module keys) differ
 * only in what they skip before and what they make of a number that is too large.
 */
DecimalScan scanDecimal(const std::string& text, std::string::size_type& pos, uint64_t limit,
                        uint64_t& value);

/// pos moves past white space.
void skipSpace(const std::string& text, std::string::size_type& pos);

} // namespace orv::velmora::system::swdownload::utils

#endif
