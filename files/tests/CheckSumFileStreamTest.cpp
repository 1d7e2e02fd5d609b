#include "files/checksum/CheckSumFileStream.h"

#include "files/tests/CheckSumFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using orv::test::checkSumTexts;
using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::checksum::CheckSumFileStream;

namespace
{

constexpr uint64_t BLOCK = 1024;

class CheckSumFileStreamTest : public ::testing::Test
{
protected:
    CheckSumFileStreamTest()
        : m_Content(makeContent(10 * BLOCK + 100)), m_Path(m_Dir.write("image", m_Content))
    {
    }

    // The file's record with the checksum texts changed as given.
    CheckSumData recordWith(std::vector<std::string> sums, uint64_t fileSize) const
    {
        return CheckSumData(std::to_string(fileSize), sums, std::to_string(BLOCK), "CheckReadData", "");
    }

    // The error text of a request, or "" when it succeeds.
    static std::string errorOf(CheckSumFileStream& stream, uint64_t offset, uint64_t size,
                               const CheckSumData& record, bool check = true)
    {
        std::vector<uint8_t> buffer(size);
        try
        {
            check ? stream.readAndCheck(offset, buffer.data(), size, record)
                  : stream.read(offset, buffer.data(), size, record);
            return "";
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
    }

    TemporaryDirectory m_Dir;
    std::string m_Content;
    std::string m_Path;
};

TEST_F(CheckSumFileStreamTest, DeliversTheBytesTheRecordDescribes)
{
    CheckSumFileStream stream(m_Path);
    const CheckSumData record = makeRecord(m_Content, BLOCK);
    struct
    {
        uint64_t offset;
        uint64_t size;
        uint64_t expected;
    } const cases[] = {
        {0, 4 * BLOCK, 4 * BLOCK},            // whole blocks
        {2 * BLOCK, 3 * BLOCK, 3 * BLOCK},    // from a later block on
        {9 * BLOCK, 4 * BLOCK, BLOCK + 100},  // the short last block
        {10 * BLOCK, BLOCK, 100},             // the short last block alone
        {m_Content.size(), BLOCK, 0},         // at the end
        {m_Content.size() + BLOCK, BLOCK, 0}, // beyond the end: nothing, never a wrapped count
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> buffer(c.size, 0);
        for (bool check : {false, true})
        {
            const uint64_t n = check ? stream.readAndCheck(c.offset, buffer.data(), c.size, record)
                                     : stream.read(c.offset, buffer.data(), c.size, record);
            ASSERT_EQ(c.expected, n) << c.offset << " check " << check;
            EXPECT_EQ(m_Content.substr(std::min<uint64_t>(c.offset, m_Content.size()), n),
                      std::string(buffer.begin(), buffer.begin() + n));
        }
    }
}

TEST_F(CheckSumFileStreamTest, ChecksEachBlockOfTheRequestAgainstItsOwnChecksum)
{
    CheckSumFileStream stream(m_Path);
    const std::vector<std::string> good = checkSumTexts(m_Content, BLOCK);
    std::vector<std::string> outside = good;
    outside[1] = outside[5] = std::string(40, '0'); // not among blocks 2 to 4
    std::vector<std::string> inside = good;
    inside[4] = std::string(40, '0');
    const std::vector<std::string> oneShort(good.begin(), good.end() - 1);

    EXPECT_EQ("", errorOf(stream, 2 * BLOCK, 3 * BLOCK, recordWith(outside, m_Content.size())));
    EXPECT_EQ("Checksum Error", errorOf(stream, 2 * BLOCK, 3 * BLOCK, recordWith(inside, m_Content.size())));
    EXPECT_EQ("", errorOf(stream, 2 * BLOCK, 3 * BLOCK, recordWith(inside, m_Content.size()), false));
    EXPECT_EQ("CheckSumData::getCheckSum: invalid index",
              errorOf(stream, 8 * BLOCK, 4 * BLOCK, recordWith(oneShort, m_Content.size())));
    EXPECT_EQ("", errorOf(stream, 0, 10 * BLOCK, recordWith(oneShort, m_Content.size())));
}

TEST_F(CheckSumFileStreamTest, FileErrors)
{
    CheckSumFileStream missing(m_Dir.file("absent"));
    const CheckSumData record = makeRecord(m_Content, BLOCK);
    EXPECT_EQ("FileReadError no file", errorOf(missing, 0, BLOCK, record, false));
    EXPECT_EQ("FileReadError no file", errorOf(missing, 0, BLOCK, record));

    CheckSumFileStream stream(m_Path);
    EXPECT_EQ("FileReadError 1", errorOf(stream, UINT64_MAX - 5, BLOCK, record, false));
    const CheckSumData longer = recordWith(checkSumTexts(m_Content + "x", BLOCK), m_Content.size() + 1);
    EXPECT_EQ("FileReadError 2", errorOf(stream, 10 * BLOCK, BLOCK, longer));
    // A failed request leaves the stream usable for the next one.
    EXPECT_EQ("", errorOf(stream, 0, BLOCK, record));

    const CheckSumData noBlockSize(std::to_string(m_Content.size()), {}, "0", "CheckReadData", "");
    EXPECT_NE("", errorOf(stream, 0, BLOCK, noBlockSize));
}

TEST_F(CheckSumFileStreamTest, FlippedByteIsFoundInItsBlockAndLogged)
{
    std::string changed = m_Content;
    changed[7 * BLOCK + 13] ^= 0x01;
    const std::string path = m_Dir.write("changed", changed);
    const CheckSumData record = makeRecord(m_Content, BLOCK);
    const std::string expected = checkSumTexts(m_Content, BLOCK)[7];
    const std::string actual = checkSumTexts(changed, BLOCK)[7];

    orv::common::logging::LogCapture capture(5);
    CheckSumFileStream stream(path);
    EXPECT_EQ("", errorOf(stream, 0, 7 * BLOCK, record));
    EXPECT_EQ("", errorOf(stream, 8 * BLOCK, 3 * BLOCK, record));
    EXPECT_TRUE(capture->getMessages().empty());
    EXPECT_EQ("Checksum Error", errorOf(stream, 4 * BLOCK, 4 * BLOCK, record));

    const std::vector<std::string> messages = capture->getMessages();
    ASSERT_EQ(1u, messages.size());
    const std::string prefix = "HashErr: in[" + expected + "] calc{" + actual +
                               "} thrown in CheckSumFileStream::readAndCheck(). CheckSumFileStream.cpp:";
    EXPECT_EQ(prefix, messages[0].substr(0, prefix.size())) << messages[0];
}

// A part at any offset is read through the whole blocks it lies in: the bytes asked for are
// delivered, and a byte changed anywhere in those blocks, outside the part too, fails it,
// blocks larger than the buffer kept around a part included.
TEST_F(CheckSumFileStreamTest, APartIsCheckedThroughTheWholeBlocksItLiesIn)
{
    for (const uint64_t blockSize : {BLOCK, uint64_t(600 * 1024)})
    {
        SCOPED_TRACE(blockSize);
        const std::string content = makeContent(3 * blockSize + 100);
        std::string changed = content;
        changed[2 * blockSize - 3] ^= 0x01; // near the end of block 1
        const CheckSumData record = makeRecord(content, blockSize);
        const struct
        {
            uint64_t offset;
            uint64_t size;
            bool inChangedBlock;
        } cases[] = {
            {10, 100, false},                      // inside block 0
            {blockSize + 5, 20, true},             // inside block 1, far from its change
            {blockSize - 50, 100, true},           // across into block 1
            {2 * blockSize + 7, blockSize, false}, // to the end of the file
            {3 * blockSize + 100, 10, false},      // at the end: nothing
        };
        for (const bool change : {false, true})
        {
            CheckSumFileStream stream(m_Dir.write("part", change ? changed : content));
            for (const auto& c : cases)
            {
                SCOPED_TRACE(std::to_string(c.offset) + (change ? " changed" : ""));
                std::vector<uint8_t> buffer(c.size);
                orv::common::logging::LogCapture capture(5);
                try
                {
                    const uint64_t n = stream.readAndCheckPart(c.offset, buffer.data(), c.size, record);
                    EXPECT_FALSE(change && c.inChangedBlock);
                    EXPECT_EQ(content.substr(std::min<uint64_t>(c.offset, content.size()), c.size),
                              std::string(buffer.begin(), buffer.begin() + n));
                }
                catch (const std::runtime_error& e)
                {
                    EXPECT_TRUE(change && c.inChangedBlock) << e.what();
                    EXPECT_EQ(std::string("Checksum Error"), e.what());
                    EXPECT_TRUE(capture->contains("} thrown in CheckSumFileStream::readAndCheckPart(). "));
                }
            }
        }
    }
}

// Checking without keeping the bytes reads each block through a piece of any size and hashes it as
// it goes: it passes and fails where readAndCheck does, a change at a block's very end included,
// and a file that ends before its record says fails as a read.
TEST_F(CheckSumFileStreamTest, CheckingThroughAPieceAgreesWithReadingTheBlocksWhole)
{
    std::string changed = m_Content;
    changed[8 * BLOCK - 1] ^= 0x01; // the last byte of block 7
    const CheckSumData record = makeRecord(m_Content, BLOCK);
    const struct
    {
        uint64_t offset;
        uint64_t size;
        uint64_t expected;
        bool inChangedBlock;
    } cases[] = {
        {0, 7 * BLOCK, 7 * BLOCK, false},                 // the blocks before the change
        {4 * BLOCK, 4 * BLOCK, 4 * BLOCK, true},          // ending with the changed block
        {7 * BLOCK, BLOCK, BLOCK, true},                  // the changed block alone
        {8 * BLOCK, 4 * BLOCK, 2 * BLOCK + 100, false},   // to the short last block
        {0, 20 * BLOCK, m_Content.size(), true},          // the whole file
        {m_Content.size(), BLOCK, 0, false},              // at the end: nothing
    };
    for (const bool change : {false, true})
    {
        CheckSumFileStream stream(m_Dir.write("checked", change ? changed : m_Content));
        for (const uint64_t pieceSize : {uint64_t{1}, uint64_t{7}, BLOCK, 3 * BLOCK})
        {
            std::vector<uint8_t> piece(pieceSize);
            for (const auto& c : cases)
            {
                SCOPED_TRACE(std::to_string(c.offset) + " piece " + std::to_string(pieceSize) +
                             (change ? " changed" : ""));
                const bool fails = change && c.inChangedBlock;
                EXPECT_EQ(fails ? "Checksum Error" : "", errorOf(stream, c.offset, c.size, record));
                try
                {
                    EXPECT_EQ(c.expected, stream.check(c.offset, c.size, record, piece.data(), pieceSize));
                    EXPECT_FALSE(fails);
                }
                catch (const std::runtime_error& e)
                {
                    EXPECT_TRUE(fails) << e.what();
                    EXPECT_EQ(std::string("Checksum Error"), e.what());
                }
            }
        }
    }

    CheckSumFileStream stream(m_Path);
    std::vector<uint8_t> piece(100);
    const CheckSumData longer = recordWith(checkSumTexts(m_Content + "x", BLOCK), m_Content.size() + 1);
    EXPECT_THROW(stream.check(10 * BLOCK, BLOCK, longer, piece.data(), piece.size()), std::runtime_error);
    EXPECT_EQ(BLOCK, stream.check(0, BLOCK, record, piece.data(), piece.size())); // still usable
    const CheckSumData noBlockSize(std::to_string(m_Content.size()), {}, "0", "CheckReadData", "");
    EXPECT_THROW(stream.check(0, BLOCK, noBlockSize, piece.data(), piece.size()), std::runtime_error);
    EXPECT_THROW(stream.check(0, BLOCK, record, piece.data(), 0), std::invalid_argument);
}

} // namespace
