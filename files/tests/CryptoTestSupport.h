#ifndef KARVEX_FILES_TESTS_CRYPTOTESTSUPPORT_H
#define KARVEX_FILES_TESTS_CRYPTOTESTSUPPORT_H

// Shared by the crypto tests: hex texts, reproducible random input and OpenSSL as the
// independent oracle (linked into the tests only).

#include <cstdint>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::velmora::cryptolib::testing
{

using Bytes = std::vector<std::uint8_t>;

inline Bytes fromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::string toHex(const std::uint8_t* data, std::size_t length)
{
    static const char* const DIGITS = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
    {
        text += DIGITS[data[i] >> 4];
        text += DIGITS[data[i] & 15];
    }
    return text;
}

inline std::string toHex(const Bytes& bytes)
{
    return toHex(bytes.data(), bytes.size());
}

inline Bytes toBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Reproducible pseudo-random bytes: a failure names its seed.
class TestRandom
{
public:
    explicit TestRandom(std::uint32_t seed) : m_Engine(seed) {}

    Bytes bytes(std::size_t count)
    {
        Bytes out(count);
        for (std::uint8_t& byte : out)
        {
            byte = static_cast<std::uint8_t>(m_Engine());
        }
        return out;
    }

    std::size_t below(std::size_t limit) { return limit == 0 ? 0 : m_Engine() % limit; }

private:
    std::mt19937 m_Engine;
};

// Calls check(data, pieces) for every message length from 0 to 200 and for random ones up to
// 5000, with the message cut into pieces that end on, just before and just after 64-byte
// block boundaries (empty pieces included) and into random pieces.
template <typename Check> void forLengthsAndSplits(std::uint32_t seed, Check check)
{
    TestRandom random(seed);
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 200; ++length)
    {
        lengths.push_back(length);
    }
    for (int i = 0; i < 60; ++i)
    {
        lengths.push_back(random.below(5000));
    }
    for (std::size_t length : lengths)
    {
        const Bytes data = random.bytes(length);
        const std::size_t cuts[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 129};
        for (std::size_t cut : cuts)
        {
            if (cut <= length)
            {
                check(data, std::vector<std::size_t>{cut, 0, length - cut});
            }
        }
        std::vector<std::size_t> pieces;
        for (std::size_t left = length; left > 0;)
        {
            const std::size_t piece = 1 + random.below(left < 150 ? left : 150);
            pieces.push_back(piece);
            left -= piece;
        }
        check(data, pieces);
    }
}

inline Bytes opensslDigest(const EVP_MD* md, const std::uint8_t* data, std::size_t length)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int outLength = 0;
    if (EVP_Digest(data, length, out.data(), &outLength, md, nullptr) != 1)
    {
        throw std::runtime_error("OpenSSL digest failed");
    }
    out.resize(outLength);
    return out;
}

inline Bytes opensslHmac(const EVP_MD* md, const Bytes& key, const Bytes& data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int outLength = 0;
    if (HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
             &outLength) == nullptr)
    {
        throw std::runtime_error("OpenSSL HMAC failed");
    }
    out.resize(outLength);
    return out;
}

} // namespace orv::velmora::cryptolib::testing

#endif
