/*
 * Checks the one-call and the piecewise HMAC functions over SHA-1 and RIPEMD-160. The expected
 * MACs come from two sources: a table of known answers, and OpenSSL run on the same key and data.
 * Further tests look into the context after Init to see which key it keeps, feed a message in
 * uneven pieces, and break one argument at a time to see the call refused. MACs are compared as
 * hex text, so a mismatch prints readably.
 */
#include "files/crypto/Hmac.h"

#include "files/tests/CryptoTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace orv::velmora::cryptolib::core;
using namespace orv::velmora::cryptolib::testing;

namespace
{

// Parentheses pick the count-and-value constructor; in braces the two numbers would be read as the
// elements themselves.
Bytes repeat(std::uint8_t byte, std::size_t count)
{
    return Bytes(count, byte);
}

// Both ends are included: 0x01 to 0x19 gives 25 bytes.
Bytes counting(std::uint8_t first, std::uint8_t last)
{
    Bytes out;
    // The counter is an int so that a last of 0xff still ends the loop; a uint8_t would wrap to 0
    // and never pass it.
    for (int b = first; b <= last; ++b)
    {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

// One key and message with the MAC each hash must give. A MAC is written as 40 lower-case hex
// digits, for its 20 bytes, because it is compared with the text from toHex.
struct RfcCase
{
    Bytes key;
    Bytes data;
    const char* sha1Mac;   // RFC 2202
    const char* rmd160Mac; // RFC 2286
};

// The rows vary the key length around the 64-byte block. The 80-byte keys are longer than a block
// and so are hashed first; of the two messages used with them, one is 54 bytes and stays within a
// block, the other is 73 and runs over it.
std::vector<RfcCase> rfcCases()
{
    const std::string bigKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string bigBothText =
        "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
    return {
        {repeat(0x0b, 20), toBytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00",
         "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
        {toBytes("Jefe"), toBytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
         "dda6c0213a485a9e24f4742064a7f033b43c4069"},
        {repeat(0xaa, 20), repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
         "b0b105360de759960ab4f35298e116e295d8e7c1"},
        {counting(0x01, 0x19), repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da",
         "d5ca862f4d21d5e610e18b4cf1beb97a4365ecf4"},
        {repeat(0x0c, 20), toBytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04",
         "7619693978f91d90539ae786500ff3d8e0518e39"},
        {repeat(0xaa, 80), toBytes(bigKeyText), "aa4ae5e15272d00e95705637ce8a3b55ed402112",
         "6466ca07ac5eac29e1bd523e5ada7605b791fd8b"},
        {repeat(0xaa, 80), toBytes(bigBothText), "e8e99d0f45237d786d6bbaa7965c7808bbff1a91",
         "69ea60798d71616cce5fd0871e23754cd75d5a0a"},
    };
}

TEST(Hmac, GivesThePublishedMacs)
{
    for (const RfcCase& c : rfcCases())
    {
        // Both hashes give 20 bytes, so one buffer serves both calls; the SHA-1 result is compared
        // before the second call writes over it.
        Bytes mac(20);
        ASSERT_EQ(CRYPTO_OK,
                  HmacSha1_Calc(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac.data()));
        EXPECT_EQ(c.sha1Mac, toHex(mac));
        ASSERT_EQ(CRYPTO_OK,
                  HmacRmd160_Calc(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac.data()));
        EXPECT_EQ(c.rmd160Mac, toHex(mac));
    }
}

// 64 bytes is the longest key used as it is; one byte more and the key's digest stands in.
TEST(Hmac, MatchesOpenSslForKeysAroundTheBlockLength)
{
    TestRandom random(0x4ac);
    // All 36 pairs of lengths are tried. The lengths 63, 64 and 65 lie on both sides of a block's
    // end, for the key and for the message alike.
    for (std::size_t keyLength : {1u, 20u, 63u, 64u, 65u, 200u})
    {
        for (std::size_t dataLength : {0u, 1u, 63u, 64u, 65u, 1000u})
        {
            const Bytes key = random.bytes(keyLength);
            Bytes data = random.bytes(dataLength);
            data.reserve(1); // keeps data() non-null for the empty message
            Bytes mac(20);
            ASSERT_EQ(CRYPTO_OK, HmacSha1_Calc(key.data(), key.size(), data.data(), data.size(), mac.data()));
            EXPECT_EQ(toHex(opensslHmac(EVP_sha1(), key, data)), toHex(mac))
                << keyLength << "/" << dataLength;
            ASSERT_EQ(CRYPTO_OK,
                      HmacRmd160_Calc(key.data(), key.size(), data.data(), data.size(), mac.data()));
            EXPECT_EQ(toHex(opensslHmac(EVP_ripemd160(), key, data)), toHex(mac))
                << keyLength << "/" << dataLength;
        }
    }
}

// Reads the context's own fields rather than a MAC, so a wrong choice of key shows at Init, before
// any message is hashed.
TEST(Hmac, UsesA64ByteKeyUnchangedAndALongerOneAsItsDigest)
{
    TestRandom random(5);
    const Bytes key64 = random.bytes(64);
    HmacSha1Context context;
    ASSERT_EQ(CRYPTO_OK, HmacSha1_Init(&context, key64.data(), key64.size()));
    EXPECT_EQ(64u, context.hmacKeyLen);
    EXPECT_EQ(0, std::memcmp(context.hmacKey, key64.data(), 64));

    const Bytes key65 = random.bytes(65);
    // The same context is started again over the 64-byte key it held: the length must drop from 64
    // to 20 and the digest must replace the first bytes of the old key.
    ASSERT_EQ(CRYPTO_OK, HmacSha1_Init(&context, key65.data(), key65.size()));
    EXPECT_EQ(20u, context.hmacKeyLen);
    EXPECT_EQ(toHex(opensslDigest(EVP_sha1(), key65.data(), key65.size())), toHex(context.hmacKey, 20));

    HmacRmd160Context rmdContext;
    ASSERT_EQ(CRYPTO_OK, HmacRmd160_Init(&rmdContext, key65.data(), key65.size()));
    EXPECT_EQ(20u, rmdContext.hmacKeyLen);
    EXPECT_EQ(toHex(opensslDigest(EVP_ripemd160(), key65.data(), key65.size())),
              toHex(rmdContext.hmacKey, 20));
}

TEST(Hmac, IncrementalUpdatesGiveTheSameMac)
{
    TestRandom random(9);
    const Bytes key = random.bytes(33);
    const Bytes data = random.bytes(300);
    HmacSha1Context sha;
    HmacRmd160Context rmd;
    ASSERT_EQ(CRYPTO_OK, HmacSha1_Init(&sha, key.data(), key.size()));
    ASSERT_EQ(CRYPTO_OK, HmacRmd160_Init(&rmd, key.data(), key.size()));
    // The 300 bytes go in as eight pieces of 37 and a last one of 4, which std::min cuts to what
    // is left. As 37 does not divide 64, pieces cross block ends: the second covers bytes 37 to
    // 73, so part of it must be kept for the next block.
    for (std::size_t pos = 0; pos < data.size(); pos += 37)
    {
        const std::size_t piece = std::min<std::size_t>(37, data.size() - pos);
        ASSERT_EQ(CRYPTO_OK, HmacSha1_Update(&sha, data.data() + pos, piece));
        ASSERT_EQ(CRYPTO_OK, HmacRmd160_Update(&rmd, data.data() + pos, piece));
    }
    Bytes mac(20);
    ASSERT_EQ(CRYPTO_OK, HmacSha1_Final(&sha, mac.data()));
    EXPECT_EQ(toHex(opensslHmac(EVP_sha1(), key, data)), toHex(mac));
    ASSERT_EQ(CRYPTO_OK, HmacRmd160_Final(&rmd, mac.data()));
    EXPECT_EQ(toHex(opensslHmac(EVP_ripemd160(), key, data)), toHex(mac));
}

TEST(Hmac, RefusesAnEmptyKeyAndMissingBuffers)
{
    const std::uint8_t key[4] = {1, 2, 3, 4};
    const std::uint8_t data[4] = {5, 6, 7, 8};
    std::uint8_t mac[20];
    HmacSha1Context sha;
    HmacRmd160Context rmd;
    // The key pointer is good here and only the length is 0, so it is the length that must be
    // refused.
    EXPECT_EQ(CRYPTO_FAILED, HmacSha1_Init(&sha, key, 0));
    EXPECT_EQ(CRYPTO_FAILED, HmacRmd160_Init(&rmd, key, 0));
    EXPECT_EQ(CRYPTO_FAILED, HmacSha1_Init(&sha, nullptr, 4));
    EXPECT_EQ(CRYPTO_FAILED, HmacSha1_Init(nullptr, key, 4));

    // Each row spoils one argument of a call that is otherwise good: no key, a key of no length,
    // no data for a length of 4, and nowhere to put the MAC.
    const struct
    {
        const std::uint8_t* key;
        std::size_t keyLength;
        const std::uint8_t* data;
        std::uint8_t* mac;
    } refused[] = {
        {nullptr, 4, data, mac},
        {key, 0, data, mac},
        {key, 4, nullptr, mac},
        {key, 4, data, nullptr},
    };
    for (const auto& r : refused)
    {
        EXPECT_EQ(CRYPTO_FAILED, HmacSha1_Calc(r.key, r.keyLength, r.data, 4, r.mac));
        EXPECT_EQ(CRYPTO_FAILED, HmacRmd160_Calc(r.key, r.keyLength, r.data, 4, r.mac));
    }
    // The counterpart to the refusals: an empty message is accepted where its pointer is not null,
    // unlike an empty key.
    EXPECT_EQ(CRYPTO_OK, HmacSha1_Calc(key, 4, data, 0, mac));
}

} // namespace
