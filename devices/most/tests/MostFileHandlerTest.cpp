#include "devices/most/MostFileHandler.h"

#include "devices/most/api/MostDataBlock.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using orv::common::logging::LogCapture;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::device::most::MostDataBlock;
using orv::velmora::system::swdownload::device::most::MostFileHandler;

namespace
{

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
        m_Handler.addServedFile(m_Path);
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

    std::string validBytes(const MostDataBlock& block)
    {
        return std::string(reinterpret_cast<const char*>(block.getData()), block.getValidLength());
    }

    TemporaryDirectory m_Directory;
    std::string m_Content;
    std::string m_Path;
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

TEST_F(MostFileHandlerTest, ReadsStayInsideTheSizeTheFileHadWhenOpened)
{
    const uint16_t handle = open(m_Path);
    m_Directory.write("update/app.bin", m_Content + "appended later");
    MostDataBlock block;
    ASSERT_TRUE(m_Handler.read(handle, 2990, 100, block));
    EXPECT_EQ(m_Content.substr(2990), validBytes(block));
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
    m_Handler.addServedFile(missing);
    EXPECT_EQ(0u, open(missing));
    EXPECT_TRUE(capture->contains("File could not be opened '" + missing + "' (error code 2)"));
    EXPECT_EQ(0u, open(m_Directory.write("other.bin", "secret")));
    m_Handler.addServedFile(m_Directory.file("update"));
    EXPECT_EQ(0u, open(m_Directory.file("update")));
    const std::string link = m_Directory.file("update/link.bin");
    ASSERT_EQ(0, ::symlink(m_Path.c_str(), link.c_str()));
    m_Handler.addServedFile(link);
    EXPECT_EQ(0u, open(link));
    m_Handler.removeServedFile(m_Path);
    EXPECT_EQ(0u, open(m_Path));

    m_Handler.addServedFile(m_Path);
    EXPECT_EQ(2u, open(m_Path));
}

// A file of the running update that is no regular file reached without a link is never
// opened, nothing waits on it, and no handle is used up.
TEST_F(MostFileHandlerTest, AServedFileThatIsNoRegularFileIsNotOpened)
{
    using orv::test::HostileEntry;
    const std::string path = m_Directory.file("update/hostile.bin");
    m_Handler.addServedFile(path);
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
