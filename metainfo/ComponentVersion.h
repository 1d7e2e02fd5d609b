#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::metainfo
{

/// A component's version as its numbers: 2.51.0 is {2, 51, 0}; empty is a valid version.
/// The vector's own comparisons are the version order: place by place, and on an equal
/// common part the shorter version first (1.2 < 1.10, 1.2 < 1.2.0).
using ComponentVersion = std::vector<uint32_t>;

/**
 * Reads numbers separated by any one character each ("1.2.3", "1-2-3"). Blanks before a
 * number or a separator are skipped. Reading stops, keeping what it has, at the end of the
 * text, at something that is not a number, or at a number above 32 bits: "1.2." gives 1.2,
 * "1..2" gives 1, "x2" gives the empty version.
 */
ComponentVersion parseVersion(const std::string& text);
/// The first count numbers of the array.
ComponentVersion makeVersion(const uint32_t* numbers, std::size_t count);
/// The numbers joined by "."; the empty version gives the empty text.
std::string versionToString(const ComponentVersion& version);
/// Whether prefix is the start of version: an installed 2.51.0 matches the required
/// versions 2, 2.51 and 2.51.0 and the empty one, not 2.5 or 2.51.0.1.
bool isVersionPrefix(const ComponentVersion& version, const ComponentVersion& prefix);

} // namespace orv::velmora::system::swdownload::metainfo
