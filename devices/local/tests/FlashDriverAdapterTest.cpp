// The flash stack on this machine: the adapter, the flash driver and the chip model under it,
// over an image file, with the write-protect pin on the stand-in GPIO server.
#include "devices/local/FlashDriverAdapter.h"

#include "bus/gpio/GpioDefinitions.h"
#include "bus/gpio/GpioPin.h"
#include "devices/local/IFlashBus.h"
#include "devices/local/NorFlashChipModel.h"
#include "devices/local/ParallelFlash.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using orv::drivers::generic::ParallelFlash;
using orv::drivers::interfaces::IFlashBus;
using orv::test::ChildProgram;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::device::FlashDriverAdapter;
using orv::velmora::system::swdownload::device::NorFlashChipModel;

namespace
{

constexpr uint32_t SIZE = NorFlashChipModel::SIZE;
constexpr uint32_t SECTOR = NorFlashChipModel::SECTOR_BYTES;

// Bytes at an even address, as the flash's 16-bit bus takes them (a string literal may lie at
// an odd one). Lives to the end of the full expression that made it.
class Words
{
public:
    explicit Words(const std::string& bytes) : m_Words((bytes.size() + 1) / 2, 0xFFFF)
    {
        std::memcpy(m_Words.data(), bytes.data(), bytes.size());
    }
    operator const void*() const { return m_Words.data(); }

private:
    std::vector<uint16_t> m_Words;
};

class FlashDriverAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Image = m_Dir.write("flash.img", std::string(SIZE, '\xff'));
        FlashDriverAdapter::setImagePath(m_Image);
    }
    void TearDown() override
    {
        FlashDriverAdapter::setImagePath(FlashDriverAdapter::DEFAULT_IMAGE_PATH);
        FlashDriverAdapter::setBusFactory({});
    }

    std::string image(uint32_t offset, uint32_t length) const
    {
        std::ifstream file(m_Image, std::ios::binary);
        file.seekg(offset);
        std::string bytes(length, '\0');
        file.read(&bytes[0], length);
        return bytes;
    }

    // The adapters from now on sit on a chip model the test keeps a hand on.
    NorFlashChipModel*& useModel()
    {
        FlashDriverAdapter::setBusFactory(
            [this](orv::common::ipc::Object* pGpio)
            {
                auto pModel = std::make_unique<NorFlashChipModel>(m_Image, pGpio);
                pModel->recordCommands(true);
                m_pModel = pModel.get();
                return pModel;
            });
        return m_pModel;
    }

    orv::qnx::testsupport::ScopedChannelDirectory m_Channels;
    TemporaryDirectory m_Dir;
    std::string m_Image;
    NorFlashChipModel* m_pModel = nullptr;
};

// A bus whose chip answers the identify command with the words of a table.
class IdBus : public IFlashBus
{
public:
    explicit IdBus(std::map<uint32_t, uint16_t> ids) : m_Ids(std::move(ids)) {}
    uint16_t readWord(uint32_t wordAddress) override
    {
        return m_Ids.count(wordAddress) ? m_Ids[wordAddress] : 0;
    }
    void writeWord(uint32_t, uint16_t) override {}
    void readBytes(uint32_t, void*, uint32_t) override {}

private:
    std::map<uint32_t, uint16_t> m_Ids;
};

TEST(ParallelFlashTest, OnlyTheMx29gl128eIsIdentifiedAndGivesItsGeometry)
{
    struct
    {
        uint16_t lastId;
        bool identified;
        uint32_t blockSize;
        uint32_t size;
    } const cases[] = {{0x2201, true, 0x20000, 0x1000000}, {0x2210, false, 0x800, 0x800}};
    for (const auto& c : cases)
    {
        IdBus bus({{0, 0x00C2}, {1, 0x227E}, {0x0E, 0x2221}, {0x0F, c.lastId}});
        ParallelFlash flash;
        flash.init(&bus, ParallelFlash::m_NullOutputPin);
        EXPECT_EQ(0x800u, flash.getInfo(1));
        EXPECT_EQ(c.identified, flash.identify()) << std::hex << c.lastId;
        EXPECT_EQ(c.blockSize, flash.getInfo(1));
        EXPECT_EQ(c.size, flash.getInfo(0));
        EXPECT_EQ(1u, flash.getInfo(2));
    }
}

TEST_F(FlashDriverAdapterTest, CommandSequencesAreThoseOfTheDataSheet)
{
    NorFlashChipModel*& pModel = useModel();
    FlashDriverAdapter flash;
    ASSERT_TRUE(flash.isValid());
    EXPECT_EQ(SIZE, flash.getSize());
    EXPECT_EQ(SECTOR, flash.getBlockSize());
    EXPECT_TRUE(flash.isEraseRequired());
    EXPECT_EQ("555=aaaa 2aa=5555 555=9090 555=f0f0 555=aaaa 2aa=5555 555=9090 555=f0f0 ",
              pModel->getCommands());

    // Lifting the protection (pin untouched without a GPIO server), then word 0x1F alone, since it
    // ends a 32-word buffer page, and two words from 0x20 in the next buffer.
    const std::string identified = pModel->getCommands();
    ASSERT_TRUE(flash.disableWriteProtect(0));
    EXPECT_EQ("555=aaaa 2aa=5555 555=c0c0 0=8080 0=3030 0=9090 0=0 ",
              pModel->getCommands().substr(identified.size()));
    alignas(2) const uint8_t data[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const std::string before = pModel->getCommands();
    ASSERT_TRUE(flash.program(0x3E, data, 6));
    EXPECT_EQ("555=aaaa 2aa=5555 1f=2525 1f=0 1f=2211 1f=2929 555=f0f0 "
              "555=aaaa 2aa=5555 20=2525 20=1 20=4433 21=6655 21=2929 555=f0f0 ",
              pModel->getCommands().substr(before.size()));
    EXPECT_EQ(std::string("\xff\x11\x22\x33\x44\x55\x66\xff", 8), image(0x3D, 8));

    // An odd length ends in a word whose high byte stays erased; odd addresses are refused.
    ASSERT_TRUE(flash.program(0x100, Words("abc"), 3));
    EXPECT_EQ(std::string("abc\xff", 4), image(0x100, 4));
    EXPECT_FALSE(flash.program(0x1F, data, 2));
    EXPECT_FALSE(flash.program(0x200, data + 1, 2));
    EXPECT_EQ(std::string(4, '\xff'), image(0x1E, 1) + image(0x200, 3));

    const std::string beforeErase = pModel->getCommands();
    flash.erase(1);
    EXPECT_EQ("555=aaaa 2aa=5555 555=8080 555=aaaa 2aa=5555 10000=3030 555=f0f0 ",
              pModel->getCommands().substr(beforeErase.size()));
}

TEST_F(FlashDriverAdapterTest, NorRulesFaultsAndRangeAsTheChipHasThem)
{
    NorFlashChipModel*& pModel = useModel();
    FlashDriverAdapter flash;
    struct
    {
        uint32_t offset;
        uint32_t length;
        bool inRange;
    } const ranges[] = {{SIZE, 0, true}, {SIZE, 1, false}, {0xFFFFFFFF, 2, false}, {0, SIZE, true}};
    for (const auto& r : ranges)
    {
        EXPECT_EQ(r.inRange, flash.isInRange(r.offset, r.length)) << r.offset << "+" << r.length;
    }
    EXPECT_FALSE(flash.program(SIZE - 2, Words("abcd"), 4));

    ASSERT_TRUE(flash.program(0x40, Words("\x0f\x0f"), 2));
    EXPECT_TRUE(flash.program(0x40, Words("\x05\x0f"), 2));  // clears bits only
    EXPECT_FALSE(flash.program(0x40, Words("\xf0\x0f"), 2)); // a 1 over a 0 fails
    EXPECT_TRUE(flash.erase(0, SECTOR));
    EXPECT_FALSE(flash.erase(0, SECTOR / 2));
    EXPECT_TRUE(flash.program(0x40, Words("\xf0\x0f"), 2));

    pModel->failProgramAt(SECTOR + 0x41);
    pModel->failEraseAt(2 * SECTOR);
    EXPECT_FALSE(flash.program(SECTOR + 0x40, Words("ab"), 2));
    EXPECT_EQ(std::string("\xff\xff", 2), image(SECTOR + 0x40, 2));
    EXPECT_TRUE(flash.program(SECTOR + 0x42, Words("ab"), 2)); // the chip answers again after the reset
    ASSERT_TRUE(flash.program(2 * SECTOR, Words("xy"), 2));
    EXPECT_FALSE(flash.erase(2 * SECTOR, SECTOR));
    EXPECT_EQ("xy", image(2 * SECTOR, 2));
}

TEST_F(FlashDriverAdapterTest, ContentAndProtectionBitsSurviveTheProcess)
{
    {
        FlashDriverAdapter flash;
        ASSERT_TRUE(flash.program(0x800000, Words("kept"), 4));
        EXPECT_TRUE(flash.enableWriteProtect());
    }
    NorFlashChipModel*& pModel = useModel();
    FlashDriverAdapter flash;
    char back[4] = {};
    ASSERT_TRUE(flash.read(0x800000, back, 4));
    EXPECT_EQ("kept", std::string(back, 4));
    // A program on a protected sector leaves it as it was (the chip ends at once).
    pModel->writeWord(0x555, 0xAAAA);
    pModel->writeWord(0x2AA, 0x5555);
    pModel->writeWord(0x400000, 0x2525);
    pModel->writeWord(0x400000, 0);
    pModel->writeWord(0x400000, 0);
    pModel->writeWord(0x400000, 0x2929);
    while (pModel->readWord(0x400000) != pModel->readWord(0x400000))
    {
    }
    ASSERT_TRUE(flash.read(0x800000, back, 4));
    EXPECT_EQ("kept", std::string(back, 4));
    // The adapter starts protected: its first program lifts the protection of the whole chip.
    EXPECT_TRUE(flash.program(0x800000, Words(std::string("\0e", 2)), 2));
    EXPECT_EQ(std::string("\0ept", 4), image(0x800000, 4));
}

TEST_F(FlashDriverAdapterTest, WriteProtectPinFollowsTheProtection)
{
    ChildProgram server(ChildProgram::builtProgram("sim/gpio/karvex-gpiosrv"),
                        {"--name", orv::velmora::definitions::freescale::GPIO_SERVER, "4=0"});
    std::string line;
    ASSERT_TRUE(server.readLine(line));
    orv::common::ipc::Object* pGpio =
        orv::common::ipc::getNamedObject(orv::velmora::definitions::freescale::GPIO_SERVER);
    orv::velmora::gpio::GpioPin pin(pGpio, NorFlashChipModel::WRITE_PROTECT_PIN);
    {
        orv::common::logging::LogCapture capture;
        FlashDriverAdapter flash;
        // WP# is low: the lowest sector is protected until the driver raises it.
        // The test reads over a channel of its own, so a set may reach the server after the read.
        const auto pinIs = [&pin](int level)
        { return orv::test::eventually([&] { return pin.read() == level; }); };
        ASSERT_TRUE(flash.program(0x10, Words("boot"), 4));
        EXPECT_TRUE(pinIs(1));
        EXPECT_TRUE(capture->contains("Parallel Flash Write Protection disabled"));
        EXPECT_TRUE(flash.enableWriteProtect());
        EXPECT_TRUE(pinIs(0));
        ASSERT_TRUE(flash.program(0x14, Words("load"), 4));
        EXPECT_TRUE(pinIs(1));
    }
    EXPECT_EQ("bootload", image(0x10, 8));
    server.terminate();
    EXPECT_EQ(0, server.wait());

    // A pin stuck low keeps the lowest sector protected: nothing is written there.
    ChildProgram stuck(ChildProgram::builtProgram("sim/gpio/karvex-gpiosrv"),
                       {"--name", orv::velmora::definitions::freescale::GPIO_SERVER, "--hold", "4", "4=0"});
    ASSERT_TRUE(stuck.readLine(line));
    {
        orv::common::logging::LogCapture capture;
        FlashDriverAdapter flash;
        EXPECT_FALSE(flash.program(0x20, Words("xx"), 2));
        EXPECT_TRUE(capture->contains("ERROR disabling Parallel Flash Write Protection"));
        flash.erase(0);
    }
    EXPECT_EQ(std::string("bootload\xff\xff", 10), image(0x10, 8) + image(0x20, 2));
    orv::common::ipc::unlinkObject(pGpio);
}

TEST_F(FlashDriverAdapterTest, ImageThatCannotBeTheChipIsRefused)
{
    const std::string small = m_Dir.write("small.img", std::string(65536, '\xff'));
    for (const std::string& path : {m_Dir.file("absent.img"), small})
    {
        FlashDriverAdapter::setImagePath(path);
        try
        {
            FlashDriverAdapter flash;
            ADD_FAILURE() << "mapped " << path;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ("Can't map parallel Flash into memory: mmap_device_memory failed!", e.what());
        }
    }
}

} // namespace
