#ifndef KARVEX_STATE_HARDWAREVARIANTTABLES_H
#define KARVEX_STATE_HARDWAREVARIANTTABLES_H

#include <cstdint>
#include <string>

namespace orv::velmora::common
{

/// The car maker's variant scheme: default coding words, variant ids, brand and region codes.
namespace variant
{

constexpr uint64_t ALL_BITS = ~uint64_t(0);
constexpr uint64_t BRAND_FIELD = 0x7E0;
constexpr uint64_t REGION_FIELD = 0x7800;

constexpr uint64_t BRAND_ZQ = 0x20;
constexpr uint64_t BRAND_LORN = 0x40;
constexpr uint64_t BRAND_MAVE = 0x80;
constexpr uint64_t BRAND_BREMT = 0x100;
constexpr uint64_t BRAND_BRUVEK = 0x200;
constexpr uint64_t BRAND_DALVINE = 0x400;

constexpr uint64_t REGION_EU = 0x800;
constexpr uint64_t REGION_NAR = 0x1000;
constexpr uint64_t REGION_ROA = 0x2000;
constexpr uint64_t REGION_CN = 0x4000;

/// Hardware variants with a row of their own; every higher variant has all bits set.
constexpr uint32_t VARIANT_COUNT = 48;

/// Variant id of a variant that has none.
const char* const NO_VARIANT_ID = "-----";

/// The default coding word of a hardware variant.
uint64_t getDefaultCodingWord(uint32_t variant);

/// The variant id of a hardware variant for the given brand and region bits; each bit field is
/// compared as a whole value, so several brand bits match no brand condition.
std::string getVariantId(uint32_t variant, uint64_t brandBits, uint64_t regionBits);

/// The software spare part number (11 characters) of a variant id; null for an unknown id.
const char* getSparePartNumber(const std::string& variantId);

/// The brand bit of an eeprom.ini brand text; 0 for a text that names no brand.
uint64_t brandOfText(const std::string& text);
/// The region bit of an eeprom.ini region text; 0 for a text that names no region.
uint64_t regionOfText(const std::string& text);

} // namespace variant

} // namespace orv::velmora::common

#endif
