#ifndef SIM_PERSMASTER_PERSVALUEFILE_H
#define SIM_PERSMASTER_PERSVALUEFILE_H

#include "bus/persistence/common/PersistenceKey.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orv::sim::persmaster
{

using Values = std::map<orv::velmora::persistence::common::PersistenceKey, std::vector<uint8_t>>;

/**
 * The text form of stored values, for the initial values and the master's own store file:
 * one value a line, "NAMESPACE KEY VALUE". Namespace and key are decimal or 0x hexadecimal;
 * the value is "text" (the bytes between the first and the last double quote, as they are)
 * or hex: followed by two hex digits per byte ("hex:" alone is the empty value). Blank lines
 * and lines starting with # are skipped.
 */
class PersValueFile
{
public:
    /// Throws std::runtime_error naming the file and line of the first bad line.
    static Values parse(const std::string& text, const std::string& origin);
    /// Reads a file; a missing file holds no value, an unreadable one throws.
    static Values read(const std::string& path);
    static std::string format(const Values& values);
    /// Writes all values durably (shadow file, fsync, rename); false when that failed.
    static bool write(const std::string& path, const Values& values);
};

} // namespace orv::sim::persmaster

#endif
