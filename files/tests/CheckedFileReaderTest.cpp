/*
 * Follows how CheckedFileReader serves reads from a window of whole blocks, at most 4 MiB, that it
 * moves over the file. A RecordingStream sits between the reader and the file, so the tests see
 * exactly which ranges are loaded. Unless the record's type is "skip", constructing a reader
 * already reads and checks the file window by window, so tests that count later requests clear the
 * list first. The last test calls utils::readAndCheckFile directly, which answers with true or
 * false.
 */
#include "files/checksum/CheckedFileReader.h"

#include "control/api/progress/ZuruAbortedException.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/tests/CheckSumFixture.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::RecordingStream;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckedFileReader;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::checksum::CheckSumFileStream;
using orv::velmora::system::swdownload::checksum::CheckSumStream;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::progress::ProgressRange;
using orv::velmora::system::swdownload::progress::ZuruAbortedException;
namespace utils = orv::velmora::system::swdownload::utils;
using Requests = RecordingStream::Requests;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace
{

constexpr uint64_t MIB = 1048576;
constexpr uint64_t HALF_MIB = 524288;

// A file of 20 blocks of 512 KiB, shared by the tests of this program.
class CheckedFileReaderTest : public ::testing::Test
{
protected:
    // The 10 MiB of content are made and written once for the suite. Tests that need other bytes
    // write a copy under another name and leave this file as it is.
    static void SetUpTestSuite()
    {
        s_pDir = new TemporaryDirectory();
        s_pContent = new std::string(makeContent(20 * HALF_MIB));
        s_Path = s_pDir->write("image", *s_pContent);
    }
    static void TearDownTestSuite()
    {
        delete s_pContent;
        delete s_pDir;
    }

    // Streams made in one test share one request list, so the requests of two readers land in it
    // together. The fixture is built anew for each test, which is why the list and the tracker
    // start empty.
    std::unique_ptr<CheckSumStream> stream(const std::string& path = s_Path)
    {
        return std::make_unique<RecordingStream>(std::make_unique<CheckSumFileStream>(path), m_pRequests);
    }

    std::unique_ptr<CheckedFileReader> reader(const CheckSumData& record, const std::string& path = s_Path,
                                              ProgressRange range = ProgressRange(0.0, 1.0),
                                              bool abort = false)
    {
        return std::make_unique<CheckedFileReader>(stream(path), record, m_Tracker, range, abort);
    }

    // Reads size bytes at position and compares them with the file's content.
    void expectRead(CheckedFileReader& reader, uint64_t position, uint64_t size,
                    const std::string& content = *s_pContent)
    {
        // position must not lie past the end of content, as the subtraction below would wrap.
        reader.setPosition(position);
        uint64_t delivered = size;
        // read takes the wanted size and changes it to the size delivered, which is smaller at the
        // end of the file.
        const uint8_t* bytes = reader.read(delivered);
        ASSERT_EQ(std::min<uint64_t>(size, content.size() - position), delivered);
        ASSERT_TRUE(content.compare(position, delivered, reinterpret_cast<const char*>(bytes), delivered) ==
                    0)
            << "at " << position;
        EXPECT_EQ(position + delivered, reader.getPosition());
    }

    static TemporaryDirectory* s_pDir;
    static std::string* s_pContent;
    static std::string s_Path;
    std::shared_ptr<Requests> m_pRequests = std::make_shared<Requests>();
    FakeDownloadStatusTracker m_Tracker;
};

TemporaryDirectory* CheckedFileReaderTest::s_pDir = nullptr;
std::string* CheckedFileReaderTest::s_pContent = nullptr;
std::string CheckedFileReaderTest::s_Path;

TEST_F(CheckedFileReaderTest, WindowSizes)
{
    // A file of up to 4194304 bytes gets a window of its own size, even when its block size is
    // larger. A longer file gets as many whole blocks as fit in 4194304 bytes: four of 1000000
    // make 4000000. If not even one block fits, or the block size is 0, the result is 0.
    struct
    {
        const char* fileSize;
        const char* checkSumSize;
        uint32_t expected;
    } const cases[] = {
        {"0", "524288", 0},
        {"1000", "524288", 1000},
        {"4194304", "524288", 4194304},
        {"4194304", "8388608", 4194304},
        {"4194305", "524288", 4194304},
        {"10000000", "1000000", 4000000},
        {"10000000", "8388608", 0},
        {"10000000", "0", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected,
                  utils::getCheckBufferSize(CheckSumData(c.fileSize, {}, c.checkSumSize, "skip", "")))
            << c.fileSize << "/" << c.checkSumSize;
    }
    try
    {
        // The window size is 0 for this record, so the constructor must throw, and before it asks
        // the stream for anything, as the empty list below shows.
        reader(CheckSumData("10000000", {}, "8388608", "skip", ""));
        FAIL() << "a reader without window";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ("FileReadError", e.what());
    }
    EXPECT_TRUE(m_pRequests->empty());
}

TEST_F(CheckedFileReaderTest, ChecksTheWholeFileFirstWithProgress)
{
    const auto checked = reader(makeRecord(*s_pContent, HALF_MIB), s_Path, ProgressRange(10.0, 0.5));
    // The file has 10 MiB, so the third window is cut to the 2 MiB that are left.
    EXPECT_THAT(*m_pRequests, ElementsAre(Pair(0, 4 * MIB), Pair(4 * MIB, 4 * MIB), Pair(8 * MIB, 2 * MIB)));
    // The values follow 10 + 0.5 * percent: 10 at the start, 30 at 40 percent after the first
    // window, 60 at the end. The step at 80 percent, which would be 50, is not in the list.
    EXPECT_EQ((std::vector<double>{10.0, 30.0, 60.0}), m_Tracker.getProgress());

    m_pRequests->clear();
    const auto unchecked = reader(makeRecord(*s_pContent, HALF_MIB, "skip"));
    // Without the check the constructor loads just the first window. The three progress values
    // counted below are those of the first reader.
    EXPECT_THAT(*m_pRequests, ElementsAre(Pair(0, 4 * MIB)));
    EXPECT_EQ(3u, m_Tracker.getProgress().size()) << "no progress without the pre-check";
}

TEST_F(CheckedFileReaderTest, SequentialRequestsMoveTheWindowForward)
{
    const auto checked = reader(makeRecord(*s_pContent, HALF_MIB));
    m_pRequests->clear();
    for (uint64_t position = 0; position < 10 * MIB; position += MIB)
    {
        expectRead(*checked, position, MIB);
        if (position == 0)
        {
            // After the check of the whole file the reader no longer holds the first window, so it
            // is loaded again.
            EXPECT_THAT(*m_pRequests, ElementsAre(Pair(0, 4 * MIB)));
        }
        if (position == 4 * MIB)
        {
            // Four reads of 1 MiB use up a window; the fifth, at 4 MiB, loads the next one.
            EXPECT_THAT(*m_pRequests, ElementsAre(Pair(0, 4 * MIB), Pair(4 * MIB, 4 * MIB)));
        }
    }
    EXPECT_THAT(*m_pRequests, ElementsAre(Pair(0, 4 * MIB), Pair(4 * MIB, 4 * MIB), Pair(8 * MIB, 2 * MIB)));
    uint64_t size = MIB;
    // The position is at the end of the file now, and a read there succeeds with size 0.
    checked->read(size);
    EXPECT_EQ(0u, size);
}

TEST_F(CheckedFileReaderTest, ForwardMoveKeepsTheLoadedWholeBlocks)
{
    const std::string content = s_pContent->substr(0, 6000000);
    const std::string path = s_pDir->write("blocks-of-1000", content);
    // Blocks of 1000 give a window of 4194 blocks, or 4194000 bytes.
    const auto checked = reader(makeRecord(content, 1000), path);
    expectRead(*checked, 0, 1);
    m_pRequests->clear();

    expectRead(*checked, 4193500, 1000);
    // The read from 4193500 to 4194500 crosses the window's end. The window moves to 4193000, the
    // start of the block that holds the position, and keeps that one loaded block, so 4194000 -
    // 1000 = 4193000 bytes are requested behind it. The request reaches past the file's end at
    // 6000000.
    EXPECT_THAT(*m_pRequests, ElementsAre(Pair(4194000, 4193000)));
    expectRead(*checked, 4193000, 4000);
    expectRead(*checked, 5999000, 1000);
    EXPECT_EQ(1u, m_pRequests->size()) << "served from the moved window";
}

TEST_F(CheckedFileReaderTest, BackwardMovesReadOnlyTheBlocksInFront)
{
    const auto checked = reader(makeRecord(*s_pContent, HALF_MIB));
    expectRead(*checked, 4 * MIB, MIB);
    m_pRequests->clear();

    expectRead(*checked, 3 * MIB + 5, MIB);
    // The position lies in the block at 3 MiB, so the window moves from 4 MiB back to 3 MiB. Its
    // first 3 MiB of data stay in use, and only the 1 MiB in front is read.
    EXPECT_THAT(*m_pRequests, ElementsAre(Pair(3 * MIB, MIB)));
    expectRead(*checked, 6 * MIB, MIB); // still in the shifted window
    EXPECT_EQ(1u, m_pRequests->size());

    expectRead(*checked, 7, 1); // overlaps again: only the 3 MiB in front are read
    expectRead(*checked, 9 * MIB, MIB);
    // The window starts at 9 MiB here, and one starting at 0 ends at 4 MiB, so nothing loaded can
    // be kept.
    expectRead(*checked, 5, 10); // too far back to overlap: a fresh window
    EXPECT_THAT(*m_pRequests,
                ElementsAre(Pair(3 * MIB, MIB), Pair(0, 3 * MIB), Pair(9 * MIB, MIB), Pair(0, 4 * MIB)));
}

TEST_F(CheckedFileReaderTest, RequestLargerThanTheWindowFails)
{
    const auto checked = reader(makeRecord(*s_pContent, HALF_MIB, "skip"));
    // One byte more than the window can ever hold at once.
    uint64_t size = 4 * MIB + 1;
    try
    {
        checked->read(size);
        FAIL() << "a request larger than the window";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ("FileReadError", e.what());
    }
}

TEST_F(CheckedFileReaderTest, ByteChangedAfterConstructionIsCaughtWhenItsWindowReloads)
{
    const std::string path = s_pDir->write("changing", *s_pContent);
    // Both readers are made before the file changes, so the check in the constructor still passes.
    const auto checked = reader(makeRecord(*s_pContent, HALF_MIB), path);
    const auto unchecked = reader(makeRecord(*s_pContent, HALF_MIB, "skip"), path);
    {
        // The inner scope closes the file, which writes the byte out before the readers go on.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(6 * MIB + 3);
        file.put(static_cast<char>((*s_pContent)[6 * MIB + 3] ^ 0x20));
    }
    // These reads stay in the first window, which the change at 6 MiB + 3 does not touch.
    for (uint64_t position = 0; position < 4 * MIB; position += MIB)
    {
        expectRead(*checked, position, MIB);
    }
    uint64_t size = MIB;
    try
    {
        // The read asks for the bytes from 4 to 5 MiB, without the changed one, but it loads and
        // checks the window up to 8 MiB and so fails.
        checked->read(size);
        FAIL() << "the changed window passed";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ("Checksum Error", e.what());
    }

    std::string changed = *s_pContent;
    changed[6 * MIB + 3] ^= 0x20;
    // A record of type "skip" delivers the changed byte without an error.
    expectRead(*unchecked, 6 * MIB, MIB, changed);
}

TEST_F(CheckedFileReaderTest, AbortEndsThePreCheckOnlyWhenAllowed)
{
    m_Tracker.abortAfterQueries(1);
    EXPECT_NO_THROW(reader(makeRecord(*s_pContent, HALF_MIB), s_Path, ProgressRange(0.0, 1.0), false));
    // When aborting is not allowed the tracker is not even asked.
    EXPECT_EQ(0u, m_Tracker.getAbortQueries());

    m_pRequests->clear();
    try
    {
        reader(makeRecord(*s_pContent, HALF_MIB), s_Path, ProgressRange(0.0, 1.0), true);
        FAIL() << "no abort";
    }
    catch (const std::runtime_error&)
    {
        FAIL() << "the abort must pass handlers of runtime errors";
    }
    catch (const ZuruAbortedException& e)
    {
        EXPECT_STREQ("Download was aborted", e.what());
    }
    EXPECT_EQ(2u, m_pRequests->size()) << "stopped after the second window";
}

TEST_F(CheckedFileReaderTest, EdgeRecords)
{
    const auto empty = reader(CheckSumData("0", {}, "", "", ""));
    uint64_t size = 10;
    empty->read(size);
    EXPECT_EQ(0u, size);
    // An empty file needs no window, so neither the stream nor the tracker is used.
    EXPECT_TRUE(m_pRequests->empty());
    EXPECT_TRUE(m_Tracker.getProgress().empty());

    const auto checked = reader(makeRecord(*s_pContent, HALF_MIB));
    // setPosition accepts a position past the end; the read then reports size 0. expectRead cannot
    // be used for this, as its size calculation would wrap.
    checked->setPosition(s_pContent->size() + 10);
    size = 10;
    checked->read(size);
    EXPECT_EQ(0u, size) << "a position past the end delivers nothing";

    try
    {
        reader(CheckSumData("100", {}, "0", "skip", ""));
        FAIL() << "a record with block size 0 reached a reader";
    }
    catch (const std::runtime_error& e)
    {
        // Position 0 means that the text begins with "FileReadError"; what follows it is left
        // open.
        EXPECT_EQ(0u, std::string(e.what()).find("FileReadError"));
    }
}

TEST_F(CheckedFileReaderTest, WholeFileCheck)
{
    std::string changed = *s_pContent;
    // The byte lies in the last window, from 8 to 10 MiB, so the check has to reach the end of the
    // file to find it.
    changed[9 * MIB] ^= 1;
    const std::string changedPath = s_pDir->write("changed", changed);
    const CheckSumData record = makeRecord(*s_pContent, HALF_MIB);
    const CheckSumData skipRecord = makeRecord(*s_pContent, HALF_MIB, "skip");
    // An abort and a missing file give false just as a wrong checksum does, and no exception
    // leaves the function. The type "skip" does not switch this check off. An abortAfter of 99 is
    // out of reach for a file of three windows.
    struct
    {
        const char* name;
        std::string path;
        const CheckSumData& record;
        std::size_t abortAfter;
        bool expected;
    } const cases[] = {
        {"good", s_Path, record, 99, true},
        {"changed byte", changedPath, record, 99, false},
        {"checked whatever the type", changedPath, skipRecord, 99, false},
        {"aborted", s_Path, record, 1, false},
        {"missing file", s_pDir->file("absent"), record, 99, false},
    };
    for (const auto& c : cases)
    {
        FakeDownloadStatusTracker tracker;
        tracker.abortAfterQueries(c.abortAfter);
        CheckSumFileStream stream(c.path);
        EXPECT_EQ(c.expected,
                  utils::readAndCheckFile(stream, c.record, tracker, ProgressRange(50.0, 0.5), true))
            << c.name;
        if (c.expected)
        {
            // Here the values are 50 + 0.5 * percent, for 0, 40 and 100 percent.
            EXPECT_EQ((std::vector<double>{50.0, 70.0, 100.0}), tracker.getProgress());
        }
    }
    CheckSumFileStream unused(s_pDir->file("absent"));
    // The file does not exist, so true shows that a record of size 0 passes without the stream
    // being read.
    EXPECT_TRUE(utils::readAndCheckFile(unused, CheckSumData("0", {}, "", "", ""), m_Tracker,
                                        ProgressRange(0, 1), true));
}

} // namespace
