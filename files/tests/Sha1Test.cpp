/*
 * Runs one set of digest tests over each SHA-1 block function, handing it to the shared update and
 * final steps, and compares with known digests and with OpenSSL. Separate tests go through the
 * public functions, which take no block function, and cover missing buffers, the limit of the
 * 32-bit byte count and the moment at which a full block is processed. A context is initialised
 * before its first update.
 */
#include "files/crypto/Sha1.h"

#include "files/crypto/Sha1Blocks.h"
#include "files/tests/CryptoTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace orv::velmora::cryptolib::core;
using namespace orv::velmora::cryptolib::testing;

namespace
{

// One row of the parameterised tests. The name becomes part of the test name, so it must be unique
// and hold only characters that GoogleTest accepts there.
struct Implementation
{
    const char* name;
    Sha1BlockFunction blocks;
    bool available;
};

// A block function added here runs through all the Sha1Test cases. Availability is asked of the
// running processor, not fixed at build time.
std::vector<Implementation> implementations()
{
    return {{"portable", &sha1BlocksPortable, true},
            {"shaExtensions", &sha1BlocksShaExtensions, sha1ShaExtensionsAvailable()}};
}

class Sha1Test : public ::testing::TestWithParam<Implementation>
{
protected:
    void SetUp() override
    {
        if (!GetParam().available)
        {
            // A skip in SetUp keeps the test body from running, so the missing instructions are
            // not executed.
            GTEST_SKIP() << "processor lacks the " << GetParam().name << " instructions";
        }
    }

    // Hashes `data` in the given pieces with the implementation under test.
    Bytes digestInPieces(const Bytes& data, const std::vector<std::size_t>& pieces)
    {
        Sha1Context context;
        EXPECT_EQ(CRYPTO_OK, Sha1_Init(&context));
        // An empty vector has no storage, but an empty message still needs a valid pointer.
        static const std::uint8_t s_NoData = 0;
        const std::uint8_t* bytes = data.empty() ? &s_NoData : data.data();
        std::size_t pos = 0;
        for (std::size_t piece : pieces)
        {
            // The final step below gets the same block function, because the padding is hashed as
            // well and the whole digest must come from one implementation.
            EXPECT_EQ(CRYPTO_OK, sha1UpdateWith(&context, bytes + pos, piece, GetParam().blocks));
            pos += piece;
        }
        // The pieces must add up to the message. A short list would give the digest of a prefix
        // and look like a hashing error.
        EXPECT_EQ(pos, data.size());
        Bytes digest(SHA1_DIGEST_SIZE);
        EXPECT_EQ(CRYPTO_OK, sha1FinalWith(&context, digest.data(), GetParam().blocks));
        return digest;
    }

    // An empty message becomes one update of length 0.
    Bytes digest(const Bytes& data) { return digestInPieces(data, {data.size()}); }
};

TEST_P(Sha1Test, GivesThePublishedDigests)
{
    // The lengths matter: 56 bytes plus the 0x80 byte and the 8-byte length make 65, so the
    // padding spills into a second block. A million bytes are exactly 15625 blocks, so the message
    // ends on a block boundary.
    const struct
    {
        std::string message;
        std::size_t repeat;
        const char* digest;
    } vectors[] = {
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrstnopq"
         "rstu",
         1, "a49b2446a02c645bf419f995b67091253a04a259"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& vector : vectors)
    {
        std::string message;
        for (std::size_t i = 0; i < vector.repeat; ++i)
        {
            message += vector.message;
        }
        EXPECT_EQ(vector.digest, toHex(digest(toBytes(message)))) << vector.message << " x" << vector.repeat;
    }
}

TEST_P(Sha1Test, MatchesOpenSslForLengthsAndSplitsAroundTheBlockBoundary)
{
    // ASSERT_EQ returns from the lambda only, not from the test. The message uses the first piece,
    // so the list must not be empty.
    forLengthsAndSplits(0x5a1,
                        [&](const Bytes& data, const std::vector<std::size_t>& pieces)
                        {
                            ASSERT_EQ(toHex(opensslDigest(EVP_sha1(), data.data(), data.size())),
                                      toHex(digestInPieces(data, pieces)))
                                << "length " << data.size() << " first piece " << pieces.front();
                        });
}

INSTANTIATE_TEST_SUITE_P(BlockFunctions, Sha1Test, ::testing::ValuesIn(implementations()),
                         [](const ::testing::TestParamInfo<Implementation>& info)
                         { return info.param.name; });

TEST(Sha1, PublicFunctionsGiveTheSameDigestAsOpenSsl)
{
    TestRandom random(7);
    // 100000 bytes are 1562 blocks and 32 bytes, so the message ends inside a block.
    const Bytes data = random.bytes(100000);
    Bytes digest(SHA1_DIGEST_SIZE);
    ASSERT_EQ(CRYPTO_OK, Sha1_Calc(data.data(), data.size(), digest.data()));
    EXPECT_EQ(toHex(opensslDigest(EVP_sha1(), data.data(), data.size())), toHex(digest));

    // A real address, since a null pointer is refused even for length 0.
    const std::uint8_t empty = 0;
    ASSERT_EQ(CRYPTO_OK, Sha1_Calc(&empty, 0, digest.data()));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", toHex(digest));
}

TEST(Sha1, RefusesMissingBuffers)
{
    Sha1Context context;
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    const std::uint8_t data[1] = {0x61};
    EXPECT_EQ(CRYPTO_FAILED, Sha1_Init(nullptr));
    ASSERT_EQ(CRYPTO_OK, Sha1_Init(&context));
    EXPECT_EQ(CRYPTO_FAILED, Sha1_Update(nullptr, data, 1));
    // Null data fails even with length 0, while the next line shows that length 0 with a valid
    // pointer succeeds.
    EXPECT_EQ(CRYPTO_FAILED, Sha1_Update(&context, nullptr, 0));
    EXPECT_EQ(CRYPTO_OK, Sha1_Update(&context, data, 0));
    EXPECT_EQ(CRYPTO_FAILED, Sha1_Final(&context, nullptr));
    EXPECT_EQ(CRYPTO_FAILED, Sha1_Final(nullptr, digest));
    EXPECT_EQ(CRYPTO_FAILED, Sha1_Calc(nullptr, 0, digest));
    EXPECT_EQ(CRYPTO_FAILED, Sha1_Calc(data, 1, nullptr));
}

// The byte count is 32 bits: a message of 4 GiB or more would get a wrong length field, so
// it must fail, and must fail before the data is read.
TEST(Sha1, RefusesInputBeyondTheLengthCounter)
{
    Sha1Context context;
    ASSERT_EQ(CRYPTO_OK, Sha1_Init(&context));
    // Sets the counter directly instead of hashing 4 GiB. From 0xFFFFFFFC, 4 more bytes would wrap
    // to 0, while 3 reach 0xFFFFFFFF, the largest count, after which even 1 byte is refused.
    context.totalLen = 0xFFFFFFFFu - 3;
    const std::uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(CRYPTO_FAILED, Sha1_Update(&context, data, 4));
    EXPECT_EQ(0xFFFFFFFFu - 3, context.totalLen) << "a refused update changed the context";
    EXPECT_EQ(CRYPTO_OK, Sha1_Update(&context, data, 3));
    EXPECT_EQ(CRYPTO_FAILED, Sha1_Update(&context, data, 1));

    if (sizeof(std::size_t) > 4)
    {
        // A length that a 32-bit count would truncate to 3 must not hash 3 bytes.
        std::uint8_t digest[SHA1_DIGEST_SIZE];
        const std::size_t wrapping = (std::size_t(1) << 32) + 3;
        EXPECT_EQ(CRYPTO_FAILED, Sha1_Calc(data, wrapping, digest));
        // The counter stands at its maximum from the steps above, where even one byte is refused.
        // Starting again from 0 makes the length itself the only reason to refuse.
        ASSERT_EQ(CRYPTO_OK, Sha1_Init(&context));
        EXPECT_EQ(CRYPTO_FAILED, Sha1_Update(&context, data, wrapping));
    }
}

TEST(Sha1, KeepsAFullBlockPendingUntilMoreInputArrives)
{
    TestRandom random(3);
    const Bytes data = random.bytes(128);
    Sha1Context context;
    ASSERT_EQ(CRYPTO_OK, Sha1_Init(&context));
    ASSERT_EQ(CRYPTO_OK, Sha1_Update(&context, data.data(), 64));
    // A block that is just filled stays in the buffer, so the count is 64 and not 0. The next
    // update has to process it before storing its own 64 bytes, and the final step must cope with
    // a full buffer.
    EXPECT_EQ(64u, context.blockLen);
    ASSERT_EQ(CRYPTO_OK, Sha1_Update(&context, data.data() + 64, 64));
    EXPECT_EQ(64u, context.blockLen);
    // The total counts pending bytes too, not only those already processed.
    EXPECT_EQ(128u, context.totalLen);
    Bytes digest(SHA1_DIGEST_SIZE);
    ASSERT_EQ(CRYPTO_OK, Sha1_Final(&context, digest.data()));
    EXPECT_EQ(toHex(opensslDigest(EVP_sha1(), data.data(), data.size())), toHex(digest));
}

} // namespace
