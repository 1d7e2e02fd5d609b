/*
 * Checks AES-128 block, CBC and CTR functions against published vectors, against OpenSSL over
 * random input, and at the edges of what they accept. CBC contexts come mostly from cbcContext;
 * CTR contexts get their key from Aes_ExpandKey and their counter fields from the test itself. A
 * context carries state from one call to the next, the chaining block or the counter, so starting
 * a message over takes a fresh one. Bytes are compared as hex text, which keeps a mismatch
 * readable.
 */
#include "files/crypto/Aes.h"

#include "files/tests/CryptoTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>

using namespace orv::velmora::cryptolib::core;
using namespace orv::velmora::cryptolib::testing;

namespace
{

const Bytes SP_KEY = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
// Four blocks, 64 bytes. The refusal tests pass lengths up to 63 with this pointer, so a shorter
// text would make them point past its end.
const Bytes SP_PLAIN = fromHex("6bc1bee22e409f96e93d7e117393172a"
                               "ae2d8a571e03ac9c9eb76fac45af8e51"
                               "30c81c46a35ce411e5fbc1191a0a52ef"
                               "f69f2445df4f9b17ad2b417be66c3710");

// Uses EXPECT, not ASSERT, because ASSERT returns without a value and cannot stand in a function
// that returns one. After a failed init the context still comes back, with the failure reported.
AesCbcContext cbcContext(const Bytes& key, const Bytes& iv, bool encrypt)
{
    AesCbcContext context;
    EXPECT_EQ(CRYPTO_OK, AesCbc_Init(&context, key.data(), iv.data(), encrypt ? 1 : 0));
    return context;
}

TEST(Aes, EncryptsAndDecryptsThePublishedBlocks)
{
    const struct
    {
        const char* key;
        const char* plain;
        // Compared as text with what toHex gives, so the digits here must be lower case.
        const char* cipher;
    } vectors[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto& v : vectors)
    {
        AesCbcContext context;
        // The temporary that fromHex returns lives until the end of the whole statement, so its
        // data() pointer is good for the call but must not be kept beyond it.
        ASSERT_EQ(CRYPTO_OK, Aes_ExpandKey(&context, fromHex(v.key).data()));
        Bytes block = fromHex(v.plain);
        // Input and output are the same block, so this covers working in place too. The decryption
        // below starts from the cipher text left here and uses the same round keys.
        ASSERT_EQ(CRYPTO_OK, Aes_EncryptBlock(context.roundKeys, block.data(), block.data()));
        EXPECT_EQ(v.cipher, toHex(block));
        ASSERT_EQ(CRYPTO_OK, Aes_DecryptBlock(context.roundKeys, block.data(), block.data()));
        EXPECT_EQ(v.plain, toHex(block));
    }
}

TEST(Aes, CbcGivesThePublishedCipherTextInOneCallOrInPieces)
{
    const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
    const std::string expected = "7649abac8119b246cee98e9b12e9197d"
                                 "5086cb9b507219ee95db113a917678b2"
                                 "73bed6b8e3c1743b7116e69e22229516"
                                 "3ff1caa1681fac09120eca307586e1a7";
    Bytes out(SP_PLAIN.size());
    ASSERT_EQ(CRYPTO_OK,
              AesCbc_EncryptOnce(SP_KEY.data(), iv.data(), SP_PLAIN.data(), out.data(), out.size()));
    EXPECT_EQ(expected, toHex(out));
    Bytes back(out.size());
    ASSERT_EQ(CRYPTO_OK, AesCbc_DecryptOnce(SP_KEY.data(), iv.data(), out.data(), back.data(), back.size()));
    EXPECT_EQ(toHex(SP_PLAIN), toHex(back));

    // The chaining block carries over from call to call, in both directions.
    AesCbcContext encrypt = cbcContext(SP_KEY, iv, true);
    AesCbcContext decrypt = cbcContext(SP_KEY, iv, false);
    Bytes pieces(SP_PLAIN.size());
    Bytes plain(SP_PLAIN.size());
    // Encryption is split 16 + 48 and decryption 32 + 32, so the two directions resume at
    // different blocks. A chaining block lost between calls would spoil the first block of the
    // second piece.
    ASSERT_EQ(CRYPTO_OK, AesCbc_Update(&encrypt, SP_PLAIN.data(), pieces.data(), 16));
    ASSERT_EQ(CRYPTO_OK, AesCbc_Update(&encrypt, SP_PLAIN.data() + 16, pieces.data() + 16, 48));
    EXPECT_EQ(expected, toHex(pieces));
    // 96 hex digits are 48 bytes, so the substring is the fourth and last cipher block, which the
    // next call would chain from.
    EXPECT_EQ(expected.substr(96), toHex(encrypt.chainBlock, 16));
    ASSERT_EQ(CRYPTO_OK, AesCbc_Update(&decrypt, pieces.data(), plain.data(), 32));
    ASSERT_EQ(CRYPTO_OK, AesCbc_Update(&decrypt, pieces.data() + 32, plain.data() + 32, 32));
    EXPECT_EQ(toHex(SP_PLAIN), toHex(plain));
    // Decryption chains on cipher text as well: the block kept is the last input block, not the
    // last plain one.
    EXPECT_EQ(expected.substr(96), toHex(decrypt.chainBlock, 16));

    // In place.
    Bytes buffer = SP_PLAIN;
    // Decrypting in place is the harder direction: each cipher block is needed to chain the next
    // one, yet its plain text overwrites it.
    AesCbcContext inPlace = cbcContext(SP_KEY, iv, true);
    ASSERT_EQ(CRYPTO_OK, AesCbc_Encrypt(&inPlace, buffer.data(), buffer.data(), buffer.size()));
    EXPECT_EQ(expected, toHex(buffer));
    // Encryption moved the chaining block on to the last cipher block, so decryption needs a
    // context set back to the IV.
    inPlace = cbcContext(SP_KEY, iv, false);
    ASSERT_EQ(CRYPTO_OK, AesCbc_Decrypt(&inPlace, buffer.data(), buffer.data(), buffer.size()));
    EXPECT_EQ(toHex(SP_PLAIN), toHex(buffer));
}

TEST(Aes, CtrGivesThePublishedCipherText)
{
    AesCtrContext context;
    ASSERT_EQ(CRYPTO_OK, Aes_ExpandKey(&context, SP_KEY.data()));
    // With 16 counter bytes the whole block counts as one big-endian number.
    context.counterLen = 16;
    const Bytes counter = fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    std::memcpy(context.counterBlock, counter.data(), 16);
    Bytes out(SP_PLAIN.size());
    ASSERT_EQ(CRYPTO_OK, AesCtr_Apply(&context, SP_PLAIN.data(), out.data(), out.size()));
    EXPECT_EQ("874d6191b620e3261bef6864990db6ce"
              "9806f66b7970fdff8617187bb9fffdff"
              "5ae4df3edbd5d35e5b4f09020db03eab"
              "1e031dda2fbe03d1792170a0f3009cee",
              toHex(out));
    // The counter is left at the next unused value: four blocks on from ...fdfeff is ...fdff03,
    // with a carry out of the last byte (ff + 4 = 103 in hex).
    EXPECT_EQ("f0f1f2f3f4f5f6f7f8f9fafbfcfdff03", toHex(context.counterBlock, 16));
}

// The counter is the last counterLen bytes only: a carry out of them is dropped, unlike in a
// full 128-bit counter.
TEST(Aes, CtrCounterWrapsWithinItsBytes)
{
    // Each row gives the counter block for the first block and the one that must follow it. From
    // ...0d00ffff, two counter bytes wrap to ...0d000000 and leave the 00 before them alone, while
    // three carry into it and give ...0d010000. With counterLen 0 nothing moves, so both blocks
    // get the same key stream.
    const struct
    {
        std::uint8_t counterLen;
        const char* first;
        const char* second;
    } cases[] = {
        {2, "0102030405060708090a0b0c0d00ffff", "0102030405060708090a0b0c0d000000"},
        {1, "0102030405060708090a0b0c0d0000ff", "0102030405060708090a0b0c0d000000"},
        {3, "0102030405060708090a0b0c0d00ffff", "0102030405060708090a0b0c0d010000"},
        {16, "ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
        {0, "0102030405060708090a0b0c0d0e0f10", "0102030405060708090a0b0c0d0e0f10"},
    };
    for (const auto& c : cases)
    {
        AesCtrContext context;
        ASSERT_EQ(CRYPTO_OK, Aes_ExpandKey(&context, SP_KEY.data()));
        context.counterLen = c.counterLen;
        std::memcpy(context.counterBlock, fromHex(c.first).data(), 16);
        // Applying the key stream to zeros yields the stream itself, and 32 bytes take exactly one
        // step of the counter.
        const Bytes zeros(32, 0);
        Bytes stream(32);
        ASSERT_EQ(CRYPTO_OK, AesCtr_Apply(&context, zeros.data(), stream.data(), stream.size()));
        Bytes expected(32);
        // The expected stream is built by encrypting the two counter blocks directly, so it does
        // not depend on the counting under test.
        ASSERT_EQ(CRYPTO_OK, Aes_EncryptBlock(context.roundKeys, fromHex(c.first).data(), expected.data()));
        ASSERT_EQ(CRYPTO_OK,
                  Aes_EncryptBlock(context.roundKeys, fromHex(c.second).data(), expected.data() + 16));
        EXPECT_EQ(toHex(expected), toHex(stream)) << "counterLen " << int(c.counterLen);
    }
}

TEST(Aes, CbcAndCtrMatchOpenSsl)
{
    TestRandom random(0xae5);
    for (int round = 0; round < 40; ++round)
    {
        const Bytes key = random.bytes(16);
        const Bytes iv = random.bytes(16);
        // The 1 + keeps the text from being empty, and the factor 16 keeps it to whole blocks: the
        // CBC and CTR calls refuse other lengths.
        const Bytes plain = random.bytes(16 * (1 + random.below(20)));
        Bytes out(plain.size());
        ASSERT_EQ(CRYPTO_OK, AesCbc_EncryptOnce(key.data(), iv.data(), plain.data(), out.data(), out.size()));
        // The OpenSSL output is compared whole with out, which is as long as the plain text, so
        // opensslCipher must add no padding of its own.
        ASSERT_EQ(toHex(opensslCipher(EVP_aes_128_cbc(), key, iv, plain)), toHex(out));

        AesCtrContext ctr;
        ASSERT_EQ(CRYPTO_OK, Aes_ExpandKey(&ctr, key.data()));
        // OpenSSL counts over the full 128 bits. With fewer counter bytes the results would part
        // as soon as a carry left them.
        ctr.counterLen = 16;
        std::memcpy(ctr.counterBlock, iv.data(), 16);
        ASSERT_EQ(CRYPTO_OK, AesCtr_Apply(&ctr, plain.data(), out.data(), out.size()));
        ASSERT_EQ(toHex(opensslCipher(EVP_aes_128_ctr(), key, iv, plain)), toHex(out));
    }
}

// The padding is 0x80 and zeros to the block end, always at least one byte.
TEST(Aes, FinalPadsWith0x80AndRemovesItAgain)
{
    TestRandom random(0xf1a);
    // Runs across the block ends at 16, 32, 48 and 64. It starts at 1 because encrypting an empty
    // last piece is refused, see FinalEdgeCases.
    for (std::size_t length = 1; length <= 70; ++length)
    {
        const Bytes key = random.bytes(16);
        const Bytes iv = random.bytes(16);
        const Bytes plain = random.bytes(length);

        AesCbcContext encrypt = cbcContext(key, iv, true);
        // Rounds down to whole blocks and adds one: 15 bytes give 16, but 16 give 32, since a full
        // last block still needs a block of padding.
        Bytes cipher(length / 16 * 16 + 16);
        std::size_t cipherLength = 0;
        ASSERT_EQ(CRYPTO_OK,
                  AesCbc_Final(&encrypt, plain.data(), plain.size(), cipher.data(), &cipherLength));
        ASSERT_EQ(cipher.size(), cipherLength);

        // The same padding made by hand, so that plain CBC over it must give what AesCbc_Final
        // gives.
        Bytes padded = plain;
        padded.push_back(0x80);
        padded.resize(cipher.size(), 0);
        ASSERT_EQ(toHex(opensslCipher(EVP_aes_128_cbc(), key, iv, padded)), toHex(cipher))
            << "length " << length;

        AesCbcContext decrypt = cbcContext(key, iv, false);
        Bytes back(cipher.size());
        std::size_t backLength = 0;
        ASSERT_EQ(CRYPTO_OK, AesCbc_Final(&decrypt, cipher.data(), cipher.size(), back.data(), &backLength));
        back.resize(backLength);
        ASSERT_EQ(toHex(plain), toHex(back)) << "length " << length;
    }
}

TEST(Aes, FinalEdgeCases)
{
    const Bytes iv(16, 0x11);
    AesCbcContext context = cbcContext(SP_KEY, iv, true);
    Bytes out(48);
    // 99 is a marker: if it is still there after the call, the length was not written.
    std::size_t outLength = 99;
    EXPECT_EQ(CRYPTO_FAILED, AesCbc_Final(&context, SP_PLAIN.data(), 0, out.data(), &outLength));
    EXPECT_EQ(99u, outLength);

    // Decrypting: the plain texts are made by encrypting them without padding.
    const struct
    {
        const char* plain;
        CryptoStatus status;
        std::size_t length;
    } cases[] = {
        {"80000000000000000000000000000000", CRYPTO_OK, 0},
        {"00000000000000000000000000000000", CRYPTO_FAILED, 0},
        {"0102030405060708090a0b0c0d0e0f80", CRYPTO_OK, 15},
        {"0102030405060708090a0b0c0d0e0f01", CRYPTO_FAILED, 0},
        {"01800000000000000000000000000000", CRYPTO_OK, 1},
        {"80000000000000000000000000000000"
         "00000000000000000000000000000000",
         CRYPTO_FAILED, 0},
        {"00000000000000000000000000000080"
         "00000000000000000000000000000000",
         CRYPTO_FAILED, 0},
        {"0000000000000000000000000000ab80"
         "80000000000000000000000000000000",
         CRYPTO_OK, 16},
    };
    for (const auto& c : cases)
    {
        const Bytes plain = fromHex(c.plain);
        Bytes cipher(plain.size());
        ASSERT_EQ(CRYPTO_OK,
                  AesCbc_EncryptOnce(SP_KEY.data(), iv.data(), plain.data(), cipher.data(), plain.size()));
        AesCbcContext decrypt = cbcContext(SP_KEY, iv, false);
        Bytes back(plain.size());
        // Set anew for each row, so the 0 expected of a failed row proves that the call wrote it.
        outLength = 99;
        EXPECT_EQ(c.status, AesCbc_Final(&decrypt, cipher.data(), cipher.size(), back.data(), &outLength))
            << c.plain;
        EXPECT_EQ(c.length, outLength) << c.plain;
        EXPECT_EQ(toHex(plain), toHex(back)) << "the decrypted bytes stay in the output";
    }

    AesCbcContext decrypt = cbcContext(SP_KEY, iv, false);
    outLength = 99;
    // 17 bytes are not whole blocks, and this refusal leaves the length alone, unlike bad padding,
    // which sets it to 0.
    EXPECT_EQ(CRYPTO_FAILED, AesCbc_Final(&decrypt, SP_PLAIN.data(), 17, out.data(), &outLength));
    EXPECT_EQ(99u, outLength);
}

TEST(Aes, RefusesMissingBuffersAndPartialBlocks)
{
    const Bytes iv(16, 0);
    // A valid context, so that each refusal below comes from the one argument that is wrong.
    AesCbcContext cbc = cbcContext(SP_KEY, iv, true);
    Bytes out(64);
    EXPECT_EQ(CRYPTO_FAILED, Aes_InitKeyIv(&cbc, nullptr, iv.data()));
    EXPECT_EQ(CRYPTO_FAILED, Aes_InitKeyIv(&cbc, SP_KEY.data(), nullptr));
    EXPECT_EQ(CRYPTO_FAILED, AesCbc_Init(nullptr, SP_KEY.data(), iv.data(), 1));
    EXPECT_EQ(CRYPTO_FAILED, AesCbc_Init(&cbc, SP_KEY.data(), nullptr, 1));
    // 0 is a multiple of 16 and is refused all the same; the others end inside a block.
    for (std::size_t length : {0u, 1u, 15u, 17u, 63u})
    {
        EXPECT_EQ(CRYPTO_FAILED, AesCbc_Encrypt(&cbc, SP_PLAIN.data(), out.data(), length));
        EXPECT_EQ(CRYPTO_FAILED, AesCbc_Decrypt(&cbc, out.data(), SP_PLAIN.data(), length));
        EXPECT_EQ(CRYPTO_FAILED, AesCbc_Update(&cbc, SP_PLAIN.data(), out.data(), length));
        EXPECT_EQ(CRYPTO_FAILED,
                  AesCbc_EncryptOnce(SP_KEY.data(), iv.data(), SP_PLAIN.data(), out.data(), length));
    }
    EXPECT_EQ(CRYPTO_FAILED, AesCbc_Encrypt(&cbc, nullptr, out.data(), 16));
    EXPECT_EQ(CRYPTO_FAILED, AesCbc_Encrypt(&cbc, SP_PLAIN.data(), nullptr, 16));

    AesCtrContext ctr;
    ASSERT_EQ(CRYPTO_OK, Aes_ExpandKey(&ctr, SP_KEY.data()));
    ctr.counterLen = 4;
    // CTR takes whole blocks only here, although the mode itself could end anywhere.
    EXPECT_EQ(CRYPTO_FAILED, AesCtr_Apply(&ctr, SP_PLAIN.data(), out.data(), 20));
    EXPECT_EQ(CRYPTO_FAILED, AesCtr_Apply(&ctr, SP_PLAIN.data(), out.data(), 0));
    // One more than the 16 bytes of the counter block.
    ctr.counterLen = 17;
    EXPECT_EQ(CRYPTO_FAILED, AesCtr_Apply(&ctr, SP_PLAIN.data(), out.data(), 16));
}

// Buffers that merely touch count as overlapping: for 32 bytes, an output 32 past the input stops
// the process, and one 33 past it is accepted. The dying calls run in a child process, so ctr and
// buffer are unchanged for the last call.
TEST(AesDeathTest, CtrStopsOnOverlappingBuffers)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    AesCtrContext ctr;
    ASSERT_EQ(CRYPTO_OK, Aes_ExpandKey(&ctr, SP_KEY.data()));
    ctr.counterLen = 4;
    Bytes buffer(128);
    EXPECT_DEATH(AesCtr_Apply(&ctr, buffer.data(), buffer.data(), 32), "");
    EXPECT_DEATH(AesCtr_Apply(&ctr, buffer.data(), buffer.data() + 32, 32), "");
    EXPECT_DEATH(AesCtr_Apply(&ctr, buffer.data() + 32, buffer.data(), 32), "");
    EXPECT_DEATH(AesCtr_Apply(&ctr, buffer.data(), buffer.data() + 16, 32), "");
    EXPECT_EQ(CRYPTO_OK, AesCtr_Apply(&ctr, buffer.data(), buffer.data() + 33, 32));
}

} // namespace
