/*
 * Checks the variant tables and the lookups over them: the default coding word, the variant id for
 * a brand and region, and the bits behind brand and region texts. A variant without a row gets
 * ALL_BITS as its word and ----- as its id, in gaps such as 27 as well as beyond the table. Brand
 * and region are passed as bit masks, so several bits may be set at once, which the id tests use.
 */
#include "state/HardwareVariantTables.h"

#include "state/HardwareVersionInfoImpl.h"

#include <gtest/gtest.h>
#include <string>

using orv::velmora::common::HardwareVersionInfoImpl;
namespace variant = orv::velmora::common::variant;

namespace
{

const uint64_t ZQ = variant::BRAND_ZQ;
const uint64_t MAVE = variant::BRAND_MAVE;
const uint64_t BREMT = variant::BRAND_BREMT;
const uint64_t EU = variant::REGION_EU;
const uint64_t NAR = variant::REGION_NAR;
const uint64_t ROA = variant::REGION_ROA;

TEST(HardwareVariantTablesTest, defaultCodingWords)
{
    // Covers the gaps as well as 48 and 0xFFFFFFFF, for which the lookup must return before it
    // would index past the table.
    const struct
    {
        uint32_t variant;
        uint64_t word;
    } cases[] = {
        {0, 0x0A9A650829},
        {1, 0x0A556508B2},
        {5, 0x0A55691032},
        {34, 0x0EBB6509A9},
        {12, variant::ALL_BITS},
        {16, variant::ALL_BITS},
        {20, variant::ALL_BITS},
        {27, variant::ALL_BITS},
        {36, variant::ALL_BITS},
        {48, variant::ALL_BITS},
        {0xFFFFFFFF, variant::ALL_BITS},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.word, variant::getDefaultCodingWord(c.variant)) << c.variant;
    }
}

TEST(HardwareVariantTablesTest, everyRowAllowsABrandAndARegion)
{
    // An empty field would leave a coding word with no brand or region to choose from. Variants
    // without a row pass through ALL_BITS.
    for (uint32_t v = 0; v < variant::VARIANT_COUNT; ++v)
    {
        const uint64_t word = variant::getDefaultCodingWord(v);
        EXPECT_NE(0u, word & variant::BRAND_FIELD) << v;
        EXPECT_NE(0u, word & variant::REGION_FIELD) << v;
    }
}

TEST(HardwareVariantTablesTest, variantIds)
{
    // Variant 34 picks by brand: 17206 for ZQ, 37206 for BREMT and 47203 for MAVE. ZQ | BREMT
    // equals neither single bit and so also ends at 47203, though both bits are in it.
    const struct
    {
        uint32_t variant;
        uint64_t brand;
        uint64_t region;
        const char* id;
    } cases[] = {
        {0, MAVE, ROA, "17206"},        {40, ZQ, EU, "17206"},         {47, ZQ, EU, "17224"},
        {32, BREMT, ROA, "37215"},      {32, ZQ, ROA, "17213"},        {32, BREMT, EU, "17205"},
        {32, BREMT | ZQ, ROA, "17213"}, {34, ZQ, EU, "17206"},         {34, BREMT, NAR, "37206"},
        {34, MAVE, EU, "47203"},        {34, ZQ | BREMT, EU, "47203"}, {45, BREMT, EU, "37214"},
        {45, ZQ, EU, "17212"},          {12, ZQ, EU, "-----"},         {27, ZQ, EU, "-----"},
        {36, ZQ, EU, "-----"},          {48, ZQ, EU, "-----"},         {1000, ZQ, EU, "-----"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.id, HardwareVersionInfoImpl::deriveVariantId(c.variant, c.brand, c.region))
            << c.variant << " " << c.brand << " " << c.region;
    }
}

TEST(HardwareVariantTablesTest, conditionalIdsTellTheirCasesApart)
{
    // The second brand and region pair of a row differs from the first in one part, and that
    // change alone must change the id.
    const struct
    {
        uint32_t variant;
        uint64_t brand;
        uint64_t region;
        uint64_t otherBrand;
        uint64_t otherRegion;
    } cases[] = {
        {1, MAVE, EU, ZQ, EU},    {6, MAVE, NAR, ZQ, NAR},    {8, MAVE, ROA, ZQ, ROA}, {11, MAVE, EU, ZQ, EU},
        {3, MAVE, ROA, MAVE, EU}, {3, MAVE, ROA, ZQ, ROA},    {3, ZQ, ROA, ZQ, EU},    {3, MAVE, EU, ZQ, EU},
        {28, ZQ, ROA, ZQ, EU},    {31, MAVE, ROA, MAVE, NAR},
    };
    for (const auto& c : cases)
    {
        EXPECT_NE(variant::getVariantId(c.variant, c.brand, c.region),
                  variant::getVariantId(c.variant, c.otherBrand, c.otherRegion))
            << c.variant;
        // Several brand bits match no brand condition.
        EXPECT_EQ(variant::getVariantId(c.variant, ZQ, c.otherRegion),
                  variant::getVariantId(c.variant, MAVE | ZQ, c.otherRegion))
            << c.variant;
    }
}

TEST(HardwareVariantTablesTest, everyVariantBelow48HasAnIdOrNone)
{
    for (uint32_t v = 0; v < variant::VARIANT_COUNT; ++v)
    {
        const std::string id = variant::getVariantId(v, ZQ, EU);
        // 12 to 20, 27 and 36 are the gaps; outside them ZQ in EU must give five decimal digits.
        const bool none = (v >= 12 && v <= 20) || v == 27 || v == 36;
        if (none)
        {
            EXPECT_EQ("-----", id) << v;
        }
        else
        {
            EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789")) << v;
            EXPECT_EQ(5u, id.size()) << v;
        }
    }
}

TEST(HardwareVariantTablesTest, brandAndRegionTexts)
{
    // Brands take single bits from 0x20 to 0x400 and regions carry on from 0x800 to 0x4000, so
    // both fit in one coding word. Texts are compared exactly: RoA is known, ROA gives 0.
    EXPECT_EQ(0x20u, variant::brandOfText("ZQ"));
    EXPECT_EQ(0x40u, variant::brandOfText("lorn"));
    EXPECT_EQ(0x80u, variant::brandOfText("mave"));
    EXPECT_EQ(0x100u, variant::brandOfText("bremt"));
    EXPECT_EQ(0x200u, variant::brandOfText("bruvek"));
    EXPECT_EQ(0x400u, variant::brandOfText("dalvine"));
    EXPECT_EQ(0u, variant::brandOfText("zq"));
    EXPECT_EQ(0x800u, variant::regionOfText("EU"));
    EXPECT_EQ(0x1000u, variant::regionOfText("NAR"));
    EXPECT_EQ(0x2000u, variant::regionOfText("RoA"));
    EXPECT_EQ(0x4000u, variant::regionOfText("CN"));
    EXPECT_EQ(0u, variant::regionOfText("ROA"));
}

} // namespace
