#include "devices/local/FlashDriverAdapter.h"

#include "platform/testsupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::device::FlashDriverAdapter;

namespace
{

class FlashDriverAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Image = m_Dir.write("flash.img", std::string(SIZE, '\xff'));
        FlashDriverAdapter::setImagePath(m_Image);
    }
    void TearDown() override { FlashDriverAdapter::setImagePath(FlashDriverAdapter::DEFAULT_IMAGE_PATH); }

    static constexpr uint32_t SIZE = 65536;
    TemporaryDirectory m_Dir;
    std::string m_Image;
};

TEST_F(FlashDriverAdapterTest, RangeIsTheImageSize)
{
    FlashDriverAdapter flash;
    EXPECT_EQ(SIZE, flash.getSize());
    struct
    {
        uint32_t offset;
        uint32_t length;
        bool inRange;
    } const cases[] = {
        {0, SIZE, true},      {SIZE, 0, true},         {SIZE - 1, 1, true},     {SIZE - 1, 2, false},
        {SIZE + 1, 0, false}, {1, 0xffffffffu, false}, {0xffffffffu, 1, false}, {0, SIZE + 1, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.inRange, flash.isInRange(c.offset, c.length)) << c.offset << "+" << c.length;
    }
}

TEST_F(FlashDriverAdapterTest, ProgramReachesTheImageAndReadsBack)
{
    {
        FlashDriverAdapter flash;
        EXPECT_TRUE(flash.program(100, "abc", 3));
        char back[3] = {};
        EXPECT_TRUE(flash.read(100, back, 3));
        EXPECT_EQ("abc", std::string(back, 3));
        EXPECT_FALSE(flash.program(SIZE - 2, "abc", 3));
        EXPECT_FALSE(flash.read(SIZE - 2, back, 3));
    }
    const std::string image = TemporaryDirectory::read(m_Image);
    EXPECT_EQ("\xff"
              "abc\xff",
              image.substr(99, 5));
    EXPECT_EQ(std::string(3, '\xff'), image.substr(SIZE - 3)); // the refused write left no trace
}

TEST_F(FlashDriverAdapterTest, ProgramOnlyClearsBitsUntilErased)
{
    FlashDriverAdapter flash;
    ASSERT_TRUE(flash.program(100, "\x0f", 1));
    EXPECT_TRUE(flash.program(100, "\x05", 1));  // clears bits only
    EXPECT_FALSE(flash.program(100, "\xf0", 1)); // would set cleared bits: nothing written
    char back = 0;
    ASSERT_TRUE(flash.read(100, &back, 1));
    EXPECT_EQ('\x05', back);
    EXPECT_FALSE(flash.erase(SIZE - 1, 2));
    ASSERT_TRUE(flash.erase(100, 1));
    EXPECT_TRUE(flash.program(100, "\xf0", 1));
}

TEST_F(FlashDriverAdapterTest, MissingImageCannotBeMapped)
{
    FlashDriverAdapter::setImagePath(m_Dir.file("absent.img"));
    try
    {
        FlashDriverAdapter flash;
        FAIL() << "mapped a missing image";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ("Can't map parallel Flash into memory: mmap_device_memory failed!", e.what());
    }
}

} // namespace
