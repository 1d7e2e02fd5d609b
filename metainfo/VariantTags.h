#pragma once

#include "foundation/ini/IniMap.h"

#include <string>

namespace orv::common::logging
{
class Logger;
}

namespace orv::velmora::system::swdownload::metainfo
{

/// What the variant keys of one section say about a unit.
enum class VariantAnswer
{
    NO_KEY,   ///< the section has no "Variant" key
    SKIP,     ///< "SkipCheckVariant" is "true"
    MATCH,    ///< "Variant", "Variant2", ... up to the first gap holds the unit's id
    NO_MATCH, ///< none of those tags holds it
};

/**
 * The one reading of a section's variant tags, used by release detection and by the plan
 * builder, which differ only in what a section without tags means. Logs the skip (level 3),
 * the unit's id and every tag tested (level 1) on the caller's logger.
 */
VariantAnswer testVariantTags(const orv::common::ini::IniMapSection& section, const std::string& variantId,
                              const orv::common::logging::Logger& logger);

} // namespace orv::velmora::system::swdownload::metainfo
