#ifndef KARVEX_FILES_NUMBERTEXT_H
#define KARVEX_FILES_NUMBERTEXT_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

/**
 * Reads a decimal unsigned 64-bit number from the start of text: leading white space is
 * skipped, anything after the digits is ignored. Throws MetaInfoError "Invalid number value"
 * (code 4) when no digit comes first (a sign included, so "-1" never wraps) or the number
 * does not fit.
 */
uint64_t parseUInt64(const std::string& text);

/// Decimal text without sign for non-negative values and without leading zeros.
std::string toString(int32_t value);
std::string toString(uint64_t value);

} // namespace orv::velmora::system::swdownload::utils

#endif
