/*
 * Compares the digests, MACs, ciphertexts and RSA results of the crypto library with those OpenSSL
 * gives for the same input, and pins the error texts thrown for refused input. Inputs come from
 * TestRandom or from fixed bytes, and errorOf turns a thrown failure into a text that can be
 * compared. Signature checks run through the hash, the encoding and the RSA step, whose error
 * texts reach the caller, so a change in one of those steps can show up in the signature tests as
 * well. Tests share state only in the signature suite, where one RSA key is made before the first
 * test and deleted after the last.
 */
#include "files/crypto/CryptoLib.h"

#include "files/tests/CryptoTestSupport.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <set>

using namespace orv::velmora::cryptolib;
using namespace orv::velmora::cryptolib::testing;
using orv::test::errorOf;

namespace
{

// --- random bytes -----------------------------------------------------------------------

TEST(CryptoLib, RandomBytesHaveTheSizeAskedAndANonZeroFirstByte)
{
    // Size 0 has no first byte to keep from being zero, so it gives an empty vector, neither null
    // nor an error.
    EXPECT_TRUE(createRandomBytes(0)->empty());
    for (std::size_t size = 1; size <= 9; ++size)
    {
        EXPECT_EQ(size, createRandomBytes(size)->size());
    }
    // A size of 1 makes each draw a first byte. With zero left in, a uniform source would give it
    // about 12 times in 3000 draws, so the assertion in the loop would hardly miss it.
    std::set<std::uint8_t> firstBytes;
    for (int i = 0; i < 3000; ++i)
    {
        const ByteVectorPtr one = createRandomBytes(1);
        ASSERT_NE(0, (*one)[0]);
        firstBytes.insert((*one)[0]);
    }
    // At most 255 values are possible, and 3000 uniform draws leave practically none of them out,
    // so a bound of 200 does not fail by chance.
    EXPECT_GT(firstBytes.size(), 200u) << "the bytes do not look random";
    EXPECT_NE(*createRandomBytes(32), *createRandomBytes(32));
}

// --- hashing ------------------------------------------------------------------------------

TEST(CryptoLib, HashDataMatchesOpenSslAndRefusesWhatTheCoreRefuses)
{
    TestRandom random(0xda7a);
    const Bytes data = random.bytes(1000);
    EXPECT_EQ(toHex(opensslDigest(EVP_sha1(), data.data(), data.size())), toHex(*hashData(HASH_SHA1, data)));
    EXPECT_EQ(toHex(opensslDigest(EVP_ripemd160(), data.data(), data.size())),
              toHex(*hashData(HASH_RIPEMD160, data)));
    // 2 is neither of the two algorithms the library knows.
    EXPECT_EQ("unknown hash algorithm", errorOf([&] { hashData(2, data); }));
    // The one-shot hash refuses empty input, while an incremental hash and hashFile give the
    // digest of the empty message. Callers that may have no data must not swap one for the other.
    EXPECT_EQ("hash (SHA-1) calculation failed", errorOf([] { hashData(HASH_SHA1, Bytes()); }));
    EXPECT_EQ("hash (RIPEMD-160) calculation failed", errorOf([] { hashData(HASH_RIPEMD160, Bytes()); }));
    // The shift by 32 needs a size_t wider than 32 bits. The length given is far beyond the 1000
    // bytes that data holds, so the refusal has to come before the bytes are read.
    if (sizeof(std::size_t) > 4)
    {
        // 4 GiB and more cannot be hashed with a 32-bit count; a truncated length must not
        // quietly hash the 3 bytes that are there.
        EXPECT_EQ("hash (SHA-1) calculation failed",
                  errorOf([&] { hashData(HASH_SHA1, data.data(), (std::size_t(1) << 32) + 3); }));
    }
}

TEST(CryptoLib, IncrementalHashesGiveTheWholeDigest)
{
    TestRandom random(0x1c);
    const Bytes data = random.bytes(777);
    // Both handles start empty, and the first update makes the context. An update takes the handle
    // over and hands one back, so the result must be assigned again before the next piece.
    Sha1Handle sha1;
    Rmd160Handle rmd160;
    for (std::size_t pos = 0; pos < data.size(); pos += 100)
    {
        // 777 bytes make seven pieces of 100 and one of 77. Both hashes work on 64-byte blocks, so
        // the first piece leaves 36 bytes over that the context must carry into the next update.
        const std::size_t piece = std::min<std::size_t>(100, data.size() - pos);
        sha1 = updateSha1(std::move(sha1), data.data() + pos, piece);
        rmd160 = updateRipemd160(std::move(rmd160), data.data() + pos, piece);
    }
    EXPECT_EQ(toHex(*hashData(HASH_SHA1, data)), toHex(*finalizeSha1(std::move(sha1))));
    EXPECT_EQ(toHex(*hashData(HASH_RIPEMD160, data)), toHex(*finalizeRipemd160(std::move(rmd160))));

    // An update with no bytes still starts the hash: the digest of the empty message.
    const std::uint8_t none = 0;
    // The null handle asks for a new context. The pointer to the data is still a real one, though
    // no byte is read through it.
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709",
              toHex(*finalizeSha1(updateSha1(nullptr, &none, 0))));
}

TEST(CryptoLib, IncrementalHashFailuresThrowTheirTexts)
{
    // Without an update there is no context, and finalizing reports that instead of giving the
    // digest of the empty message.
    EXPECT_EQ("failed to finalize hash calculation, no hash context given",
              errorOf([] { finalizeSha1(nullptr); }));
    EXPECT_EQ("failed to finalize hash calculation, no hash context given",
              errorOf([] { finalizeRipemd160(nullptr); }));
    // Here the null handle is allowed; it is the null data with a count of 1 that fails.
    EXPECT_EQ("failed to update hash context", errorOf([] { updateSha1(nullptr, nullptr, 1); }));
    EXPECT_EQ("failed to update hash context", errorOf([] { updateRipemd160(nullptr, nullptr, 1); }));

    const std::uint8_t data[3] = {1, 2, 3};
    Sha1Handle started = updateSha1(nullptr, data, 3);
    if (sizeof(std::size_t) > 4)
    {
        // Cut to 32 bits this length would be 0 and pass as an update with no bytes, so the error
        // shows that the full length is checked. The handle is moved into the failing call and
        // must not be used after it.
        EXPECT_EQ("failed to update hash context",
                  errorOf([&] { updateSha1(std::move(started), data, std::size_t(1) << 32); }));
    }
}

// The test framework builds a new fixture object for each test, so files written by one test are
// not in the directory of another.
class CryptoLibFileTest : public ::testing::Test
{
protected:
    orv::test::TemporaryDirectory m_Directory;
};

TEST_F(CryptoLibFileTest, HashFileReadsTheWholeFileInPieces)
{
    TestRandom random(0xf11e);
    // Longer than two 256 KiB pieces, with a partial third.
    const Bytes content = random.bytes(2 * HASH_FILE_PIECE_SIZE + 12345);
    // The string is built from iterators because the random content may hold zero bytes, at which
    // a C string would end. The file is 2 * 262144 + 12345 = 536633 bytes long, so the last piece
    // must be hashed with the length read and not with the full piece size.
    const std::string path = m_Directory.write("image.bin", std::string(content.begin(), content.end()));
    EXPECT_EQ(toHex(opensslDigest(EVP_sha1(), content.data(), content.size())),
              toHex(*hashFile(HASH_SHA1, path)));
    EXPECT_EQ(toHex(opensslDigest(EVP_ripemd160(), content.data(), content.size())),
              toHex(*hashFile(HASH_RIPEMD160, path)));

    const std::string empty = m_Directory.write("empty", "");
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", toHex(*hashFile(HASH_SHA1, empty)));
}

TEST_F(CryptoLibFileTest, HashFileFailuresThrowTheirTexts)
{
    const std::string path = m_Directory.write("file", "abc");
    // The rows also fix the order of the checks: with a missing file and an unknown algorithm the
    // open error wins, so the file is opened before the algorithm is judged. The last row names a
    // directory, which Linux lets a program open for reading but not read.
    const struct
    {
        std::uint32_t algorithm;
        std::string path;
        const char* error;
    } cases[] = {
        {HASH_SHA1, m_Directory.file("missing"), "couldn't open file"},
        {2, m_Directory.file("missing"), "couldn't open file"},
        {2, path, "unknown hash algorithm"},
        // A read error must not pass for the end of the file.
        {HASH_SHA1, m_Directory.getPath(), "couldn't read file"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.error, errorOf([&] { hashFile(c.algorithm, c.path); })) << c.path;
    }
}

// --- HMAC -----------------------------------------------------------------------------------

TEST(CryptoLib, HmacMatchesOpenSslAndVerifies)
{
    TestRandom random(0x3ac);
    // Both hashes have a 64-byte block, and HMAC treats keys by that size: 16 bytes are filled up
    // with zeros, 64 fit exactly, and 65 are first hashed down to 20.
    for (std::size_t keyLength : {16u, 64u, 65u})
    {
        const Bytes key = random.bytes(keyLength);
        const Bytes data = random.bytes(99);
        const ByteVectorPtr sha1 = computeHmac(HASH_SHA1, data, key);
        const ByteVectorPtr rmd160 = computeHmac(HASH_RIPEMD160, data, key);
        EXPECT_EQ(toHex(opensslHmac(EVP_sha1(), key, data)), toHex(*sha1));
        EXPECT_EQ(toHex(opensslHmac(EVP_ripemd160(), key, data)), toHex(*rmd160));
        EXPECT_TRUE(verifyHmac(HASH_SHA1, data, key, *sha1));
        EXPECT_TRUE(verifyHmac(HASH_RIPEMD160, data, key, *rmd160));
        // Both MACs are 20 bytes long, so only their content can tell them apart here.
        EXPECT_FALSE(verifyHmac(HASH_SHA1, data, key, *rmd160));

        Bytes flipped = *sha1;
        // Byte 19 is the last of the MAC, so a comparison that stopped early would miss this
        // change.
        flipped[19] ^= 0x01;
        EXPECT_FALSE(verifyHmac(HASH_SHA1, data, key, flipped));
        // The 19 bytes left are all correct, so the length has to be compared too and not just the
        // bytes given.
        Bytes shorter(sha1->begin(), sha1->end() - 1);
        EXPECT_FALSE(verifyHmac(HASH_SHA1, data, key, shorter));
    }
}

TEST(CryptoLib, HmacWithoutAMacAlgorithmOrInputs)
{
    const Bytes data = toBytes("data");
    const Bytes key = toBytes("key");
    // An unknown algorithm gives a null pointer here, where hashData throws. Callers of
    // computeHmac must test the result before they use it.
    EXPECT_FALSE(computeHmac(2, data, key));
    EXPECT_FALSE(verifyHmac(2, data, key, Bytes(20, 0)));
    // An empty key or empty data is a failure that throws, unlike the unknown algorithm above.
    EXPECT_EQ("HMAC (SHA-1) calculation failed", errorOf([&] { computeHmac(HASH_SHA1, data, Bytes()); }));
    EXPECT_EQ("HMAC (RIPEMD-160) calculation failed",
              errorOf([&] { computeHmac(HASH_RIPEMD160, data, Bytes()); }));
    EXPECT_EQ("HMAC (SHA-1) calculation failed", errorOf([&] { computeHmac(HASH_SHA1, Bytes(), key); }));
}

// --- AES ------------------------------------------------------------------------------------

TEST(CryptoLib, AesPadsOnlyWhereNeededAndDecryptsBack)
{
    TestRandom random(0xae5c);
    const Bytes key = random.bytes(16);
    const Bytes iv = random.bytes(16);
    // Gives random bytes whose end is overwritten with the tail: withTail(32, "8000") ends in 80
    // 00 after 30 random bytes. The tail must not be longer than the length, or the copy would
    // start before the buffer.
    auto withTail = [&](std::size_t length, const std::string& tailHex)
    {
        Bytes data = random.bytes(length);
        const Bytes tail = fromHex(tailHex);
        std::copy(tail.begin(), tail.end(), data.end() - static_cast<std::ptrdiff_t>(tail.size()));
        return data;
    };
    // Whole blocks stay unpadded unless their end could be taken for padding, which is 80 followed
    // by zeros or by nothing. So 32 bytes ending in 80 00 grow to 48, while 16 zero bytes stay 16
    // because no 80 stands before the zeros. Data that does not fill its last block is always
    // padded: 20 bytes become 32, and 15 become 16 with the 80 alone.
    const struct
    {
        Bytes plain;
        std::size_t cipherLength;
    } cases[] = {
        {withTail(32, "01"), 32},
        {withTail(32, "8000"), 48},
        {withTail(20, ""), 32},
        {withTail(16, "80"), 32},
        {withTail(16, "00000000000000000000000000000000"), 16},
        {withTail(32, "80000000000000000000000000000000"), 48},
        {withTail(32, "00000000000000000000000000000080"), 48},
        {withTail(16, "ff"), 16},
        {withTail(1, ""), 16},
        {withTail(15, ""), 16},
    };
    for (const auto& c : cases)
    {
        const ByteVectorPtr cipher = aesCrypt(c.plain, key, iv, true);
        ASSERT_EQ(c.cipherLength, cipher->size()) << toHex(c.plain);
        Bytes padded = c.plain;
        // Rebuilds the padding by hand: 20 bytes get one 80 and 11 zeros to reach 32. When the
        // lengths are equal nothing was added, and the plain bytes themselves must be what was
        // encrypted.
        if (padded.size() < c.cipherLength)
        {
            padded.push_back(0x80);
            padded.resize(c.cipherLength, 0);
        }
        EXPECT_EQ(toHex(opensslCipher(EVP_aes_128_cbc(), key, iv, padded)), toHex(*cipher)) << toHex(c.plain);
        // Decryption is not told whether padding was added; it has to find that out from the end
        // of the last block.
        EXPECT_EQ(toHex(c.plain), toHex(*aesCrypt(*cipher, key, iv, false))) << toHex(c.plain);
    }
}

TEST(CryptoLib, AesRoundTripsEveryLength)
{
    TestRandom random(0x7a1);
    // Lengths 1 to 80 cover each remainder of the 16-byte block five times. Encryption goes
    // through the pointer form and decryption through the vector form, so both are exercised.
    for (std::size_t length = 1; length <= 80; ++length)
    {
        const Bytes key = random.bytes(16);
        const Bytes iv = random.bytes(16);
        const Bytes plain = random.bytes(length);
        const ByteVectorPtr cipher =
            aesCrypt(plain.data(), plain.size(), key.data(), 16, iv.data(), 16, true);
        EXPECT_EQ(toHex(plain), toHex(*aesCrypt(*cipher, key, iv, false))) << "length " << length;
    }
}

TEST(CryptoLib, AesKeepsAWholeLastBlockWithoutPadding)
{
    const Bytes key(16, 0x42);
    const Bytes iv(16, 0x24);
    const Bytes zeros(16, 0);
    // OpenSSL makes the ciphertext, so this tests decryption apart from aesCrypt's own encryption.
    // A search for padding from the end meets only zeros and no 80, and must then leave the block
    // whole.
    const Bytes cipher = opensslCipher(EVP_aes_128_cbc(), key, iv, zeros);
    EXPECT_EQ(toHex(zeros), toHex(*aesCrypt(cipher, key, iv, false)));
}

TEST(CryptoLib, AesRefusesWrongSizes)
{
    const Bytes data(32, 1);
    const Bytes key(16, 2);
    const Bytes iv(16, 3);
    // A 24-byte key is a valid AES-192 key but is refused, since only 16 bytes are taken. The
    // 17-byte input fails only because it is decrypted; when encrypting, such a length would be
    // padded to 32.
    const struct
    {
        Bytes data;
        Bytes key;
        Bytes iv;
        bool encrypt;
        const char* error;
    } cases[] = {
        {data, Bytes(24, 2), iv, true, "wrong length of key or initialization vector"},
        {data, key, Bytes(15, 3), false, "wrong length of key or initialization vector"},
        {data, Bytes(), iv, true, "wrong length of key or initialization vector"},
        {Bytes(17, 1), key, iv, false, "update of AES engine failed"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.error, errorOf([&] { aesCrypt(c.data, c.key, c.iv, c.encrypt); }));
    }
    // Empty input stays empty in both directions, with no block of padding added.
    EXPECT_TRUE(aesCrypt(Bytes(), key, iv, true)->empty());
    EXPECT_TRUE(aesCrypt(Bytes(), key, iv, false)->empty());
}

// --- RSA and signatures ---------------------------------------------------------------

class CryptoLibSignatureTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the tests use the same key and must not
    // change it.
    static void SetUpTestSuite() { s_pKey = new TestRsaKey(); }
    static void TearDownTestSuite()
    {
        delete s_pKey;
        s_pKey = nullptr;
    }

    // A signature that does not verify is false; one that the RSA step refuses (its value
    // not below the modulus) throws, which the callers count as not verified.
    static bool verifiesOrThrows(std::uint32_t algorithm, const Bytes& data, const Bytes& signature)
    {
        try
        {
            return verifySignature(algorithm, ENCODING_PKCS1_V15, true, data, signature,
                                   s_pKey->exponentField(32), s_pKey->modulus(), false);
        }
        catch (const std::runtime_error& e)
        {
            // Only this text counts as a refusal by the RSA step. Any other runtime error fails
            // the test here even though false is returned, so an unrelated failure cannot pass for
            // a rejected signature.
            EXPECT_STREQ("RSA calculation failed", e.what());
            return false;
        }
    }

    // Set only while the tests of this suite run, and null before and after.
    static TestRsaKey* s_pKey;
};

TestRsaKey* CryptoLibSignatureTest::s_pKey = nullptr;

TEST_F(CryptoLibSignatureTest, AcceptsOpenSslSignaturesAndRejectsEverySingleBitFlip)
{
    const Bytes data = toBytes("release description that the signature covers");
    const struct
    {
        std::uint32_t algorithm;
        const EVP_MD* md;
    } algorithms[] = {{HASH_SHA1, EVP_sha1()}, {HASH_RIPEMD160, EVP_ripemd160()}};
    for (const auto& a : algorithms)
    {
        const Bytes signature = s_pKey->sign(a.md, data);
        // The modulus is 1024 bits, so a signature is 128 bytes; the block sizes in the tests
        // below rest on this number.
        ASSERT_EQ(128u, signature.size());
        EXPECT_TRUE(verifySignature(a.algorithm, ENCODING_PKCS1_V15, true, data, signature,
                                    s_pKey->exponentField(32), s_pKey->modulus(), false));
        const ByteVectorPtr digest = hashData(a.algorithm, data);
        // The last argument says that the data is already a digest, so it is not hashed again. The
        // result must be the same as for the message itself.
        EXPECT_TRUE(verifySignature(a.algorithm, ENCODING_PKCS1_V15, true, digest->data(), digest->size(),
                                    signature.data(), signature.size(), s_pKey->exponentField(32).data(), 32,
                                    s_pKey->modulus().data(), s_pKey->modulus().size(), true));
        // Without the DigestInfo the block is a different one.
        EXPECT_FALSE(verifySignature(a.algorithm, ENCODING_PKCS1_V15, data, signature,
                                     s_pKey->exponentField(32), s_pKey->modulus(), false));

        for (std::size_t bit = 0; bit < signature.size() * 8; ++bit)
        {
            Bytes flipped = signature;
            // Bit 0 is the top bit of byte 0, and bit 9 gives byte 1 with the mask 0x40. Flips
            // near the front can lift the value to the modulus or above, which is why an exception
            // is accepted as a rejection.
            flipped[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            ASSERT_FALSE(verifiesOrThrows(a.algorithm, data, flipped)) << "bit " << bit;
        }
        for (std::size_t bit = 0; bit < data.size() * 8; ++bit)
        {
            Bytes flipped = data;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            ASSERT_FALSE(verifiesOrThrows(a.algorithm, flipped, signature)) << "data bit " << bit;
        }
    }
}

// Blocks that carry the right digest inside wrong padding: a verifier that parsed the padding
// leniently would accept some of them.
TEST_F(CryptoLibSignatureTest, RejectsTheRightDigestInsideWrongPadding)
{
    const Bytes data = toBytes("module information");
    // The 15 bytes that PKCS #1 puts before a SHA-1 digest: they name the algorithm and end in 04
    // 14, the tag and the length of the 20 digest bytes. With the digest, t is 35 bytes.
    const Bytes digestInfo = fromHex("3021300906052b0e03021a05000414");
    const ByteVectorPtr digest = hashData(HASH_SHA1, data);
    Bytes t = digestInfo;
    t.insert(t.end(), digest->begin(), digest->end());

    // Puts a block together from its head, the FF bytes, a zero byte, t and a trailer. The parts
    // have to add up to 128 bytes, as in 2 + 90 + 1 + 35 for the correct block.
    auto block = [&](const std::string& headHex, std::size_t ffCount, const std::string& trailerHex)
    {
        Bytes b = fromHex(headHex);
        b.insert(b.end(), ffCount, 0xff);
        b.push_back(0x00);
        b.insert(b.end(), t.begin(), t.end());
        const Bytes trailer = fromHex(trailerHex);
        b.insert(b.end(), trailer.begin(), trailer.end());
        return b;
    };
    const std::size_t fullFf = 128 - 3 - t.size();
    // 82 bytes, just the number of FF bytes saved by using 8 instead of 90, so that block keeps
    // its full length.
    const Bytes garbage(fullFf - 8, 0x5a);

    // This control shows that block and signBlock work. Without it the rejections below could come
    // from a mistake in building the blocks.
    ASSERT_TRUE(verifySignature(HASH_SHA1, ENCODING_PKCS1_V15, true, data,
                                s_pKey->signBlock(block("0001", fullFf, "")), s_pKey->exponentField(32),
                                s_pKey->modulus(), false))
        << "the well-formed block must verify";
    const Bytes forged[] = {
        block("0001", 8, toHex(garbage)), // short padding, garbage after the digest
        block("0002", fullFf, ""),        // block type 2
        block("0000", fullFf, ""),        // block type 0
        block("0001", fullFf - 1, "00"),  // digest one byte early
        block("0001fe", fullFf - 1, ""),  // one padding byte not FF
    };
    for (const Bytes& f : forged)
    {
        // A block of another length could be turned down for its size alone, which would say
        // nothing about the padding.
        ASSERT_EQ(128u, f.size());
        EXPECT_FALSE(verifySignature(HASH_SHA1, ENCODING_PKCS1_V15, true, data, s_pKey->signBlock(f),
                                     s_pKey->exponentField(32), s_pKey->modulus(), false))
            << toHex(f);
    }
}

TEST_F(CryptoLibSignatureTest, VerifiesTheUnencodedForm)
{
    const Bytes data = toBytes("payload");
    // This form has neither FF bytes nor a DigestInfo: the 20-byte digest stands behind 108 zero
    // bytes. The call below uses the overload without the DigestInfo flag to match it.
    const Bytes plainBlock = *encodeMessage(*hashData(HASH_RIPEMD160, data), ENCODING_NONE, 128);
    EXPECT_TRUE(verifySignature(HASH_RIPEMD160, ENCODING_NONE, data, s_pKey->signBlock(plainBlock),
                                s_pKey->exponentField(32), s_pKey->modulus(), false));
}

TEST_F(CryptoLibSignatureTest, FailuresOfTheStepsReachTheCaller)
{
    const Bytes data = toBytes("x");
    const Bytes signature = s_pKey->sign(EVP_sha1(), data);
    const Bytes& e = s_pKey->exponentField(32);
    const Bytes& n = s_pKey->modulus();
    // The rows fail at different steps. A 129-byte signature is too long for the RSA step, and the
    // modulus used as a signature has the right length but is not below the modulus. Algorithm 2
    // fails in the hash when the data is a message, but gets as far as the search for its
    // identifier when the data is passed as a digest.
    const struct
    {
        std::uint32_t algorithm;
        std::uint32_t method;
        bool withDigestInfo;
        Bytes signature;
        bool dataIsDigest;
        const char* error;
    } cases[] = {
        {HASH_SHA1, ENCODING_PKCS1_V15, true, Bytes(129, 1), false, "base, exponent or modulus too long"},
        {HASH_SHA1, ENCODING_PKCS1_V15, true, n, false, "RSA calculation failed"},
        {2, ENCODING_PKCS1_V15, true, signature, true,
         "no identifier available for specified hash algorithm"},
        {2, ENCODING_PKCS1_V15, true, signature, false, "unknown hash algorithm"},
        {HASH_SHA1, 2, true, signature, false, "unknown encoding method"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.error, errorOf(
                               [&] {
                                   verifySignature(c.algorithm, c.method, c.withDigestInfo, data, c.signature,
                                                   e, n, c.dataIsDigest);
                               }));
    }
    // No hash runs here, so the 103 bytes are taken as the digest. With the 15 bytes before them
    // they make 118, one more than the 117 that fit into 128 after the 11 bytes of smallest
    // padding.
    EXPECT_EQ(
        "message too long to be encoded correctly",
        errorOf(
            [&]
            { verifySignature(HASH_SHA1, ENCODING_PKCS1_V15, true, Bytes(103, 1), signature, e, n, true); }));
}

TEST(CryptoLib, RsaPublicOperationAlignsShortOperands)
{
    TestRsaKey key;
    TestRandom random(0x25);
    Bytes base = random.bytes(100);
    // A 100-byte base with leading zeros added, and a 128-byte exponent with leading zeros,
    // give the same as the short forms.
    Bytes paddedBase(28 + base.size(), 0);
    std::copy(base.begin(), base.end(), paddedBase.begin() + 28);
    const ByteVectorPtr shortForm = rsaPublicOperation(base, key.exponentField(3), key.modulus());
    // The result has the length of the modulus, not that of the 100-byte base.
    ASSERT_EQ(128u, shortForm->size());
    EXPECT_EQ(*shortForm, *rsaPublicOperation(paddedBase, key.exponent(), key.modulus()));
    // The two calls above could agree and both be wrong, so the value is also checked against
    // OpenSSL.
    EXPECT_EQ(toHex(opensslModExp(base, key.exponent(), key.modulus())), toHex(*shortForm));

    // An exponent too long for a word takes the general path.
    const Bytes bigExponent = random.bytes(40);
    EXPECT_EQ(toHex(opensslModExp(base, bigExponent, key.modulus())),
              toHex(*rsaPublicOperation(base, bigExponent, key.modulus())));

    EXPECT_EQ("RSA calculation failed", errorOf([&] { rsaPublicOperation(base, Bytes(), key.modulus()); }));
    // Only the modulus is too long here, at 129 bytes; the base and the exponent are the ones
    // accepted above.
    EXPECT_EQ("base, exponent or modulus too long",
              errorOf([&] { rsaPublicOperation(base, key.exponentField(3), Bytes(129, 0xff)); }));
}

// --- encoding and text ------------------------------------------------------------------------

TEST(CryptoLib, EncodeMessage)
{
    TestRandom random(0xe4c);
    const Bytes message = random.bytes(35);
    const ByteVectorPtr encoded = encodeMessage(message, ENCODING_PKCS1_V15, 128);
    Bytes expected = fromHex("0001");
    // 128 bytes less 00 01, the zero byte and the 35 of the message leave 90 for FF.
    expected.insert(expected.end(), 90, 0xff);
    expected.push_back(0x00);
    expected.insert(expected.end(), message.begin(), message.end());
    EXPECT_EQ(toHex(expected), toHex(*encoded));

    Bytes zeroPadded(93, 0);
    zeroPadded.insert(zeroPadded.end(), message.begin(), message.end());
    EXPECT_EQ(toHex(zeroPadded), toHex(*encodeMessage(message, ENCODING_NONE, 128)));

    // The longest message that fits: 2 + 8 + 1 + 117 = 128, with the FF bytes at their minimum of
    // 8. Without encoding there is no overhead, so the full 128 bytes fit.
    EXPECT_EQ(128u, encodeMessage(Bytes(117, 1), ENCODING_PKCS1_V15, 128)->size());
    EXPECT_EQ(128u, encodeMessage(Bytes(128, 1), ENCODING_NONE, 128)->size());
    // 118 bytes would leave room for only 7 FF bytes. The row with length 0 shows that a target of
    // 10 is refused even for an empty message; an unsigned 10 - 11 would wrap to a huge room, so
    // the check must not subtract blindly.
    const struct
    {
        std::size_t length;
        std::uint32_t method;
        std::size_t target;
        const char* error;
    } refused[] = {
        {118, ENCODING_PKCS1_V15, 128, "message too long to be encoded correctly"},
        {0, ENCODING_PKCS1_V15, 10, "message too long to be encoded correctly"},
        {129, ENCODING_NONE, 128, "message too long to be encoded correctly"},
        {10, 2, 128, "unknown encoding method"},
    };
    for (const auto& r : refused)
    {
        EXPECT_EQ(r.error, errorOf([&] { encodeMessage(Bytes(r.length, 1), r.method, r.target); }));
    }
}

TEST(CryptoLib, ToHexString)
{
    // Skipping drops whole zero bytes from the front, never single digits, and keeps the last
    // byte: 00 00 becomes 0x00, while empty input gives a bare 0x. Zero bytes at the end stay, as
    // in 0xff00.
    const struct
    {
        const char* bytes;
        bool skip;
        const char* text;
    } cases[] = {
        {"00001a", true, "0x1a"}, {"00001a", false, "0x00001a"}, {"0000", true, "0x00"}, {"", true, "0x"},
        {"", false, "0x"},        {"ff00", true, "0xff00"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.text, toHexString(fromHex(c.bytes), c.skip)) << c.bytes;
    }
}

} // namespace
