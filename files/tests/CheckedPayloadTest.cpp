#include "files/checksum/CheckedPayload.h"

#include "files/tests/CheckSumFixture.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::utils::readCheckedPayload;

constexpr uint64_t BLOCK = 1024;

std::string asText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(CheckedPayloadTest, DeliversExactlyTheRecordsBytesOrFails)
{
    const std::string signedBytes = orv::test::makeContent(3 * BLOCK + 100);
    struct Case
    {
        const char* name;
        std::string onMedium;
        const char* checkType;
        bool delivered;
    } cases[] = {
        {"as signed", signedBytes, "CheckReadData", true},
        {"as signed, checked after writing", signedBytes, "CheckWrittenData", true},
        {"tail after the signed bytes", signedBytes + "appended records", "CheckReadData", true},
        {"tail, no check", signedBytes + "appended records", "skip", true},
        {"shorter than the record", signedBytes.substr(0, 2 * BLOCK), "CheckReadData", false},
        {"shorter, no check", signedBytes.substr(0, 2 * BLOCK), "skip", false},
        {"a changed byte", "X" + signedBytes.substr(1), "CheckReadData", false},
        {"a changed byte, checked after writing", "X" + signedBytes.substr(1), "CheckWrittenData", false},
        {"a changed byte, no check", "X" + signedBytes.substr(1), "skip", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        orv::test::TemporaryDirectory dir;
        const std::string path = dir.write("image.bin", c.onMedium);
        const CheckSumData record = orv::test::makeRecord(signedBytes, BLOCK, c.checkType);
        if (c.delivered)
        {
            const std::vector<uint8_t> bytes = readCheckedPayload(path, record, 1u << 20, "too long");
            EXPECT_EQ(asText(bytes), c.onMedium.substr(0, signedBytes.size()));
        }
        else
        {
            EXPECT_THROW(readCheckedPayload(path, record, 1u << 20, "too long"), std::runtime_error);
        }
    }
}

TEST(CheckedPayloadTest, RefusesWhatIsNoPlainFileOrTooLargeOrLacksAChecksum)
{
    orv::test::TemporaryDirectory dir;
    const std::string content = orv::test::makeContent(2 * BLOCK);
    const std::string path = dir.write("image.bin", content);
    const CheckSumData record = orv::test::makeRecord(content, BLOCK);
    try
    {
        readCheckedPayload(path, record, 2 * BLOCK - 1, "input file is too long");
        ADD_FAILURE() << "a record above the limit was read";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "input file is too long");
    }
    EXPECT_THROW(readCheckedPayload(dir.getPath(), record, 1u << 20, "too long"), std::runtime_error);
    EXPECT_THROW(readCheckedPayload(dir.file("missing"), record, 1u << 20, "too long"), std::runtime_error);

    // A record that claims more bytes than its checksums cover.
    CheckSumData longer = record;
    longer.setFileSize(3 * BLOCK);
    dir.write("longer.bin", content + orv::test::makeContent(BLOCK, 7));
    EXPECT_THROW(readCheckedPayload(dir.file("longer.bin"), longer, 1u << 20, "too long"),
                 std::runtime_error);
}

} // namespace
