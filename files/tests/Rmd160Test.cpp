/*
 * Checks the RIPEMD-160 code against fixed digests and against OpenSSL, both in one call and fed
 * in pieces. The streamed route runs through one helper that takes a context from Init through
 * Update to Final, so known messages and split messages test the same path. Two further tests work
 * on the context directly: one moves its byte count close to 32-bit overflow, the other passes
 * null pointers and expects a refusal.
 */
#include "files/crypto/Rmd160.h"

#include "files/tests/CryptoTestSupport.h"

#include <gtest/gtest.h>
#include <string>

using namespace orv::velmora::cryptolib::core;
using namespace orv::velmora::cryptolib::testing;

namespace
{

// The pieces are consecutive lengths from the start of data and must add up to its size: {30, 70}
// fits 100 bytes. The checks are EXPECT because gtest's ASSERT macros can't be used in a function
// that returns a value.
Bytes digestInPieces(const Bytes& data, const std::vector<std::size_t>& pieces)
{
    // An empty vector may give a null data(), which Update refuses even for length 0, so empty
    // input points at this byte, which is never hashed.
    static const std::uint8_t s_NoData = 0;
    const std::uint8_t* bytes = data.empty() ? &s_NoData : data.data();
    Rmd160Context context;
    EXPECT_EQ(CRYPTO_OK, Rmd160_Init(&context));
    std::size_t pos = 0;
    for (std::size_t piece : pieces)
    {
        EXPECT_EQ(CRYPTO_OK, Rmd160_Update(&context, bytes + pos, piece));
        pos += piece;
    }
    EXPECT_EQ(pos, data.size());
    Bytes digest(RMD160_DIGEST_SIZE);
    EXPECT_EQ(CRYPTO_OK, Rmd160_Final(&context, digest.data()));
    return digest;
}

TEST(Rmd160, GivesTheReferenceDigests)
{
    const struct
    {
        std::string message;
        std::size_t repeat;
        const char* digest;
    } vectors[] = {
        {"", 1, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", 1, "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", 1, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", 1, "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", 1, "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
         "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {"1234567890", 8, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        {"a", 1000000, "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const auto& vector : vectors)
    {
        std::string message;
        // Ten digits repeated 8 times give 80 bytes, so that message runs past one 64-byte block.
        for (std::size_t i = 0; i < vector.repeat; ++i)
        {
            message += vector.message;
        }
        const Bytes data = toBytes(message);
        EXPECT_EQ(vector.digest, toHex(digestInPieces(data, {data.size()}))) << vector.message;
        Bytes digest(RMD160_DIGEST_SIZE);
        static const std::uint8_t s_NoData = 0;
        ASSERT_EQ(CRYPTO_OK, Rmd160_Calc(data.empty() ? &s_NoData : data.data(), data.size(), digest.data()));
        EXPECT_EQ(vector.digest, toHex(digest)) << vector.message;
    }
}

TEST(Rmd160, MatchesOpenSslForLengthsAndSplitsAroundTheBlockBoundary)
{
    forLengthsAndSplits(0x160,
                        [&](const Bytes& data, const std::vector<std::size_t>& pieces)
                        {
                            // A failed ASSERT leaves only this lambda call, not the test around
                            // it. The message reads pieces.front(), so pieces must not be empty.
                            ASSERT_EQ(toHex(opensslDigest(EVP_ripemd160(), data.data(), data.size())),
                                      toHex(digestInPieces(data, pieces)))
                                << "length " << data.size() << " first piece " << pieces.front();
                        });
}

TEST(Rmd160, CarriesTheByteCountIntoTheHighWord)
{
    TestRandom random(11);
    const Bytes data = random.bytes(100);
    Rmd160Context context;
    ASSERT_EQ(CRYPTO_OK, Rmd160_Init(&context));
    // Set after Init, 64 below 2^32 and a multiple of the block size, so the count still agrees
    // with an empty block. Adding 30 gives 0xFFFFFFDE; adding 70 more passes 2^32, leaving 1 in
    // the high word and 36 in the low.
    context.totalLenLow = 0xFFFFFFC0u;
    ASSERT_EQ(CRYPTO_OK, Rmd160_Update(&context, data.data(), 30));
    ASSERT_EQ(CRYPTO_OK, Rmd160_Update(&context, data.data() + 30, 70));
    EXPECT_EQ(1u, context.totalLenHigh);
    EXPECT_EQ(100u - 64u, context.totalLenLow);
}

TEST(Rmd160, RefusesMissingBuffers)
{
    Rmd160Context context;
    std::uint8_t digest[RMD160_DIGEST_SIZE];
    const std::uint8_t data[1] = {0x61};
    EXPECT_EQ(CRYPTO_FAILED, Rmd160_Init(nullptr));
    // With the context started properly, the refusals below come from the null arguments alone.
    ASSERT_EQ(CRYPTO_OK, Rmd160_Init(&context));
    EXPECT_EQ(CRYPTO_FAILED, Rmd160_Update(nullptr, data, 1));
    // A null pointer is refused even with length 0, while the next call shows that length 0 with a
    // real pointer succeeds.
    EXPECT_EQ(CRYPTO_FAILED, Rmd160_Update(&context, nullptr, 0));
    EXPECT_EQ(CRYPTO_OK, Rmd160_Update(&context, data, 0));
    EXPECT_EQ(CRYPTO_FAILED, Rmd160_Final(&context, nullptr));
    EXPECT_EQ(CRYPTO_FAILED, Rmd160_Calc(nullptr, 0, digest));
    EXPECT_EQ(CRYPTO_FAILED, Rmd160_Calc(data, 1, nullptr));
}

} // namespace
