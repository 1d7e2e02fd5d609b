#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace orv::velmora::system::swdownload::definitions
{

/// Name of the release description in a release's folder.
const char* const METAINFO_FILE_NAME = "metainfo2.txt";

/// Error code of a number or checksum text that cannot be read.
constexpr int INVALID_VALUE_ERROR = 4;

/// Reads a decimal unsigned 32-bit number from the start of the text: leading white space is
/// skipped, anything after the digits is ignored. Throws MetaInfoError "Invalid number value"
/// (code 4) when the text does not start with a digit (a sign included) or the number does
/// not fit into 32 bits.
uint32_t toUnsigned(const std::string& text);

/// The same reading with the given largest value (64-bit sizes read up to 2^64 - 1).
uint64_t toUnsignedUpTo(const std::string& text, uint64_t limit);

/// An instance or hardware index written as text: the whole text must be a decimal number
/// from 0 to 255; anything else gives 0, never a value wrapped into 8 bits.
uint8_t toIndex(const std::string& text);

/// Reads one unsigned decimal number from a text stream: leading white space is skipped, the
/// digits are consumed. A sign or any other non-digit sets failbit and returns false. Values
/// above 2^32 - 1 come back as 2^32, so callers can tell "too large" without overflow.
bool readDecimal(std::istream& in, uint64_t& value);

/// An index read with readDecimal: a number above 255 gives 0, as for toIndex.
uint8_t indexFromDecimal(uint64_t value);

} // namespace orv::velmora::system::swdownload::definitions
