/*
 * Builds firmware test data: S-record text from a byte image, and a check record holding one SHA-1
 * sum for each block of a content.
 */
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <algorithm>
#include <cstdio>
#include <openssl/sha.h>

namespace orv::sim::standin::test
{

using orv::velmora::system::swdownload::checksum::CheckSumData;

std::string hexText(uint32_t value, int digits)
{
    // digits is a minimum width, so a larger value is not cut; callers mask to the width they
    // need.
    char text[16];
    std::snprintf(text, sizeof(text), "%0*X", digits, value);
    return text;
}

std::string sRecordsOf(const std::vector<uint8_t>& image, const std::function<bool(uint32_t, bool)>& keep)
{
    std::string text = "S00F000068656C6C6F202020202000003C\r\n";
    // A tail shorter than 16 bytes gets no record.
    for (uint32_t a = 0; a + 16 <= image.size(); a += 16)
    {
        const bool blank =
            std::all_of(image.begin() + a, image.begin() + a + 16, [](uint8_t b) { return b == 0xFF; });
        if (!keep(a, blank))
        {
            continue;
        }
        // 19 is the record's length byte 0x13: two address bytes, 16 data bytes and the checksum.
        // For address 0x0100 with all data zero the sum is 19 + 1 + 0 = 0x14, and its inverted low
        // byte, EB, ends the record.
        uint32_t sum = 19 + (a >> 8) + (a & 0xFF);
        std::string record = "S113" + hexText(a, 4);
        for (uint32_t i = 0; i < 16; ++i)
        {
            record += hexText(image[a + i], 2);
            sum += image[a + i];
        }
        text += record + hexText(~sum & 0xFF, 2) + "\r\n";
    }
    return text + "S9030000FC\r\n";
}

CheckSumData checkRecordOf(const std::string& content, const std::string& checkType, uint64_t blockSize)
{
    std::vector<std::string> sums;
    // Empty content still gets one sum, that of no bytes. blockSize must not be 0, or the loop
    // never advances. Ten bytes in blocks of 4 give lengths 4, 4 and 2.
    for (std::size_t at = 0; at == 0 || at < content.size(); at += blockSize)
    {
        const std::size_t length = std::min<std::size_t>(blockSize, content.size() - at);
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(content.data() + at), length, digest);
        std::string sum;
        for (unsigned char byte : digest)
        {
            sum += hexText(byte, 2);
        }
        sums.push_back(sum);
    }
    return CheckSumData(std::to_string(content.size()), sums, std::to_string(blockSize), checkType, "");
}

} // namespace orv::sim::standin::test
