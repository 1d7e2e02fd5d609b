#ifndef KARVEX_FOUNDATION_TEXTUTILS_H
#define KARVEX_FOUNDATION_TEXTUTILS_H

#include "platform/common/types/SmartPtr.h"
#include "platform/common/utils/StringUtils.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

// The framework's templates, so that the service's code reaches every helper as utils::.
using orv::common::utils::dirname;
using orv::common::utils::filename;
using orv::common::utils::split;

/// Strips characters of set from both ends of text, in place.
std::string& trim(std::string& text, const std::string& set);
/// Strips characters of set from the end of text, in place.
std::string& trimRight(std::string& text, const std::string& set);

/// text without one pair of enclosing double quotes (a copy when it has none).
std::string unquote(const std::string& text);

/// The value unchanged when it fits, else std::runtime_error.
uint16_t toUint16(int64_t value);
uint32_t toUint32(int64_t value);

/// The value of count (at most 8) hexadecimal digits at text, the first the most
/// significant; std::runtime_error for a longer count or another character.
uint32_t asciiHexToBin(const char* text, unsigned count);

/**
 * Splits "key=value" at the first '=' and strips blanks, tabs and '"' from both parts.
 * A part that is not empty after stripping is assigned to its output; the other output
 * is left unchanged. True only when both parts were found.
 */
bool splitKeyValue(const std::string& line, std::string& key, std::string& value);

/// The bytes as a list for log lines: "0xAB " for each of the first maxBytes bytes; "no data"
/// for no bytes. (One hexadecimal number of the bytes is cryptolib::toHexString.)
orv::common::types::SmartPtr<std::string> toHexString(const std::vector<uint8_t>& bytes, unsigned maxBytes);

/// The ending a noun takes for count: one for 1, many otherwise ("device" + pluralEnding(n),
/// "entr" + pluralEnding(n, "y", "ies")).
const char* pluralEnding(uint64_t count, const char* one = "", const char* many = "s");

/// A name as the kernel's tables write it (/proc/self/mountinfo, /proc/swaps) read back: each
/// backslash and three octal digits ("\040" for a space) stands for that byte; other text is kept.
std::string unescapeOctal(const std::string& text);

} // namespace orv::velmora::system::swdownload::utils

#endif
