#include "devices/most/MostFileHandler.h"

#include "devices/most/MostServedFile.h"
#include "devices/most/api/MostDataBlock.h"
#include "files/checksum/CheckSumData.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using orv::common::logging::LogCapture;
using orv::sim::standin::test::checkRecordOf;
using orv::test::Tampering;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::device::most::MostDataBlock;
using orv::velmora::system::swdownload::device::most::MostFileHandler;
using orv::velmora::system::swdownload::device::most::MostServedFile;

namespace
{

constexpr uint64_t FOUR_MIB = 4 * 1024 * 1024;
constexpr uint64_t BLOCK = 512 * 1024;
// A block whose window leaves no room for a second one within MostServedFile::MAX_WINDOW_SIZE.
constexpr uint64_t BIG_BLOCK = 33 * 1024 * 1024;
// Room for seventeen readers a window apart, or three a big block apart.
constexpr uint64_t APART_FILE_SIZE = 17 * FOUR_MIB + 1000;
// The requests of 440 bytes each reader makes, from its own place on.
constexpr uint32_t APART_ROUNDS = 32;

// Where reader i of a file of such blocks reads: a window, or a block where that is larger, apart.
uint64_t apart(size_t i, uint64_t blockSize)
{
    return i * std::max(FOUR_MIB, blockSize);
}

// size bytes that differ from block to block of any size.
std::string largeContent(uint64_t size)
{
    std::string content(size, '\0');
    for (size_t i = 0; i < content.size(); ++i)
    {
        content[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    }
    return content;
}

class MostFileHandlerTest : public ::testing::Test
{
protected:
    MostFileHandlerTest()
    {
        for (int i = 0; i < 3000; ++i)
        {
            m_Content += static_cast<char>(i * 7);
        }
        m_Path = m_Directory.write("update/app.bin", m_Content);
        m_Record = checkRecordOf(m_Content);
        m_Handler.addServedFile(m_Path, m_Record);
    }

    uint16_t open(const std::string& path)
    {
        uint16_t handle = 99;
        uint32_t size = 99;
        if (!m_Handler.open(path, handle, size))
        {
            EXPECT_EQ(0u, handle);
            EXPECT_EQ(0u, size);
            return 0;
        }
        return handle;
    }

    // Writes the file below the update folder and announces it with its record of that block size.
    std::pair<std::string, CheckSumData> served(const std::string& name, const std::string& content,
                                                uint64_t blockSize)
    {
        const std::string path = m_Directory.write("update/" + name, content);
        const CheckSumData record = checkRecordOf(content, "CheckReadData", blockSize);
        m_Handler.addServedFile(path, record);
        return {path, record};
    }

    static std::string validBytes(const MostDataBlock& block)
    {
        return std::string(reinterpret_cast<const char*>(block.getData()), block.getValidLength());
    }

    // Everything a device gets of the file, block by block from the start as devices read, up
    // to the first failed read.
    std::string readAll(uint16_t handle, uint32_t size, uint32_t blockSize, bool& failed)
    {
        std::string bytes;
        failed = false;
        while (bytes.size() < size)
        {
            MostDataBlock block;
            if (!m_Handler.read(handle, static_cast<uint32_t>(bytes.size()), blockSize, block))
            {
                failed = true;
                break;
            }
            if (block.getValidLength() == 0)
            {
                break;
            }
            bytes += validBytes(block);
        }
        return bytes;
    }

    TemporaryDirectory m_Directory;
    std::string m_Content;
    std::string m_Path;
    CheckSumData m_Record;
    MostFileHandler m_Handler;
};

TEST_F(MostFileHandlerTest, HandlesCountUpAcrossClosesAndTheSizeIsTheFiles)
{
    uint16_t handle = 0;
    uint32_t size = 0;
    ASSERT_TRUE(m_Handler.open(m_Path, handle, size));
    EXPECT_EQ(1u, handle);
    EXPECT_EQ(3000u, size);
    EXPECT_TRUE(m_Handler.close(1));
    EXPECT_EQ(2u, open(m_Path));
    EXPECT_EQ(3u, open(m_Path));
}

TEST_F(MostFileHandlerTest, BlockReadsAtTheEdgesOfTheFile)
{
    const uint16_t handle = open(m_Path);
    struct Row
    {
        uint32_t offset;
        uint32_t length;
        std::string expected;
    };
    const Row rows[] = {
        {0, 1024, m_Content.substr(0, 1024)}, // first block
        {2900, 1024, m_Content.substr(2900)}, // last block: what is left
        {1976, 1024, m_Content.substr(1976)}, // a whole block up to the end
        {3000, 1024, ""},                     // at the end
        {0xFFFFFF00u, 1024, ""},              // far past the end
        {10, 0, ""},
    };
    for (const Row& row : rows)
    {
        LogCapture capture;
        MostDataBlock block;
        ASSERT_TRUE(m_Handler.read(handle, row.offset, row.length, block)) << row.offset;
        EXPECT_EQ(row.expected, validBytes(block)) << row.offset;
        EXPECT_EQ(row.length, block.getSize());
        // The log names the length asked for.
        EXPECT_TRUE(capture->contains("Read " + std::to_string(row.length) +
                                      " bytes from file with MOST file handle 1"));
    }
}

TEST_F(MostFileHandlerTest, ReadsStayInsideTheRecordsSize)
{
    const uint16_t handle = open(m_Path);
    m_Directory.write("update/app.bin", m_Content + "appended later");
    MostDataBlock block;
    ASSERT_TRUE(m_Handler.read(handle, 2990, 100, block));
    EXPECT_EQ(m_Content.substr(2990), validBytes(block));
}

// What a device gets of a file is what passed its record's check, whatever happens to the
// medium file before the open or between the open's check and the reads: the signed bytes, a
// refused open, or (under skip, which checks nothing) the file as it is, never past its size.
TEST_F(MostFileHandlerTest, ADeviceGetsOnlyTheBytesThatPassedTheCheck)
{
    const std::string changed(100, 'X');
    const std::string tampered = changed + m_Content.substr(changed.size());
    struct Case
    {
        const char* checkType;
        Tampering how;
        bool beforeOpen;
        bool opens;
        std::string served;
    } cases[] = {
        {"CheckReadData", Tampering::Tail, true, true, m_Content},
        {"CheckReadData", Tampering::InPlace, true, false, ""},
        {"CheckReadData", Tampering::Renamed, true, false, ""},
        {"CheckReadData", Tampering::Tail, false, true, m_Content},
        {"CheckReadData", Tampering::InPlace, false, true, m_Content},
        {"CheckReadData", Tampering::Renamed, false, true, m_Content},
        // Nothing reads back what a device wrote: the file is checked as it is read.
        {"CheckWrittenData", Tampering::Tail, true, true, m_Content},
        {"CheckWrittenData", Tampering::InPlace, true, false, ""},
        {"CheckWrittenData", Tampering::InPlace, false, true, m_Content},
        {"skip", Tampering::Tail, true, true, m_Content},
        {"skip", Tampering::InPlace, true, true, tampered},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.checkType) + " " + orv::test::nameOf(c.how) +
                     (c.beforeOpen ? " before the open" : " after the open"));
        const std::string path = m_Directory.write("update/case.bin", m_Content);
        m_Handler.addServedFile(path, checkRecordOf(m_Content, c.checkType));
        const std::string bytes = c.how == Tampering::Tail ? std::string("appended") : changed;
        if (c.beforeOpen)
        {
            orv::test::tamper(path, c.how, bytes);
        }
        uint16_t handle = 0;
        uint32_t size = 0;
        ASSERT_EQ(c.opens, m_Handler.open(path, handle, size));
        if (!c.opens)
        {
            m_Handler.removeServedFile(path, checkRecordOf(m_Content, c.checkType));
            continue;
        }
        EXPECT_EQ(m_Content.size(), size);
        if (!c.beforeOpen)
        {
            orv::test::tamper(path, c.how, bytes);
        }
        bool failed = false;
        EXPECT_EQ(c.served, readAll(handle, size, 512, failed));
        EXPECT_FALSE(failed);
        // Nothing past the record's size, however long the file is now.
        MostDataBlock block;
        ASSERT_TRUE(m_Handler.read(handle, size, 512, block));
        EXPECT_EQ(0u, block.getValidLength());
        EXPECT_TRUE(m_Handler.close(handle));
        m_Handler.removeServedFile(path, checkRecordOf(m_Content, c.checkType));
    }
}

// A file larger than one window of the reader: the windows that load after the open are
// checked again, so bytes changed on the medium since the open fail the read that meets them;
// a file renamed over the name changes nothing, for the open descriptor still reads the old one.
TEST_F(MostFileHandlerTest, WindowsLoadedAfterTheOpenAreCheckedAgain)
{
    const uint64_t block = 512 * 1024;
    const std::string content = largeContent(10 * block + 1000);
    const uint64_t changedAt = 9 * block + 10; // beyond the first window of 4 MiB
    struct Case
    {
        Tampering how;
        std::string bytes;
        bool fails;
    } cases[] = {
        {Tampering::InPlace, content.substr(0, changedAt) + "XYZ", true},
        {Tampering::Renamed, std::string(content.size(), 'R'), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(orv::test::nameOf(c.how));
        const auto [path, record] = served("large.bin", content, block);
        uint16_t handle = 0;
        uint32_t size = 0;
        ASSERT_TRUE(m_Handler.open(path, handle, size));
        orv::test::tamper(path, c.how, c.bytes);
        bool failed = false;
        const std::string served = readAll(handle, size, 65000, failed);
        EXPECT_EQ(c.fails, failed);
        if (c.fails)
        {
            // The signed bytes up to the read that needs the next window, which holds the
            // change; none of the changed bytes.
            EXPECT_LE(served.size(), changedAt);
            EXPECT_GT(served.size() + 65000, 4 * 1024 * 1024u);
            EXPECT_EQ(content.substr(0, served.size()), served);
        }
        else
        {
            EXPECT_TRUE(served == content);
        }
        EXPECT_TRUE(m_Handler.close(handle));
        m_Handler.removeServedFile(path, record);
    }
}

// Whatever the record's block size, a device reads the file as it would read the file itself:
// any length at any position, across blocks and windows, forwards and back. A window holds at
// least one whole block, so blocks of 4 MiB and about it are served too, and each window that
// loads is still checked: a block changed on the medium after the open fails the read that
// meets it, and nothing of it is served.
TEST_F(MostFileHandlerTest, ReadsAreServedWhateverTheBlockSize)
{
    for (const uint64_t block : {FOUR_MIB - 1, FOUR_MIB, FOUR_MIB + 1})
    {
        SCOPED_TRACE(block);
        const std::string content = largeContent(2 * block + 1000); // three blocks, the last short
        const auto [path, record] = served("large.bin", content, block);
        uint16_t handle = 0;
        uint32_t size = 0;
        EXPECT_TRUE(m_Handler.open(path, handle, size));
        EXPECT_EQ(content.size(), size);
        bool failed = false;
        EXPECT_TRUE(content == readAll(handle, static_cast<uint32_t>(content.size()), 65000, failed));
        EXPECT_FALSE(failed);
        const struct
        {
            uint64_t offset;
            uint32_t length;
        } reads[] = {
            {block - 10, 100},                      // across the first boundary
            {0, 100},                               // back to the start
            {2 * block - 1, 5000},                  // across the last boundary to the end
            {block + 5, 65000},                     // back into the middle block
            {10, static_cast<uint32_t>(2 * block)}, // one read over all three blocks
        };
        for (const auto& r : reads)
        {
            SCOPED_TRACE(r.offset);
            MostDataBlock data;
            EXPECT_TRUE(m_Handler.read(handle, static_cast<uint32_t>(r.offset), r.length, data));
            EXPECT_TRUE(content.substr(r.offset, r.length) == validBytes(data));
        }
        orv::test::tamper(path, Tampering::InPlace, content.substr(0, block + 10) + "XYZ");
        MostDataBlock data;
        EXPECT_FALSE(m_Handler.read(handle, static_cast<uint32_t>(block - 10), 100, data));
        EXPECT_EQ(0u, data.getValidLength());
        m_Handler.closeAll();
        m_Handler.removeServedFile(path, record);
    }
}

// A window that would hold more than MostServedFile::MAX_WINDOW_SIZE is refused at the open,
// before anything is read; a block beyond the file's end makes a window of the file.
TEST_F(MostFileHandlerTest, AWindowAboveItsLimitIsRefusedAtTheOpen)
{
    const uint64_t limit = MostServedFile::MAX_WINDOW_SIZE;
    const struct
    {
        uint64_t fileSize;
        uint64_t blockSize;
        bool opens;
    } cases[] = {
        {limit + 2, limit + 1, false},
        {FOUR_MIB + 1, limit + 1, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fileSize);
        const std::string content = largeContent(c.fileSize);
        const auto [path, record] = served("blocks.bin", content, c.blockSize);
        LogCapture capture;
        uint16_t handle = 0;
        uint32_t size = 0;
        EXPECT_EQ(c.opens, m_Handler.open(path, handle, size));
        EXPECT_EQ(!c.opens,
                  capture->contains("File could not be opened '" + path +
                                    "': a window of whole checksum blocks of " + std::to_string(c.blockSize) +
                                    " bytes exceeds " + std::to_string(limit) + " bytes"));
        if (c.opens)
        {
            MostDataBlock data;
            ASSERT_TRUE(m_Handler.read(handle, static_cast<uint32_t>(FOUR_MIB - 3), 100, data));
            EXPECT_EQ(content.substr(FOUR_MIB - 3), validBytes(data));
            EXPECT_TRUE(m_Handler.close(handle));
        }
        m_Handler.removeServedFile(path, record);
    }
}

// What the handler holds does not grow with the opens: every handle of one file and record
// shares one served file with its windows, released with the last handle. Each handle still
// reads the file's own bytes at its own positions.
TEST_F(MostFileHandlerTest, OpensOfOneFileShareItsWindow)
{
    const std::string content = largeContent(FOUR_MIB);
    const auto [path, record] = served("large.bin", content, 512 * 1024);
    std::vector<uint16_t> handles;
    for (int i = 0; i < 64; ++i)
    {
        handles.push_back(open(path));
        ASSERT_EQ(uint16_t(i + 1), handles.back());
    }
    EXPECT_EQ(1u, m_Handler.servedFileCount());
    EXPECT_EQ(1u, m_Handler.windowCount());
    for (size_t i = 0; i < handles.size(); ++i)
    {
        const uint32_t offset = static_cast<uint32_t>((handles.size() - i) * 65000);
        MostDataBlock block;
        ASSERT_TRUE(m_Handler.read(handles[i], offset, 65000, block));
        EXPECT_TRUE(content.substr(offset, 65000) == validBytes(block)) << i;
    }
    EXPECT_EQ(1u, m_Handler.windowCount());

    // Another file has its own.
    EXPECT_EQ(65u, open(m_Path));
    EXPECT_EQ(2u, m_Handler.servedFileCount());
    EXPECT_EQ(2u, m_Handler.windowCount());

    for (size_t i = 1; i < handles.size(); ++i)
    {
        EXPECT_TRUE(m_Handler.close(handles[i]));
    }
    bool failed = false;
    EXPECT_TRUE(content == readAll(handles[0], FOUR_MIB, 65000, failed));
    EXPECT_EQ(2u, m_Handler.servedFileCount());
    EXPECT_TRUE(m_Handler.close(handles[0]));
    EXPECT_EQ(1u, m_Handler.servedFileCount());
    EXPECT_EQ(1u, m_Handler.windowCount());
    EXPECT_TRUE(m_Handler.closeAll());
    EXPECT_EQ(0u, m_Handler.servedFileCount());
    EXPECT_EQ(0u, m_Handler.windowCount());
}

// Devices that download one file larger than a window at the same time, each block by block
// from its own place, do not evict each other's windows: each reader's window loads once, not
// at every block another one asked for in between. The windows of a file hold at most
// MAX_WINDOW_SIZE bytes: sixteen of 4 MiB, or one of a 33 MiB block beside parts of 4 MiB of
// other blocks. A reader past that bound reads just the block it asks for at each request.
TEST_F(MostFileHandlerTest, ReadersOfOneFileApartKeepTheirWindows)
{
    const std::string content = largeContent(APART_FILE_SIZE);
    const std::string path = m_Directory.write("update/large.bin", content);
    const CheckSumData records[] = {checkRecordOf(content, "CheckReadData", BLOCK),
                                    checkRecordOf(content, "CheckReadData", BIG_BLOCK)};
    const struct
    {
        uint64_t blockSize;
        size_t readers;
        size_t windows; // each loaded once
        uint64_t bytes; // read from the file after the open
    } cases[] = {
        {BLOCK, 5, 5, 5 * FOUR_MIB},
        // Sixteen windows fill the bound; the seventeenth reads one block at each request.
        {BLOCK, 17, 16, 16 * FOUR_MIB + APART_ROUNDS * BLOCK},
        // The second gets a part of its block, loaded by reading that block whole.
        {BIG_BLOCK, 2, 2, 2 * BIG_BLOCK},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.readers) + " readers, blocks of " + std::to_string(c.blockSize));
        const CheckSumData& record = records[c.blockSize == BIG_BLOCK];
        m_Handler.addServedFile(path, record);
        std::vector<uint16_t> handles;
        for (size_t i = 0; i < c.readers; ++i)
        {
            handles.push_back(open(path));
        }
        const size_t loadsAtOpen = m_Handler.windowLoads();
        const uint64_t bytesAtOpen = m_Handler.bytesLoaded();
        for (uint32_t round = 0; round < APART_ROUNDS; ++round)
        {
            for (size_t i = 0; i < handles.size(); ++i)
            {
                const uint64_t offset = apart(i, c.blockSize) + 1000 + round * 440;
                MostDataBlock data;
                ASSERT_TRUE(m_Handler.read(handles[i], static_cast<uint32_t>(offset), 440, data));
                ASSERT_TRUE(content.substr(offset, 440) == validBytes(data)) << i << " " << round;
            }
        }
        EXPECT_EQ(c.windows, m_Handler.windowLoads() - loadsAtOpen);
        EXPECT_EQ(c.bytes, m_Handler.bytesLoaded() - bytesAtOpen);
        EXPECT_EQ(1u, m_Handler.servedFileCount());
        EXPECT_EQ(c.windows, m_Handler.windowCount());
        EXPECT_LE(m_Handler.windowBytes(), MostServedFile::MAX_WINDOW_SIZE);

        // A closed reader's window serves the next reader elsewhere.
        EXPECT_TRUE(m_Handler.close(handles[0]));
        const size_t loadsBefore = m_Handler.windowLoads();
        const uint16_t next = open(path);
        const uint64_t elsewhere = content.size() - 1007;
        MostDataBlock data;
        ASSERT_TRUE(m_Handler.read(next, static_cast<uint32_t>(elsewhere), 440, data));
        EXPECT_TRUE(content.substr(elsewhere, 440) == validBytes(data));
        EXPECT_EQ(loadsBefore + 1, m_Handler.windowLoads());
        EXPECT_EQ(c.windows, m_Handler.windowCount());
        EXPECT_TRUE(m_Handler.closeAll());
        m_Handler.removeServedFile(path, record);
    }

    // One reader through the whole file moves its one window.
    m_Handler.addServedFile(path, records[0]);
    const uint16_t handle = open(path);
    bool failed = false;
    EXPECT_TRUE(content == readAll(handle, static_cast<uint32_t>(content.size()), 65000, failed));
    EXPECT_EQ(1u, m_Handler.windowCount());
    EXPECT_TRUE(m_Handler.closeAll());
    m_Handler.removeServedFile(path, records[0]);
}

// Bytes served past the windows are checked as a window is: a part of a block and a read past
// the bound each read their whole block and compare it with its checksum, so a change on the
// medium since the open anywhere in that block fails the read, though it lies outside the bytes
// asked for. Under skip nothing is compared and the bytes asked for are served as they are.
TEST_F(MostFileHandlerTest, ReadsPastTheWindowsAreChecked)
{
    const std::string content = largeContent(APART_FILE_SIZE);
    const std::string path = m_Directory.write("update/large.bin", content);
    const struct
    {
        const char* checkType;
        uint64_t blockSize;
        size_t readers; // the last, at the file's start, reads past the others' windows
        bool fails;
    } cases[] = {
        {"CheckReadData", BIG_BLOCK, 2, true},
        {"CheckWrittenData", BLOCK, 17, true},
        {"skip", BLOCK, 17, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.checkType) + ", blocks of " + std::to_string(c.blockSize));
        const CheckSumData record = checkRecordOf(content, c.checkType, c.blockSize);
        m_Handler.addServedFile(path, record);
        std::vector<uint16_t> handles;
        for (size_t i = 0; i < c.readers; ++i)
        {
            handles.push_back(open(path));
        }
        for (size_t i = 0; i + 1 < handles.size(); ++i)
        {
            MostDataBlock data;
            ASSERT_TRUE(m_Handler.read(
                handles[i], static_cast<uint32_t>(apart(c.readers - 1 - i, c.blockSize)), 440, data));
        }
        // In the first block, before the bytes the last reader asks for.
        orv::test::tamper(path, Tampering::InPlace, content.substr(0, 10) + "XYZ");
        MostDataBlock data;
        EXPECT_EQ(!c.fails, m_Handler.read(handles.back(), 1000, 440, data));
        EXPECT_EQ(c.fails ? "" : content.substr(1000, 440), validBytes(data));
        // The other readers' windows still serve them.
        const uint64_t other = apart(c.readers - 1, c.blockSize) + 2000;
        MostDataBlock first;
        ASSERT_TRUE(m_Handler.read(handles[0], static_cast<uint32_t>(other), 440, first));
        EXPECT_EQ(content.substr(other, 440), validBytes(first));
        EXPECT_TRUE(m_Handler.closeAll());
        m_Handler.removeServedFile(path, record);
        orv::test::tamper(path, Tampering::InPlace, content.substr(0, 13));
    }
}

// Handles that read one file larger than a window at different places each get their own
// bytes from windows of their own, and a block changed on the medium after the open fails the
// read that loads it, through any handle.
TEST_F(MostFileHandlerTest, HandlesReadingOneFileApartGetCheckedBytes)
{
    const uint64_t block = 512 * 1024;
    const std::string content = largeContent(4 * FOUR_MIB);
    const auto [path, record] = served("large.bin", content, block);
    std::vector<uint16_t> handles;
    for (int i = 0; i < 3; ++i)
    {
        handles.push_back(open(path));
    }
    for (int round = 0; round < 2; ++round)
    {
        for (size_t i = 0; i < handles.size(); ++i)
        {
            const uint64_t offset = i * FOUR_MIB + round * 65000;
            MostDataBlock data;
            ASSERT_TRUE(m_Handler.read(handles[i], static_cast<uint32_t>(offset), 65000, data));
            EXPECT_TRUE(content.substr(offset, 65000) == validBytes(data)) << i;
        }
    }
    EXPECT_EQ(1u, m_Handler.servedFileCount());
    EXPECT_EQ(3u, m_Handler.windowCount());

    // In the window none of them has loaded yet.
    const uint64_t changedAt = 3 * FOUR_MIB + 10;
    orv::test::tamper(path, Tampering::InPlace, content.substr(0, changedAt) + "XYZ");
    // The bytes before the change still pass their check.
    MostDataBlock data;
    ASSERT_TRUE(m_Handler.read(handles[1], static_cast<uint32_t>(FOUR_MIB), 100, data));
    EXPECT_EQ(content.substr(FOUR_MIB, 100), validBytes(data));
    for (const uint16_t handle : {handles[0], handles[2]})
    {
        MostDataBlock changed;
        EXPECT_FALSE(m_Handler.read(handle, static_cast<uint32_t>(changedAt - 5), 100, changed));
        EXPECT_EQ(0u, changed.getValidLength());
    }
    EXPECT_TRUE(m_Handler.closeAll());
    m_Handler.removeServedFile(path, record);
}

// The 16-bit counter wraps onto handles still open: the handle is taken over and its file's
// share released, also where it was that file's only handle and the same file is opened again.
TEST_F(MostFileHandlerTest, AWrappedCounterTakesOverTheHandleAndItsShare)
{
    const auto [path, record] = served("other.bin", "other file", 4);
    EXPECT_EQ(1u, open(m_Path));
    for (uint32_t i = 2; i <= 0x10000; ++i)
    {
        ASSERT_EQ(uint16_t(i), open(path));
    }
    LogCapture capture;
    EXPECT_EQ(1u, open(m_Path));
    EXPECT_TRUE(capture->contains("MOST file handle 1 taken over from a file still open"));
    EXPECT_EQ(2u, m_Handler.servedFileCount());
    MostDataBlock block;
    ASSERT_TRUE(m_Handler.read(1, 0, 10, block));
    EXPECT_EQ(m_Content.substr(0, 10), validBytes(block));
    EXPECT_TRUE(m_Handler.close(1));
    EXPECT_EQ(1u, m_Handler.servedFileCount());
    EXPECT_TRUE(m_Handler.closeAll());
    EXPECT_EQ(0u, m_Handler.servedFileCount());
}

// Handles of one file read from several threads at once: each gets the file's bytes, from
// windows of their own, from parts of blocks, or past the windows' bound.
TEST_F(MostFileHandlerTest, HandlesOfOneFileReadFromSeveralThreads)
{
    const struct
    {
        uint64_t fileSize;
        uint64_t blockSize;
        size_t threads;
        uint64_t length; // each reads from its own place on; 0: the whole file from the start
    } cases[] = {
        {2 * FOUR_MIB + 1000, BLOCK, 4, 0},
        // One whole window, the others in parts of blocks.
        {APART_FILE_SIZE, BIG_BLOCK, 3, 200000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, blocks of " + std::to_string(c.blockSize));
        const std::string content = largeContent(c.fileSize);
        const auto [path, record] = served("large.bin", content, c.blockSize);
        std::vector<std::string> got(c.threads);
        std::vector<std::thread> readers;
        for (size_t i = 0; i < got.size(); ++i)
        {
            const uint16_t handle = open(path);
            readers.emplace_back(
                [&, i, handle]
                {
                    const uint32_t blockSize = static_cast<uint32_t>(65000 + 1000 * i);
                    if (c.length == 0)
                    {
                        bool failed = false;
                        got[i] = readAll(handle, static_cast<uint32_t>(content.size()), blockSize, failed);
                        return;
                    }
                    const uint64_t start = apart(i, c.blockSize);
                    for (uint64_t done = 0; done < c.length;)
                    {
                        MostDataBlock block;
                        if (!m_Handler.read(handle, static_cast<uint32_t>(start + done), blockSize, block) ||
                            block.getValidLength() == 0)
                        {
                            break;
                        }
                        got[i] += validBytes(block);
                        done += block.getValidLength();
                    }
                });
        }
        for (std::thread& reader : readers)
        {
            reader.join();
        }
        for (size_t i = 0; i < got.size(); ++i)
        {
            const std::string expected =
                c.length == 0 ? content : content.substr(apart(i, c.blockSize), got[i].size());
            EXPECT_GE(got[i].size(), c.length);
            EXPECT_TRUE(expected == got[i]) << i;
        }
        EXPECT_LE(m_Handler.windowBytes(), MostServedFile::MAX_WINDOW_SIZE);
        EXPECT_TRUE(m_Handler.closeAll());
        m_Handler.removeServedFile(path, record);
    }
}

TEST_F(MostFileHandlerTest, UnknownHandlesAndFilesOutsideTheUpdateAreRefused)
{
    LogCapture capture;
    MostDataBlock block;
    EXPECT_FALSE(m_Handler.read(7, 0, 10, block));
    EXPECT_TRUE(capture->contains("Cannot read from file that is not open! (MOST file handle 7)"));
    EXPECT_FALSE(m_Handler.close(7));
    EXPECT_TRUE(capture->contains("The file requested to be closed is not open! MOST file handle 7"));

    const uint16_t handle = open(m_Path);
    EXPECT_TRUE(m_Handler.close(handle));
    EXPECT_FALSE(m_Handler.close(handle));

    // Missing, never announced, withdrawn, a folder, and a link to a served file: none opens,
    // and no handle is used up.
    const std::string missing = m_Directory.file("update/missing.bin");
    m_Handler.addServedFile(missing, m_Record);
    EXPECT_EQ(0u, open(missing));
    EXPECT_TRUE(capture->contains("File could not be opened '" + missing + "' (error code 2)"));
    EXPECT_EQ(0u, open(m_Directory.write("other.bin", "secret")));
    m_Handler.addServedFile(m_Directory.file("update"), m_Record);
    EXPECT_EQ(0u, open(m_Directory.file("update")));
    const std::string link = m_Directory.file("update/link.bin");
    ASSERT_EQ(0, ::symlink(m_Path.c_str(), link.c_str()));
    m_Handler.addServedFile(link, m_Record);
    EXPECT_EQ(0u, open(link));
    m_Handler.removeServedFile(m_Path, m_Record);
    EXPECT_EQ(0u, open(m_Path));
    // Announced twice with records that disagree: which bytes are right is not the device's choice.
    m_Handler.addServedFile(m_Path, m_Record);
    m_Handler.addServedFile(m_Path, checkRecordOf(m_Content + "x"));
    EXPECT_EQ(0u, open(m_Path));
    m_Handler.removeServedFile(m_Path, checkRecordOf(m_Content + "x"));
    EXPECT_EQ(2u, open(m_Path));
}

// A file of the running update that is no regular file reached without a link is never
// opened, nothing waits on it, and no handle is used up.
TEST_F(MostFileHandlerTest, AServedFileThatIsNoRegularFileIsNotOpened)
{
    using orv::test::HostileEntry;
    const std::string path = m_Directory.file("update/hostile.bin");
    m_Handler.addServedFile(path, m_Record);
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        SCOPED_TRACE(HostileEntry::name(kind));
        if (!HostileEntry::make(kind, path, m_Path, m_Directory.file("update")))
        {
            continue;
        }
        LogCapture capture;
        EXPECT_EQ(0u, open(path));
        EXPECT_TRUE(capture->contains("File could not be opened '" + path + "'"));
        EXPECT_TRUE(capture->contains("cannot read " + path + ": "));
    }
    EXPECT_EQ(1u, open(m_Path));
}

TEST_F(MostFileHandlerTest, CloseAllClosesEveryOpenFile)
{
    for (int i = 0; i < 3; ++i)
    {
        open(m_Path);
    }
    EXPECT_TRUE(m_Handler.closeAll());
    MostDataBlock block;
    for (uint16_t handle = 1; handle <= 3; ++handle)
    {
        EXPECT_FALSE(m_Handler.read(handle, 0, 1, block));
    }
    EXPECT_TRUE(m_Handler.closeAll());
}

} // namespace
