/*
 * Converts hash and signature values between text and bytes, feeds text lines into a running SHA-1
 * and builds small pieces of log text. The two decoders share one constant lookup table and report
 * malformed text only through a shorter result. appendHex logs what toHex builds.
 */
#include "control/CheckUtils.h"

#include <array>
#include <stdexcept>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
constexpr std::size_t MAX_HEX_BYTES = 128;
constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr std::size_t MAX_GIVEN_HASH = 64;
constexpr std::size_t MAX_SIGNATURE = 128;

// Maps a character code to its digit value, with -1 for characters outside the alphabet. Index it
// by unsigned char, since a negative char would miss the array.
struct Tables
{
    std::array<int8_t, 256> hex{};
    std::array<int8_t, 256> base64{};
    constexpr Tables()
    {
        for (int i = 0; i < 256; ++i)
        {
            hex[i] = -1;
            base64[i] = -1;
        }
        for (int i = 0; i < 10; ++i)
        {
            hex['0' + i] = static_cast<int8_t>(i);
            base64['0' + i] = static_cast<int8_t>(52 + i);
        }
        for (int i = 0; i < 6; ++i)
        {
            hex['a' + i] = static_cast<int8_t>(10 + i);
            hex['A' + i] = static_cast<int8_t>(10 + i);
        }
        for (int i = 0; i < 26; ++i)
        {
            base64['A' + i] = static_cast<int8_t>(i);
            base64['a' + i] = static_cast<int8_t>(26 + i);
        }
        base64['+'] = 62;
        base64['/'] = 63;
    }
};
// Constant: filled at compile time, shared by every thread without a lock.
constexpr Tables TABLES;

} // namespace

std::string quote(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string joinNames(const std::string& first, const std::string& second)
{
    return first == second ? first : first + ":" + second;
}

cryptolib::Sha1Handle hashLine(cryptolib::Sha1Handle state, bool& ok, const std::string& line)
{
    if (!ok)
    {
        return state;
    }
    try
    {
        // The line feed keeps line borders in the digest: "ab" then "c" is hashed differently from
        // "a" then "bc".
        static const uint8_t lineFeed = 0x0A;
        state = cryptolib::updateSha1(std::move(state), reinterpret_cast<const uint8_t*>(line.data()),
                                      line.size());
        return cryptolib::updateSha1(std::move(state), &lineFeed, 1);
    }
    catch (const std::runtime_error&)
    {
        ok = false;
        return cryptolib::Sha1Handle();
    }
}

orv::common::logging::ScopedLogger& logDownloadStarted(orv::common::logging::ScopedLogger& line)
{
    return line << ": download started - exiting check routine";
}

std::string toHex(const ByteBlock& block)
{
    std::string text;
    // 130 bytes give 256 digits plus the dots, for which the 3 in reserve leaves room.
    const std::size_t shown = block.length < MAX_HEX_BYTES ? block.length : MAX_HEX_BYTES;
    text.reserve(shown * 2 + 3);
    for (std::size_t i = 0; i < shown; ++i)
    {
        text += HEX_DIGITS[block.data[i] >> 4];
        text += HEX_DIGITS[block.data[i] & 0x0F];
    }
    if (block.length > MAX_HEX_BYTES)
    {
        text += "...";
    }
    return text;
}

orv::common::logging::ScopedLogger& appendHex(orv::common::logging::ScopedLogger& line,
                                              const ByteBlock& block)
{
    return line << toHex(block);
}

std::vector<uint8_t> decodeHexValue(const std::string& value)
{
    std::vector<uint8_t> bytes;
    // Testing i + 1 avoids an unsigned underflow on an empty value and drops an odd last digit:
    // "abc" gives the single byte ab, "0aFg" gives 0a.
    for (std::size_t i = 0; i + 1 < value.size() && bytes.size() < MAX_GIVEN_HASH; i += 2)
    {
        const int high = TABLES.hex[static_cast<unsigned char>(value[i])];
        const int low = TABLES.hex[static_cast<unsigned char>(value[i + 1])];
        if (high < 0 || low < 0)
        {
            break;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::vector<uint8_t> decodeBase64Value(const std::string& value)
{
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : value)
    {
        const int v = TABLES.base64[static_cast<unsigned char>(c)];
        if (v < 0 || bytes.size() >= MAX_SIGNATURE)
        {
            break;
        }
        // count is the number of bits not yet written and runs 6, 4, 2, 0 over four characters.
        // For "TQ==", T is 19 and Q is 16, so bits is 1232 and 1232 >> 4 gives the byte 77; the
        // first = ends the loop and the 4 bits left are dropped. Bits already written stay above
        // and are cut off by the cast.
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return bytes;
}

} // namespace orv::velmora::system::swdownload::utils
