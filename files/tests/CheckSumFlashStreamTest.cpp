/*
 * Checks reading an image out of flash memory against its record, with a fake driver in place of
 * the device. Each stream is given a base address and takes over a driver of its own, in which the
 * fixture has placed the same image at BASE. Offsets in the requests count from the start of the
 * image, so the address read is base plus offset. The error cases cover wrong checksums, addresses
 * beyond the flash and sums that do not fit in 32 bits.
 */
#include "files/checksum/CheckSumFlashStream.h"

#include "devices/local/api/testsupport/FakeFlashDriver.h"
#include "files/tests/CheckSumFixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using orv::test::makeContent;
using orv::test::makeRecord;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::checksum::CheckSumFlashStream;
using orv::velmora::system::swdownload::device::FakeFlashDriver;

namespace
{

constexpr uint64_t BLOCK = 1024;
constexpr uint32_t FLASH_SIZE = 64 * 1024;
// From here 64 KiB - 16 KiB = 49152 bytes are left to the end of the flash.
constexpr uint32_t BASE = 0x4000;

class CheckSumFlashStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Image = makeContent(10 * BLOCK + 100, 7); }

    std::unique_ptr<FakeFlashDriver> makeFlash() const
    {
        auto flash = std::make_unique<FakeFlashDriver>(FLASH_SIZE);
        flash->place(BASE, m_Image);
        return flash;
    }

    static std::string errorOf(CheckSumFlashStream& stream, uint64_t offset, uint64_t size,
                               const CheckSumData& record)
    {
        // The buffer is capped at 1 MiB while the full size is still passed on. A larger request
        // must therefore be refused before any byte is delivered, as the one of 4 GiB is.
        std::vector<uint8_t> buffer(std::min<uint64_t>(size, 1 << 20));
        try
        {
            stream.readAndCheck(offset, buffer.data(), size, record);
            return "";
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
    }

    std::string m_Image;
};

TEST_F(CheckSumFlashStreamTest, ReadsAndChecksTheImageAtItsBase)
{
    CheckSumFlashStream stream(BASE, makeFlash());
    const CheckSumData record = makeRecord(m_Image, BLOCK);
    std::vector<uint8_t> buffer(4 * BLOCK);
    // From block 9 on the image has one whole block and the short one of 100 bytes, less than the
    // buffer holds.
    ASSERT_EQ(BLOCK + 100, stream.readAndCheck(9 * BLOCK, buffer.data(), buffer.size(), record));
    EXPECT_EQ(m_Image.substr(9 * BLOCK), std::string(buffer.begin(), buffer.begin() + BLOCK + 100));
    EXPECT_EQ(0u, stream.readAndCheck(m_Image.size(), buffer.data(), buffer.size(), record));
}

TEST_F(CheckSumFlashStreamTest, Errors)
{
    std::string changed = m_Image;
    // The flash keeps the unchanged image; it is the record made from this copy that disagrees
    // with it, in block 7 alone.
    changed[7 * BLOCK] ^= 0x80;
    const CheckSumData good = makeRecord(m_Image, BLOCK);
    const CheckSumData otherImage = makeRecord(changed, BLOCK);
    // One byte more than the 49152 that fit behind BASE.
    const CheckSumData beyondFlash = makeRecord(makeContent(FLASH_SIZE - BASE + 1), BLOCK);
    // The record claims 8 GiB, so the offset of 4 GiB lies inside the file it describes and the
    // refusal comes from the flash range, not from the end of the file.
    const CheckSumData huge("8589934592", {}, "1024", "", "");
    // In the row with base 0xfffff000 the offset 0x1000 brings the sum to exactly 2^32, which
    // would wrap to address 0 in 32 bits.
    struct
    {
        const char* name;
        uint32_t base;
        uint64_t offset;
        uint64_t size;
        const CheckSumData& record;
        const char* error;
    } const cases[] = {
        {"changed block 7", BASE, 4 * BLOCK, 4 * BLOCK, otherImage, "HashCode Error"},
        {"other blocks still match", BASE, 0, 7 * BLOCK, otherImage, ""},
        {"image end beyond the flash", BASE, 0, FLASH_SIZE, beyondFlash, "read from invalid flash address"},
        {"base beyond the flash", FLASH_SIZE, 0, BLOCK, good, "read from invalid flash address"},
        {"base plus offset at 4 GiB", 0xfffff000u, 0x1000, BLOCK, huge, "size exceeds allowed flash range"},
        {"offset at 4 GiB", 0, uint64_t(1) << 32, BLOCK, huge, "size exceeds allowed flash range"},
        {"request of 4 GiB", 0, 0, uint64_t(1) << 32, huge, "size exceeds allowed flash range"},
    };
    for (const auto& c : cases)
    {
        CheckSumFlashStream stream(c.base, makeFlash());
        EXPECT_EQ(c.error, errorOf(stream, c.offset, c.size, c.record)) << c.name;
    }
}

TEST_F(CheckSumFlashStreamTest, NoFlashNoStream)
{
    // A missing driver must be reported by the constructor, before any read.
    EXPECT_THROW(CheckSumFlashStream stream(BASE, nullptr), std::runtime_error);
}

} // namespace
