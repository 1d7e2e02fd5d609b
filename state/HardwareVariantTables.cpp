#include "state/HardwareVariantTables.h"

namespace orv::velmora::common::variant
{

namespace
{

// Rows marked "*" stand in for the maker's scheme until its words are filled in: each allows
// the brands and regions its variant's ids tell apart, with the devices of a sibling row.
const uint64_t DEFAULT_CODING_WORDS[VARIANT_COUNT] = {
    0x0A9A650829ULL, //  0
    0x0A556508B2ULL, //  1
    0x0A55650832ULL, //  2 *
    0x0A9A6529A9ULL, //  3 *
    0x0A55691032ULL, //  4 *
    0x0A55691032ULL, //  5
    0x0A556910B2ULL, //  6 *
    0x0A55652032ULL, //  7 *
    0x0A556520B2ULL, //  8 *
    0x0A55654032ULL, //  9 *
    0x0A9A650849ULL, // 10 *
    0x0A556540B2ULL, // 11 *
    ALL_BITS,        // 12
    ALL_BITS,        // 13
    ALL_BITS,        // 14
    ALL_BITS,        // 15
    ALL_BITS,        // 16
    ALL_BITS,        // 17
    ALL_BITS,        // 18
    ALL_BITS,        // 19
    ALL_BITS,        // 20
    0x0A55691052ULL, // 21 *
    0x0A9A650909ULL, // 22 *
    0x0A55691112ULL, // 23 *
    0x0A9A650A09ULL, // 24 *
    0x0A9A650C09ULL, // 25 *
    0x0A55652612ULL, // 26 *
    ALL_BITS,        // 27
    0x0A55652832ULL, // 28 *
    0x0A55651872ULL, // 29 *
    0x0A9A650889ULL, // 30 *
    0x0A55656092ULL, // 31 *
    0x0A9A652929ULL, // 32 *
    0x0A55652112ULL, // 33 *
    0x0EBB6509A9ULL, // 34
    0x0A556911B2ULL, // 35 *
    ALL_BITS,        // 36
    0x0A55652052ULL, // 37 *
    0x0A55653832ULL, // 38 *
    0x0A55691092ULL, // 39 *
    0x0A9A650829ULL, // 40 *
    0x0A9A650869ULL, // 41 *
    0x0A55654212ULL, // 42 *
    0x0A55691412ULL, // 43 *
    0x0A9A6548A9ULL, // 44 *
    0x0A9A650929ULL, // 45 *
    0x0A55656032ULL, // 46 *
    0x0A55651872ULL, // 47 *
};

// One row per id; the first row of the variant whose conditions hold gives the id. A condition
// of 0 holds for every value.
struct VariantIdRow
{
    uint32_t variant;
    uint64_t brand;
    uint64_t region;
    const char* id;
};

// Ids marked "*" stand in for the maker's scheme until its ids are filled in.
const VariantIdRow VARIANT_IDS[] = {
    {0, 0, 0, "17206"},
    {1, BRAND_MAVE, 0, "27201"},          // *
    {1, 0, 0, "17201"},                   // *
    {2, 0, 0, "17202"},                   // *
    {3, BRAND_MAVE, REGION_ROA, "27233"}, // *
    {3, BRAND_MAVE, 0, "27203"},          // *
    {3, 0, REGION_ROA, "17233"},          // *
    {3, 0, 0, "17203"},                   // *
    {4, 0, 0, "17204"},                   // *
    {5, 0, 0, "17207"},                   // *
    {6, BRAND_MAVE, 0, "27208"},          // *
    {6, 0, 0, "17208"},                   // *
    {7, 0, 0, "17209"},                   // *
    {8, BRAND_MAVE, 0, "27210"},          // *
    {8, 0, 0, "17210"},                   // *
    {9, 0, 0, "17211"},                   // *
    {10, 0, 0, "17214"},                  // *
    {11, BRAND_MAVE, 0, "27215"},         // *
    {11, 0, 0, "17215"},                  // *
    {21, 0, 0, "17216"},                  // *
    {22, 0, 0, "37201"},                  // *
    {23, 0, 0, "37202"},                  // *
    {24, 0, 0, "57201"},                  // *
    {25, 0, 0, "67201"},                  // *
    {26, 0, 0, "57202"},                  // *
    {28, 0, REGION_ROA, "17228"},         // *
    {28, 0, 0, "17218"},                  // *
    {29, 0, 0, "17219"},                  // *
    {30, 0, 0, "27220"},                  // *
    {31, 0, REGION_ROA, "27231"},         // *
    {31, 0, 0, "27221"},                  // *
    {32, BRAND_BREMT, REGION_ROA, "37215"},
    {32, 0, REGION_ROA, "17213"},
    {32, 0, 0, "17205"},
    {33, 0, 0, "37203"}, // *
    {34, BRAND_ZQ, 0, "17206"},
    {34, BRAND_BREMT, 0, "37206"},
    {34, 0, 0, "47203"},
    {35, 0, 0, "17222"}, // *
    {37, 0, 0, "47204"}, // *
    {38, 0, 0, "17223"}, // *
    {39, 0, 0, "27224"}, // *
    {40, 0, 0, "17206"},
    {41, 0, 0, "17225"}, // *
    {42, 0, 0, "57203"}, // *
    {43, 0, 0, "67202"}, // *
    {44, 0, 0, "17226"}, // *
    {45, BRAND_BREMT, 0, "37214"},
    {45, 0, 0, "17212"},
    {46, 0, 0, "17227"}, // *
    {47, 0, 0, "17224"},
};

struct TextBit
{
    const char* text;
    uint64_t bit;
};

const TextBit BRANDS[] = {
    {"ZQ", BRAND_ZQ},       {"lorn", BRAND_LORN},     {"mave", BRAND_MAVE},
    {"bremt", BRAND_BREMT}, {"bruvek", BRAND_BRUVEK}, {"dalvine", BRAND_DALVINE},
};

const TextBit REGIONS[] = {
    {"EU", REGION_EU},
    {"NAR", REGION_NAR},
    {"RoA", REGION_ROA},
    {"CN", REGION_CN},
};

template <size_t N> uint64_t bitOfText(const TextBit (&table)[N], const std::string& text)
{
    for (const TextBit& row : table)
    {
        if (text == row.text)
        {
            return row.bit;
        }
    }
    return 0;
}

struct VariantPartNumber
{
    const char* m_VariantId;
    const char* m_PartNumber;
};

// Software spare part numbers by variant id. Placeholder rows in the form of the car
// maker's scheme (9 or 10 significant characters, blanks to 11); replace them with the
// scheme's data when it is supplied.
const VariantPartNumber SPARE_PART_NUMBERS[] = {
    {"17201", "KV035801A  "}, {"17202", "KV035801B  "}, {"17203", "KV035801C  "}, {"17204", "KV035801D  "},
    {"17205", "KV035801E  "}, {"17206", "KV035802A  "}, {"17207", "KV035802B  "}, {"17208", "KV035802C  "},
    {"17209", "KV035802D  "}, {"17210", "KV035802E  "}, {"17211", "KV035803A  "}, {"17212", "KV035803B  "},
    {"17213", "KV035803C  "}, {"17214", "KV035803D  "}, {"17215", "KV035803E  "}, {"17216", "KV035804A  "},
    {"17217", "KV035804B  "}, {"17218", "KV035804C  "}, {"17219", "KV035804D  "}, {"17220", "KV035804E  "},
    {"17221", "KV035805A  "}, {"17222", "KV035805B  "}, {"17223", "KV035805C  "}, {"17224", "KV035805D  "},
    {"27201", "KV1035801A "}, {"27202", "KV1035801B "}, {"27203", "KV1035801C "}, {"27204", "KV1035801D "},
    {"27205", "KV1035801E "}, {"27206", "KV1035802A "}, {"27207", "KV1035802B "}, {"27208", "KV1035802C "},
    {"37201", "KV2035801A "}, {"37202", "KV2035801B "}, {"37203", "KV2035801C "}, {"37204", "KV2035801D "},
    {"37205", "KV2035801E "}, {"37206", "KV2035802A "}, {"37213", "KV2035802B "}, {"37214", "KV2035802C "},
    {"37215", "KV2035802D "}, {"47201", "KV3035801A "}, {"47202", "KV3035801B "}, {"47203", "KV3035801C "},
    {"47204", "KV3035801D "}, {"47205", "KV3035801E "}, {"47206", "KV3035802A "}, {"47207", "KV3035802B "},
};
static_assert(sizeof(SPARE_PART_NUMBERS) / sizeof(SPARE_PART_NUMBERS[0]) == VARIANT_COUNT,
              "one row per variant code");

} // namespace

uint64_t getDefaultCodingWord(uint32_t variant)
{
    return variant < VARIANT_COUNT ? DEFAULT_CODING_WORDS[variant] : ALL_BITS;
}

std::string getVariantId(uint32_t variant, uint64_t brandBits, uint64_t regionBits)
{
    for (const VariantIdRow& row : VARIANT_IDS)
    {
        if (row.variant == variant && (row.brand == 0 || row.brand == brandBits) &&
            (row.region == 0 || row.region == regionBits))
        {
            return row.id;
        }
    }
    return NO_VARIANT_ID;
}

const char* getSparePartNumber(const std::string& variantId)
{
    for (const VariantPartNumber& row : SPARE_PART_NUMBERS)
    {
        if (variantId == row.m_VariantId)
        {
            return row.m_PartNumber;
        }
    }
    return nullptr;
}

uint64_t brandOfText(const std::string& text)
{
    return bitOfText(BRANDS, text);
}

uint64_t regionOfText(const std::string& text)
{
    return bitOfText(REGIONS, text);
}

} // namespace orv::velmora::common::variant
