/*
 * Pins the rules by which a CheckSumData record is built from text, queried and sent through an
 * RpcBuffer. The text rules run as a table: a row holds the constructor's texts and either the
 * values the getters must return or the error text. Further tests cover the order of the checksum
 * bytes, the default record, the match between file size and number of checksums, and the wire
 * form. The wire tests write a record or its raw fields, set the buffer back to position 0 and
 * only then read.
 */
#include "files/checksum/CheckSumData.h"

#include "metainfo/api/MetaInfoError.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using orv::common::ipc::RpcBuffer;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::definitions::MetaInfoError;

namespace
{

// The 40 hexadecimal digits stand for 20 bytes. The first and last bytes differ, 0x00 and 0x33
// here and 0xff and 0xcc in SUM_B, so a reversed order would show; the two texts differ in letter
// case as both must be accepted.
const std::string SUM_A = "00112233445566778899aabbccddeeff00112233";
const std::string SUM_B = "FFEEDDCCBBAA99887766554433221100FFEEDDCC";

// The rows fill this struct by position, so moving a field means changing the rows as well. The
// fields from fileSize to checkPoint stand in the order of the constructor's arguments.
struct TextCase
{
    const char* name;
    std::string fileSize;
    std::vector<std::string> checkSums;
    std::string checkSumSize;
    std::string checkType;
    std::string checkPoint;
    // Expected record, or the expected error text when error is set.
    uint64_t expectedSize;
    uint64_t expectedCheckSumSize;
    uint64_t expectedCheckPoint;
    CheckSumData::CheckType expectedType;
    // Null marks a row that must succeed. When a text is set, the expected numbers and type are
    // not looked at, and those rows just hold zeros.
    const char* error;
};

// An empty checksum size or check point gives 524288, but a written "0" stays 0, and an empty file
// size is an error. A number ends at the first character that is no digit, so "4096abc" gives
// 4096, and a leading blank is passed over, so " 77" gives 77. A minus sign or a value too large
// for its field is refused: 18446744073709551616 is 2^64, 4294967296 is 2^32. Type texts match by
// exact case, and an unknown one such as "SKIP" or "3" means CheckReadData.
const TextCase TEXT_CASES[] = {
    {"defaults", "4096", {}, "", "", "", 4096, 524288, 524288, CheckSumData::CheckReadData, nullptr},
    {"zero sizes are taken as written", "0", {}, "0", "skip", "0", 0, 0, 0, CheckSumData::skip, nullptr},
    {"digits then letters",
     "4096abc",
     {},
     "1000x",
     "",
     " 77",
     4096,
     1000,
     77,
     CheckSumData::CheckReadData,
     nullptr},
    {"64-bit size",
     "18446744073709551615",
     {},
     "",
     "",
     "",
     UINT64_MAX,
     524288,
     524288,
     CheckSumData::CheckReadData,
     nullptr},
    {"empty file size", "", {}, "", "", "", 0, 0, 0, CheckSumData::CheckReadData, "Invalid number value"},
    {"letter first", "x4096", {}, "", "", "", 0, 0, 0, CheckSumData::CheckReadData, "Invalid number value"},
    {"negative file size",
     "-1",
     {},
     "",
     "",
     "",
     0,
     0,
     0,
     CheckSumData::CheckReadData,
     "Invalid number value"},
    {"file size beyond 64 bits",
     "18446744073709551616",
     {},
     "",
     "",
     "",
     0,
     0,
     0,
     CheckSumData::CheckReadData,
     "Invalid number value"},
    {"negative checksum size",
     "1",
     {},
     "-1",
     "",
     "",
     0,
     0,
     0,
     CheckSumData::CheckReadData,
     "Invalid number value"},
    {"checksum size beyond 32 bits",
     "1",
     {},
     "4294967296",
     "",
     "",
     0,
     0,
     0,
     CheckSumData::CheckReadData,
     "Invalid number value"},
    {"bad check point", "1", {}, "", "", "p", 0, 0, 0, CheckSumData::CheckReadData, "Invalid number value"},
    {"type CheckReadData",
     "1",
     {},
     "",
     "CheckReadData",
     "",
     1,
     524288,
     524288,
     CheckSumData::CheckReadData,
     nullptr},
    {"type 0", "1", {}, "", "0", "", 1, 524288, 524288, CheckSumData::CheckReadData, nullptr},
    {"type CheckWrittenData",
     "1",
     {},
     "",
     "CheckWrittenData",
     "",
     1,
     524288,
     524288,
     CheckSumData::CheckWrittenData,
     nullptr},
    {"type 1", "1", {}, "", "1", "", 1, 524288, 524288, CheckSumData::CheckWrittenData, nullptr},
    {"type skip", "1", {}, "", "skip", "", 1, 524288, 524288, CheckSumData::skip, nullptr},
    {"type 2", "1", {}, "", "2", "", 1, 524288, 524288, CheckSumData::skip, nullptr},
    {"type lower case",
     "1",
     {},
     "",
     "checkwrittendata",
     "",
     1,
     524288,
     524288,
     CheckSumData::CheckReadData,
     nullptr},
    {"type upper case", "1", {}, "", "SKIP", "", 1, 524288, 524288, CheckSumData::CheckReadData, nullptr},
    {"type capital first", "1", {}, "", "Skip", "", 1, 524288, 524288, CheckSumData::CheckReadData, nullptr},
    {"type 3", "1", {}, "", "3", "", 1, 524288, 524288, CheckSumData::CheckReadData, nullptr},
    {"two checksums, either case",
     "1",
     {SUM_A, SUM_B},
     "",
     "",
     "",
     1,
     524288,
     524288,
     CheckSumData::CheckReadData,
     nullptr},
    {"checksum of 39",
     "1",
     {SUM_A.substr(1)},
     "",
     "",
     "",
     0,
     0,
     0,
     CheckSumData::CheckReadData,
     "Invalid checksum value"},
    {"checksum of 41",
     "1",
     {SUM_A + "0"},
     "",
     "",
     "",
     0,
     0,
     0,
     CheckSumData::CheckReadData,
     "Invalid checksum value"},
    {"empty checksum", "1", {""}, "", "", "", 0, 0, 0, CheckSumData::CheckReadData, "Invalid checksum value"},
    {"checksum with g",
     "1",
     {SUM_A.substr(0, 39) + "g"},
     "",
     "",
     "",
     0,
     0,
     0,
     CheckSumData::CheckReadData,
     "utils::asciiHexToBin - invalid value"},
};

TEST(CheckSumDataTest, TextRules)
{
    for (const TextCase& c : TEXT_CASES)
    {
        SCOPED_TRACE(c.name);
        if (c.error != nullptr)
        {
            try
            {
                CheckSumData(c.fileSize, c.checkSums, c.checkSumSize, c.checkType, c.checkPoint);
                // ADD_FAILURE notes the failure and goes on, so the remaining rows still run; FAIL
                // would leave the test here.
                ADD_FAILURE() << "no error";
            }
            catch (const MetaInfoError& e)
            {
                // A MetaInfoError must carry code 4 besides the text; another runtime_error is
                // held to its text alone.
                EXPECT_STREQ(c.error, e.what());
                EXPECT_EQ(4, e.getErrorCode());
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(c.error, e.what());
            }
            // No record exists after an error, so the comparisons below are skipped.
            continue;
        }
        const CheckSumData record(c.fileSize, c.checkSums, c.checkSumSize, c.checkType, c.checkPoint);
        EXPECT_EQ(c.expectedSize, record.getFileSize());
        EXPECT_EQ(c.expectedCheckSumSize, record.getCheckSumSize());
        EXPECT_EQ(c.expectedCheckPoint, record.getCheckPoint());
        EXPECT_EQ(c.expectedType, record.getCheckType());
        // Just the count is compared here; the bytes have a test of their own.
        EXPECT_EQ(c.checkSums.size(), record.getNumberOfCheckSums());
    }
}

TEST(CheckSumDataTest, ChecksumBytesInTextOrder)
{
    const CheckSumData record("1", {SUM_A, SUM_B}, "", "", "");
    const CheckSumData::CheckSum first = record.getCheckSum(0);
    EXPECT_EQ(0x00, first[0]);
    EXPECT_EQ(0x11, first[1]);
    EXPECT_EQ(0x33, first[19]);
    EXPECT_EQ(0xff, record.getCheckSum(1)[0]);
    EXPECT_EQ(0xcc, record.getCheckSum(1)[19]);
    try
    {
        // Valid indexes are 0 and 1, so 2 is the first one past the end.
        record.getCheckSum(2);
        FAIL() << "index 2 of 2 checksums";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ("CheckSumData::getCheckSum: invalid index", e.what());
    }
    // With no checksums even index 0 is out of range.
    EXPECT_THROW(CheckSumData("0", {}, "", "", "").getCheckSum(0), std::out_of_range);
}

TEST(CheckSumDataTest, DefaultRecordChecksNothing)
{
    // Tasks without checksums (scripts, deletions) carry the default record.
    const CheckSumData record;
    // The default record differs here from one built with an empty type text, which gets
    // CheckReadData.
    EXPECT_EQ(CheckSumData::skip, record.getCheckType());
    EXPECT_FALSE(record.isCheckReadData());
    EXPECT_FALSE(record.isCheckWrittenData());
    EXPECT_EQ(0u, record.getFileSize());
    EXPECT_EQ(524288u, record.getCheckSumSize());
    EXPECT_EQ(524288u, record.getCheckPoint());
    EXPECT_EQ(0u, record.getNumberOfCheckSums());
}

// A size that a check of the whole file covers with exactly the record's checksums.
TEST(CheckSumDataTest, OneBlockPerCheckSum)
{
    // The number of checksums must equal the file size divided by the block size, rounded up: 4097
    // bytes in blocks of 4096 need two, 4096 bytes need one. An empty file needs none, even with
    // block size 0, while a file with content and block size 0 never matches. The largest size
    // would need 2^52 blocks, so its single checksum is far too few.
    const struct
    {
        const char* fileSize;
        std::vector<std::string> checkSums;
        const char* checkSumSize;
        bool expected;
    } cases[] = {
        {"0", {}, "4096", true},
        {"0", {SUM_A}, "4096", false},
        {"1", {SUM_A}, "4096", true},
        {"4096", {SUM_A}, "4096", true},
        {"4096", {SUM_A, SUM_B}, "4096", false},
        {"4097", {SUM_A}, "4096", false},
        {"4097", {SUM_A, SUM_B}, "4096", true},
        {"1", {}, "4096", false},
        {"0", {}, "0", true},
        {"1", {SUM_A}, "0", false},
        {"18446744073709551615", {SUM_A}, "4096", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected,
                  CheckSumData(c.fileSize, c.checkSums, c.checkSumSize, "", "").hasOneBlockPerCheckSum())
            << c.fileSize << " bytes, " << c.checkSums.size() << " checksums of " << c.checkSumSize;
    }
    EXPECT_TRUE(CheckSumData().hasOneBlockPerCheckSum());
}

TEST(CheckSumDataTest, WireFormRoundTrip)
{
    const CheckSumData record("700000", {SUM_A, SUM_B}, "4096", "CheckWrittenData", "123");
    RpcBuffer buffer;
    buffer << record;
    // The file size takes 8 bytes, four integers (checksum size, check point, type and number of
    // checksums) take 4 each, and the two checksums 20 each: 64 bytes in all. The reads below
    // follow this order, so a changed field order fails them.
    ASSERT_EQ(8u + 4 * 4 + 2 * 20, buffer.getSize());
    buffer.setPos(0);
    EXPECT_EQ(700000, buffer.getInt64());
    EXPECT_EQ(4096, buffer.getInt());
    EXPECT_EQ(123, buffer.getInt());
    // CheckWrittenData travels as 1, the number that the text "1" also stands for.
    EXPECT_EQ(1, buffer.getInt());
    EXPECT_EQ(2, buffer.getInt());
    uint8_t first[20];
    buffer.getBlob(first, sizeof first);
    EXPECT_EQ(0x11, first[1]);

    // The reads above moved the position, so it goes back to 0 before the whole record is read.
    buffer.setPos(0);
    CheckSumData back;
    buffer >> back;
    EXPECT_EQ(record, back);
}

TEST(CheckSumDataTest, WireFormKeepsLowByteOfTypeAndRefusesLyingCounts)
{
    RpcBuffer typed;
    typed.storeInt64(5);
    typed.storeInt(4096);
    typed.storeInt(4096);
    typed.storeInt(0x102); // only the low 8 bits count
    typed.storeInt(0);
    typed.setPos(0);
    CheckSumData back;
    typed >> back;
    // The low byte of 0x102 is 0x02, which is skip; the bit above it is dropped.
    EXPECT_EQ(CheckSumData::skip, back.getCheckType());

    // No checksum bytes follow the count, so each of these promises data that is not there. The
    // largest would ask for 2147483647 * 20 = 42949672940 bytes, a product that does not fit in 32
    // bits.
    for (int32_t count : {1, -1, 0x7fffffff})
    {
        RpcBuffer lying;
        lying.storeInt64(5);
        lying.storeInt(4096);
        lying.storeInt(4096);
        lying.storeInt(0);
        lying.storeInt(count);
        lying.setPos(0);
        // The target starts with other values than the buffer holds (file size 9 against 5, one
        // checksum), so a read that stored some fields before it refused the count would be
        // noticed below.
        CheckSumData target("9", {SUM_A}, "", "", "");
        const CheckSumData before(target);
        EXPECT_THROW(lying >> target, orv::common::errors::InvalidArgumentException) << count;
        EXPECT_EQ(before, target) << "a refused record must stay untouched";
    }
}

} // namespace
