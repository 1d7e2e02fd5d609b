/*
 * Pins the byte layout of the firmware update and module control records, the bounds of their
 * readers and the names of ids and results. Builders are compared with hex text written out by
 * hand, so a changed field order, width or byte order shows up as a differing string. The read
 * tests pass a length separately from the data, which lets them pretend that fewer bytes arrived.
 */
#include "devices/local/wirelessadapter/FirmwareUpdateRecords.h"

#include "devices/local/wirelessadapter/ArqtNames.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace records = orv::velmora::system::wirelessadapter::api::dispatch::records;
using orv::velmora::system::wirelessadapter::api::dispatch::arqtName;

namespace
{

// Two digits for each byte, high half first, in memory order: 206 stored as a little-endian u32
// gives ce000000.
std::string hexOf(const records::Record& record)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : record)
    {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xF];
    }
    return text;
}

records::Record writeFirmware(const std::string& path)
{
    records::Record record;
    // EXPECT rather than ASSERT, because the fatal form returns without a value and so cannot be
    // used in a function that returns a record.
    EXPECT_TRUE(records::writeFirmware(path, record));
    return record;
}

TEST(FirmwareUpdateRecordsTest, EveryRecordHasItsBytes)
{
    struct Case
    {
        const char* m_Name;
        records::Record m_Record;
        std::string m_Hex;
    };
    // Fields appear lowest byte first: 400 is 0x190 and becomes 90010000, and the 16-bit 0xA123
    // becomes 23a1. The firmware path fills a fixed 256 bytes, so the four characters of /a/b are
    // followed by 252 zero bytes.
    const Case cases[] = {
        {"TestModule", records::testModule(), "ce000000"},
        {"TestModuleCnf", records::testModuleCnf(0, 1, 0xA123),
         "ce000000"
         "00000000"
         "01000000"
         "23a1"},
        {"StartAdapter", records::startAdapter(false),
         "90010000"
         "03000000"
         "02000000"
         "01000000"
         "00000000"
         "05000000"},
        {"StartAdapter custom", records::startAdapter(true),
         "90010000"
         "03000000"
         "02000000"
         "01000000"
         "01000000"
         "05000000"},
        {"StartAdapterResult", records::result(400, 1),
         "90010000"
         "01000000"},
        {"WriteFirmware", writeFirmware("/a/b"),
         "cb000000"
         "2f612f62" +
             std::string(252 * 2, '0')},
        {"WriteFirmware result", records::result(203, 6),
         "cb000000"
         "06000000"},
        {"UpdateProgress", records::result(202, 50),
         "ca000000"
         "32000000"},
        {"TestModuleInd", records::testModuleInd(1, 0x0102),
         "cf000000"
         "01000000"
         "0201"},
        {"StopAdapter", records::stopAdapter(false),
         "91010000"
         "02000000"
         "00000000"},
        {"StopAdapter aborted", records::stopAdapter(true),
         "91010000"
         "02000000"
         "01000000"},
        {"StopAdapterResult", records::result(401, -1),
         "91010000"
         "ffffffff"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.m_Hex, hexOf(c.m_Record)) << c.m_Name;
    }
}

TEST(FirmwareUpdateRecordsTest, PathsMustFitWithTheirEnd)
{
    records::Record record;
    // 255 characters and the closing zero fill the 256-byte field exactly; 256 characters would
    // leave no room for the zero.
    EXPECT_TRUE(records::writeFirmware(std::string(255, 'p'), record));
    std::string path;
    ASSERT_TRUE(records::readFirmwarePath(record.data(), static_cast<uint32_t>(record.size()), path));
    EXPECT_EQ(std::string(255, 'p'), path);
    EXPECT_FALSE(records::writeFirmware(std::string(256, 'p'), record));
    // The explicit length 3 keeps the zero inside the string. Such a path is refused, as a reader
    // stopping at the first zero would see only its first character.
    EXPECT_FALSE(records::writeFirmware(std::string("a\0b", 3), record));

    // A received path field without its end is not read past the record.
    const records::Record unterminated(260, 'x');
    EXPECT_FALSE(records::readFirmwarePath(unterminated.data(), 260, path));
    // Three bytes end inside the id, before the path field at offset 4 begins.
    EXPECT_FALSE(records::readFirmwarePath(unterminated.data(), 3, path));
}

TEST(FirmwareUpdateRecordsTest, ReadsStopAtTheLengthThatArrived)
{
    const records::Record record = records::testModuleCnf(0, 1, 0xBEEF);
    uint16_t firmware = 0;
    int32_t value = 0;
    // A u16 at offset 12 needs 14 bytes, so 14 is the shortest length that works and 13 fails. The
    // i32 at offset 8 likewise needs 12 and fails with 11.
    EXPECT_TRUE(records::readU16(record.data(), 14, 12, firmware));
    EXPECT_EQ(0xBEEF, firmware);
    EXPECT_FALSE(records::readU16(record.data(), 13, 12, firmware));
    EXPECT_FALSE(records::readI32(record.data(), 11, 8, value));
    // In 32 bits 0xFFFFFFFE + 4 wraps to 2, which would look as if it fitted in 4 bytes. The
    // bounds check must not be fooled by that sum.
    EXPECT_FALSE(records::readI32(record.data(), 4, 0xFFFFFFFE, value));
}

TEST(FirmwareUpdateRecordsTest, NamesOfIdsAndResults)
{
    // Samples the ends of the id ranges and the gaps inside them, such as 411, 412 and 414 around
    // the named 413.
    const std::pair<uint32_t, const char*> ids[] = {
        {0, "ARQT_empty"},
        {1, "UNKNOWN"},
        {202, "ARQT_UF_UpdateProgressDummy"},
        {206, "ARQT_UF_TestModule"},
        {208, "ARQT_UF_LastValue"},
        {209, "UNKNOWN"},
        {400, "ARQT_MC_StartAdapter"},
        {410, "ARQT_MC_DisableHciTrace"},
        {411, "UNKNOWN"},
        {412, "UNKNOWN"},
        {413, "ARQT_MC_SspDebugMode"},
        {414, "UNKNOWN"},
        {417, "ARQT_MC_LastValue"},
        {646, "ARQT_DM_LastValue"},
        {825, "ARQT_HF_LastValue"},
        {1013, "ARQT_PM_LastValue"},
        {1406, "ARQT_AV_GetItemAttributes"},
        {1407, "UNKNOWN"},
        {1408, "ARQT_AV_SetAddressedPlayer"},
        {1431, "ARQT_AV_LastValue"},
        {1625, "ARQT_MS_LastValue"},
        {3037, "ARQT_WL_LastValue"},
        {3038, "UNKNOWN"},
        {0xFFFFFFFF, "UNKNOWN"},
    };
    for (const auto& id : ids)
    {
        EXPECT_STREQ(id.second, arqtName(id.first)) << id.first;
    }
    // The total catches a name added or lost between the samples above. Id 0 counts as named, and
    // a new name for an id below 4000 needs this number raised.
    uint32_t named = 0;
    for (uint32_t id = 0; id < 4000; ++id)
    {
        named += std::string(arqtName(id)) != "UNKNOWN" ? 1 : 0;
    }
    EXPECT_EQ(207u, named);

    // Results 0 and 7 are the ends of the named range; 8 and -1 lie just outside it, so the lookup
    // has to check both sides.
    EXPECT_STREQ("ok", records::writeResultName(0));
    EXPECT_STREQ("flash_crc_error", records::writeResultName(7));
    EXPECT_STREQ("UNKNOWN", records::writeResultName(8));
    EXPECT_STREQ("UNKNOWN", records::writeResultName(-1));
}

} // namespace
