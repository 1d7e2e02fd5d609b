/*
 * Checks the flash layout, its image versions and the erasing of a range against an ordinary 16
 * MiB file that stands for the flash. Each test builds that file in its own temporary folder,
 * points FlashDriverAdapter at it and lets a new FlashLayout read it. The path is static state
 * shared by all adapters, so it has to be set before readLayout and is put back after each test.
 * What an erase left is read straight from the file, not through the adapter.
 */
#include "devices/local/FlashLayout.h"

#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/EraseFlashRange.h"
#include "devices/local/FlashDriverAdapter.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::device::eraseFlashRange;
using orv::velmora::system::swdownload::device::FlashDriverAdapter;
using orv::velmora::system::swdownload::device::FlashLayout;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;

namespace
{

class FlashLayoutTest : public ::testing::Test
{
protected:
    void TearDown() override { FlashDriverAdapter::setImagePath(FlashDriverAdapter::DEFAULT_IMAGE_PATH); }

    // A flash image holding bytes at offsets; erased elsewhere.
    void makeFlash(const std::vector<std::pair<uint32_t, std::string>>& placed)
    {
        std::string bytes(0x1000000, '\xff');
        for (const auto& piece : placed)
        {
            // Replacing as many bytes as the piece has keeps the file at 0x1000000 bytes and all
            // later offsets in place.
            bytes.replace(piece.first, piece.second.size(), piece.second);
        }
        FlashDriverAdapter::setImagePath(m_Dir.write("flash.img", bytes));
    }

    std::string flashBytes(uint32_t offset, uint32_t length) const
    {
        std::ifstream file(m_Dir.file("flash.img"), std::ios::binary);
        file.seekg(offset);
        std::string bytes(length, '\0');
        file.read(&bytes[0], length);
        return bytes;
    }

    orv::qnx::testsupport::ScopedChannelDirectory m_Channels;
    TemporaryDirectory m_Dir;
};

TEST_F(FlashLayoutTest, AreasAndImageHeadersAreReadOnce)
{
    // The length 8 is given because the bytes contain zeros, at which a plain literal would end.
    // The words are big-endian: 00 6E 00 00 reads as 0x006E0000, and the version after it as
    // 0x00010203.
    makeFlash({{0x20000, std::string("\x00\x6E\x00\x00\x00\x01\x02\x03", 8)},
               {0x800000, std::string("\x12\x34\x56\x78\x00\x00\x00\x09", 8)}});
    FlashLayout layout;
    layout.readLayout();
    // Rows are area, start and size. The four real areas join without a gap: 0x20000 + 0x6E0000 =
    // 0x700000, and 0x800000 + 0x800000 is the end of the flash. Areas 0 and 8 are known but
    // empty, while 9 throws below.
    const uint32_t areas[][3] = {
        {7, 0, 0x20000}, {2, 0x20000, 0x6E0000}, {6, 0x700000, 0x100000}, {5, 0x800000, 0x800000}, {0, 0, 0},
        {8, 0, 0}};
    for (const auto& area : areas)
    {
        EXPECT_EQ(area[1], layout.getAreaStart(area[0])) << area[0];
        EXPECT_EQ(area[2], layout.getAreaSize(area[0])) << area[0];
    }
    EXPECT_EQ(0x00010203u, layout.getImageVersion(2));
    EXPECT_EQ(0x006E0000u, layout.getImageHeaderWord(2));
    EXPECT_EQ(9u, layout.getImageVersion(5));
    // Once read, an area is not read again.
    std::fstream file(m_Dir.file("flash.img"), std::ios::in | std::ios::out | std::ios::binary);
    // 0x20004 is the version word of area 2, four bytes behind its start.
    file.seekp(0x20004);
    file.write("\x00\x00\x00\x05", 4);
    file.close();
    EXPECT_EQ(0x00010203u, layout.getImageVersion(2));
    EXPECT_THROW(layout.getAreaSize(9), std::out_of_range);
}

TEST_F(FlashLayoutTest, BootLoaderVersionFollowsItsMagicOnAWordOfTheEntryCode)
{
    const struct
    {
        uint32_t offset;
        const char* error;
    } cases[] = {{4, nullptr},
                 {248, nullptr},
                 {0, "magic \"$HDR\" not found in i.MX6 boot loader image"},
                 {252, "magic \"$HDR\" not found in i.MX6 boot loader image"},
                 {6, "magic \"$HDR\" not found in "
                     "i.MX6 boot loader image"}};
    for (const auto& c : cases)
    {
        makeFlash({{0x1000 + c.offset, std::string("$HDR\x01\x02\x03\x04", 8)}});
        FlashLayout layout;
        layout.readLayout();
        if (c.error == nullptr)
        {
            EXPECT_EQ(0x01020304u, layout.getImageVersion(7)) << c.offset;
            continue;
        }
        try
        {
            layout.getImageVersion(7);
            ADD_FAILURE() << "found at " << c.offset;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(c.error, error.what());
        }
        EXPECT_EQ(0u, layout.getImageVersion(7)); // not tried again
    }
}

TEST_F(FlashLayoutTest, RangeIsErasedBlockByBlock)
{
    // The range of 0x20001 bytes ends one byte into the block at 0x40000, so that block is erased
    // too, up to 0x5FFFF. The letters mark the last byte before, the first and last byte within,
    // and the first byte after.
    makeFlash({{0x1FFFF, "a"}, {0x20000, "b"}, {0x5FFFF, "c"}, {0x60000, "d"}});
    FlashLayout layout;
    layout.readLayout();
    FakeDownloadStatusTracker status;
    eraseFlashRange(*layout.getAdapter(), status, 0x20000, 0x20001);
    // Two blocks share the 80 percent given to the erase, 40 for each.
    EXPECT_EQ((std::vector<double>{0.0, 40.0, 80.0}), status.getProgress());
    EXPECT_EQ("a\xff", flashBytes(0x1FFFF, 2));
    // The literal is split because "\xffd" would be read as one hexadecimal escape.
    EXPECT_EQ("\xff"
              "d",
              flashBytes(0x5FFFF, 2));
}

TEST_F(FlashLayoutTest, FlashThatCannotBeReachedIsRefused)
{
    FlashDriverAdapter::setImagePath(m_Dir.file("absent.img"));
    FlashLayout layout;
    EXPECT_THROW(layout.readLayout(), std::runtime_error);
    // A failed read leaves the layout usable: no adapter, and sizes of 0 instead of an exception.
    EXPECT_EQ(nullptr, layout.getAdapter());
    EXPECT_EQ(0u, layout.getAreaSize(2));
}

} // namespace
