#pragma once

#include <cstdint>
#include <string>

namespace orv::common::ini
{
class IniMap;
}

namespace orv::velmora::system::swdownload::metainfo
{

class MetaInfoParser;

/// The largest release description read; one byte more is refused.
constexpr uint32_t MAX_METAINFO_FILE_SIZE = 524288;
/// The refusal of a larger description.
const char* const TEXT_METAINFO_TOO_LARGE = "metainfo2.txt exceeds limit of 512kB";

/**
 * Reads the release description at path once: its sections and keys into the map (emptied
 * first), and into the reader the digest of the signed part (everything before the signature
 * section's header line) and the digest of the signed part without the "MetafileChecksum"
 * line of the common section. Throws std::runtime_error when the file cannot be read or is
 * larger than MAX_METAINFO_FILE_SIZE, IllFormedException for a line of no kind ("Syntax error
 * in line: " and its 1-based number) and for a section header behind the signature section,
 * and the map's error for a repeated section or key; the map then holds what was read so far.
 */
void readMetaInfoFile(MetaInfoParser& parser, const std::string& path, orv::common::ini::IniMap& map);

} // namespace orv::velmora::system::swdownload::metainfo
