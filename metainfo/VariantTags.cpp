/*
 * Decides from a section's tags whether it fits a unit: a missing first tag ends the test, then
 * the skip key is looked at, then the numbered tags in turn.
 */
#include "metainfo/VariantTags.h"

#include "foundation/TextUtils.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::system::swdownload::metainfo
{

namespace
{
const char* const KEY_VARIANT = "Variant";
const char* const KEY_SKIP_CHECK_VARIANT = "SkipCheckVariant";
const char* const VALUE_TRUE = "true";
} // namespace

VariantAnswer testVariantTags(const orv::common::ini::IniMapSection& section, const std::string& variantId,
                              const orv::common::logging::Logger& logger)
{
    // Comes before the skip test, so "SkipCheckVariant" has no effect in a section without
    // "Variant".
    if (section.find(KEY_VARIANT) == section.end())
    {
        return VariantAnswer::NO_KEY;
    }
    const auto skip = section.find(KEY_SKIP_CHECK_VARIANT);
    if (skip != section.end() && utils::unquote(skip->second) == VALUE_TRUE)
    {
        logger << 3 << "metainfo contain SkipCheckVariant = true";
        return VariantAnswer::SKIP;
    }
    logger << 1 << "Test for variant " << variantId << ".";
    for (unsigned k = 1;; ++k)
    {
        // The first tag carries no number, so "Variant1" is never looked up. With only "Variant"
        // and "Variant3" present, the search stops at the missing "Variant2".
        const std::string key = k == 1 ? std::string(KEY_VARIANT) : KEY_VARIANT + std::to_string(k);
        const auto found = section.find(key);
        if (found == section.end())
        {
            return VariantAnswer::NO_MATCH;
        }
        logger << 1 << "Test variant tag: \"" << key << " = " << found->second << "\"";
        if (utils::unquote(found->second) == variantId)
        {
            return VariantAnswer::MATCH;
        }
    }
}

} // namespace orv::velmora::system::swdownload::metainfo
