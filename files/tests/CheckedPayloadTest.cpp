/*
 * Writes an image to a temporary directory, builds a checksum record for the expected content, and
 * compares what readCheckedPayload returns or throws with what the case expects. The first test
 * runs a table of media against one signed content, varying the length, a byte, the check type and
 * the checksum coverage. The second covers the size limit, paths that are no readable plain file,
 * and a record longer than its checksums.
 */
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
    // 3172 bytes: three full blocks and a last one of 100, so the partial block is exercised too.
    const std::string signedBytes = orv::test::makeContent(3 * BLOCK + 100, 1);
    struct Case
    {
        const char* name;
        std::string onMedium;
        const char* checkType;
        const char* error;    // nullptr: the record's bytes are delivered
        // 0 stands for all the signed bytes. The last case sets 3072, which leaves the final 100
        // bytes without a checksum.
        uint64_t covered = 0; // the bytes the record's checksums cover when not all it signs
    } cases[] = {
        {"as signed", signedBytes, "CheckReadData", nullptr},
        {"as signed, checked after writing", signedBytes, "CheckWrittenData", nullptr},
        {"tail after the signed bytes", signedBytes + "appended records", "CheckReadData", nullptr},
        {"tail, no check", signedBytes + "appended records", "skip", nullptr},
        {"shorter than the record", signedBytes.substr(0, 2 * BLOCK), "CheckReadData", "FileReadError 2"},
        {"shorter, no check", signedBytes.substr(0, 2 * BLOCK), "skip", "FileReadError 2"},
        {"a changed byte", "X" + signedBytes.substr(1), "CheckReadData", "Checksum Error"},
        {"a changed byte, checked after writing", "X" + signedBytes.substr(1), "CheckWrittenData",
         "Checksum Error"},
        {"a changed byte, no check", "X" + signedBytes.substr(1), "skip", nullptr},
        // As the checked reader says it.
        {"a block more than it has checksums", signedBytes, "CheckReadData",
         "CheckSumData::getCheckSum: invalid index", 3 * BLOCK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        orv::test::TemporaryDirectory dir;
        const std::string path = dir.write("image.bin", c.onMedium);
        CheckSumData record = orv::test::makeRecord(
            signedBytes.substr(0, c.covered == 0 ? signedBytes.size() : c.covered), BLOCK, c.checkType);
        // Set after the record is made, since the checksums may come from fewer bytes than the
        // size it claims.
        record.setFileSize(signedBytes.size());
        if (c.error == nullptr)
        {
            const std::vector<uint8_t> bytes = readCheckedPayload(path, record, 1u << 20, "too long");
            // The expected bytes come from the medium, not from signedBytes: an appended tail is
            // cut off, while a changed byte under "skip" is delivered as it lies there.
            EXPECT_EQ(asText(bytes), c.onMedium.substr(0, signedBytes.size()));
        }
        else
        {
            try
            {
                readCheckedPayload(path, record, 1u << 20, "too long");
                ADD_FAILURE() << "delivered";
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_STREQ(c.error, error.what());
            }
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
        // The limit is 2047 for a record of 2048 bytes, one too few, and the caller's own text
        // must come back as the error.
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
    // The file does hold all 3072 bytes, so the read cannot fail for being short, only for the
    // third block's checksum.
    dir.write("longer.bin", content + orv::test::makeContent(BLOCK, 7));
    EXPECT_THROW(readCheckedPayload(dir.file("longer.bin"), longer, 1u << 20, "too long"),
                 std::runtime_error);
}

} // namespace
