/*
 * Pins down how C_CodingInformation packs its fields into 25 bytes. The tests cover the bus form
 * with its extra validity char, the rule each kind of field applies to values that do not fit, and
 * the layout of the field table together with access at its edges. Two helpers run a record
 * through the RpcBuffer operators, so the bus checks compare plain byte vectors.
 */
#include "diagnosis/api/C_CodingInformation.h"

#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <gtest/gtest.h>
#include <vector>

using orv::carcom::diagnosis::interfaces::general::C_CodingInformation;
using orv::common::ipc::RpcBuffer;
using Field = C_CodingInformation::Field;

namespace
{
// Copies the bytes out, since the local buffer is gone after the return.
std::vector<uint8_t> written(const C_CodingInformation& coding)
{
    RpcBuffer buffer;
    buffer << coding;
    return std::vector<uint8_t>(buffer.getData(), buffer.getData() + buffer.getSize());
}

// Lets a reader's exception through, which the check of a short payload relies on.
C_CodingInformation read(const std::vector<uint8_t>& bytes)
{
    RpcBuffer buffer;
    buffer.init(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    C_CodingInformation coding;
    buffer >> coding;
    return coding;
}
} // namespace

TEST(C_CodingInformationTest, WireFormIs25BytesAndTheValidityChar)
{
    EXPECT_EQ(std::vector<uint8_t>(26, 0), written(C_CodingInformation()));
    std::vector<uint8_t> bytes(26, 0);
    bytes[18] = 3;
    bytes[19] = 0x20;
    // Any non-zero validity char reads as valid, but it is written back as 1; hence the change of
    // this byte before the comparison below.
    bytes[25] = 7;
    const C_CodingInformation coding = read(bytes);
    EXPECT_TRUE(coding.isValid());
    EXPECT_EQ(3, coding.getStartAnimation());
    EXPECT_TRUE(coding.isMostRequired());
    bytes[25] = 1;
    EXPECT_EQ(bytes, written(coding));
    // 25 bytes hold all the coding but lack the validity char, so the reader must refuse them.
    EXPECT_THROW(read(std::vector<uint8_t>(25, 0)), orv::common::errors::InvalidArgumentException);
}

TEST(C_CodingInformationTest, SettersKeepTheirRulesAndTheRestOfTheByte)
{
    struct Case
    {
        const char* name;
        Field field;
        uint8_t before;
        uint32_t value;
        uint8_t after;
    };
    // A field is byte, shift and width. In the saturating case 9 becomes 3, and 3 << 5 = 0x60
    // joins the untouched 0x81 to give 0xE1. Overlong values differ by field: byte 13 saturates,
    // byte 16 stores 0, the wider ones drop the high bits, and a flag is set by 1 alone.
    const Case cases[] = {
        {"flag 1 sets", {4, 7, 1}, 0x01, 1, 0x81},
        {"flag 2 clears", {4, 7, 1}, 0x81, 2, 0x01},
        {"flag 0 clears", {4, 7, 1}, 0xFF, 0, 0x7F},
        {"2-bit of byte 13 saturates at 3", {13, 5, 2}, 0x81, 9, 0xE1},
        {"2-bit of byte 16 above 3 stores 0", {16, 4, 2}, 0x30, 9, 0x00},
        {"2-bit stores 2 as it is", {19, 6, 2}, 0x20, 2, 0xA0},
        {"4-bit keeps its low four bits", {1, 4, 4}, 0x05, 0x1F, 0xF5},
        {"byte keeps its low eight bits", {18, 0, 8}, 0x00, 0x1FF, 0xFF},
        {"most flag", C_CodingInformation::MOST_REQUIRED, 0x00, 1, 0x20},
    };
    for (const Case& c : cases)
    {
        C_CodingInformation coding;
        coding.setByte(c.field.byte, c.before);
        coding.setField(c.field, c.value);
        EXPECT_EQ(c.after, coding.getByte(c.field.byte)) << c.name;
        // The shift binds tighter than the &: 0xE1 >> 5 is 7, and masked with 3 it gives the
        // stored 3.
        EXPECT_EQ(c.after >> c.field.shift & ((1U << c.field.width) - 1U), coding.getField(c.field))
            << c.name;
    }
}

TEST(C_CodingInformationTest, FieldTableAndIndexedAccess)
{
    // Every field lies inside one byte, no two overlap, and one field has no storage.
    int withoutStorage = 0;
    std::vector<uint8_t> used(C_CodingInformation::SIZE, 0);
    for (const Field& field : C_CodingInformation::fields())
    {
        // A width of 0 marks the field without storage; it has no bits to check for range or
        // overlap.
        if (field.width == 0)
        {
            ++withoutStorage;
            continue;
        }
        ASSERT_LT(field.byte, C_CodingInformation::SIZE);
        ASSERT_LE(field.shift + field.width, 8);
        // The field's bits in place: width 2 at shift 5 gives 0x60. A bit already in used belongs
        // to an earlier field.
        const uint8_t bits = static_cast<uint8_t>(((1U << field.width) - 1U) << field.shift);
        EXPECT_EQ(0, used[field.byte] & bits) << int(field.byte) << "/" << int(field.shift);
        used[field.byte] |= bits;
    }
    EXPECT_EQ(1, withoutStorage);
    // Bit 7 of byte 8 belongs to no field, and byte 21 uses bits 4 to 6 only.
    EXPECT_EQ(0x7F, used[8]);
    EXPECT_EQ(0xFF, used[13]);
    EXPECT_EQ(0xFF, used[19]);
    EXPECT_EQ(0x70, used[21]);

    C_CodingInformation coding;
    // Setting a field of width 0 changes nothing, and reading it gives 0.
    coding.setField(Field{19, 0, 0}, 1);
    EXPECT_EQ(0u, coding.getField(Field{19, 0, 0}));
    EXPECT_EQ(0, coding.getByte(19));
    EXPECT_EQ(25u, coding.size());
    // Index 25 is one past the coding bytes: reading gives 0 and writing is refused. The validity
    // char, though 26th on the bus, is not reachable this way.
    EXPECT_EQ(0, coding.getByte(25));
    EXPECT_FALSE(coding.setByte(25, 1));
    EXPECT_TRUE(coding.setByte(24, 1));
    EXPECT_EQ(1, coding.getByte(24));
}
