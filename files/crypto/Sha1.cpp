/*
 * Computes SHA-1 digests piece by piece over a context that holds the chaining values, the pending
 * block and the byte count. Sha1_Init must come first, then updates in message order, then
 * Sha1_Final. The public calls pass the selected block function to the shared update and final
 * steps. A block that fills up exactly stays pending until more input or the final step arrives.
 * The final step pads into the same context, so another message needs a new Sha1_Init.
 */
#include "files/crypto/Sha1Blocks.h"
#include "platform/common/errors/AssertFatal.h"

#include <cstring>

namespace orv::velmora::cryptolib::core
{

namespace
{

// The update compares by subtraction, so a huge length cannot wrap a sum: with 0xFFFFFFF0 bytes
// counted, 15 more are accepted and 16 are refused.
constexpr std::uint32_t SHA1_MAX_TOTAL_LEN = 0xFFFFFFFFu;

// n must lie in 1..31, since a shift by 32 is undefined; the rounds use 1, 5 and 30.
inline std::uint32_t rol(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Reads byte by byte, so neither alignment nor host byte order matters: 01 02 03 04 gives
// 0x01020304.
inline std::uint32_t loadBigEndian(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

} // namespace

// The message schedule lives in a ring of 16 words; the five working variables rotate their
// roles from round to round instead of being moved.
#define SHA1_W(t) (w[(t)&15] = rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// Only e and b change. The next round names its arguments shifted by one, so the new e is used as
// a. The sum has to come first because f needs b before its rotation.
#define SHA1_STEP(a, b, c, d, e, f, k, wt)                                                                   \
    e += rol(a, 5) + (f) + (k) + (wt);                                                                       \
    b = rol(b, 30)
// The bit expression takes c where b is 1 and d where b is 0.
#define SHA1_R0(a, b, c, d, e, t) SHA1_STEP(a, b, c, d, e, (d ^ (b & (c ^ d))), 0x5A827999u, w[t])
// Same function and constant as SHA1_R0, but SHA1_W overwrites the word from 16 rounds earlier: t
// = 16 mixes slots 13, 8, 2 and 0 and stores into slot 0. Rounds must therefore run in order, each
// expanding its word once.
#define SHA1_R1(a, b, c, d, e, t) SHA1_STEP(a, b, c, d, e, (d ^ (b & (c ^ d))), 0x5A827999u, SHA1_W(t))
#define SHA1_R2(a, b, c, d, e, t) SHA1_STEP(a, b, c, d, e, (b ^ c ^ d), 0x6ED9EBA1u, SHA1_W(t))
// Majority: a result bit is 1 when at least two of b, c and d have it set.
#define SHA1_R3(a, b, c, d, e, t) SHA1_STEP(a, b, c, d, e, ((b & c) | (d & (b | c))), 0x8F1BBCDCu, SHA1_W(t))
#define SHA1_R4(a, b, c, d, e, t) SHA1_STEP(a, b, c, d, e, (b ^ c ^ d), 0xCA62C1D6u, SHA1_W(t))

void sha1BlocksPortable(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count)
{
    for (; count > 0; --count, blocks += SHA1_BLOCK_SIZE)
    {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i)
        {
            w[i] = loadBigEndian(blocks + 4 * i);
        }
        // The roles shift by one each round and 80 is a multiple of five, so after round 79 every
        // variable is back in its own place for the additions below.
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        // clang-format off
        SHA1_R0(a, b, c, d, e, 0); SHA1_R0(e, a, b, c, d, 1); SHA1_R0(d, e, a, b, c, 2); SHA1_R0(c, d, e, a, b, 3); SHA1_R0(b, c, d, e, a, 4);
        SHA1_R0(a, b, c, d, e, 5); SHA1_R0(e, a, b, c, d, 6); SHA1_R0(d, e, a, b, c, 7); SHA1_R0(c, d, e, a, b, 8); SHA1_R0(b, c, d, e, a, 9);
        SHA1_R0(a, b, c, d, e, 10); SHA1_R0(e, a, b, c, d, 11); SHA1_R0(d, e, a, b, c, 12); SHA1_R0(c, d, e, a, b, 13); SHA1_R0(b, c, d, e, a, 14);
        SHA1_R0(a, b, c, d, e, 15); SHA1_R1(e, a, b, c, d, 16); SHA1_R1(d, e, a, b, c, 17); SHA1_R1(c, d, e, a, b, 18); SHA1_R1(b, c, d, e, a, 19);
        SHA1_R2(a, b, c, d, e, 20); SHA1_R2(e, a, b, c, d, 21); SHA1_R2(d, e, a, b, c, 22); SHA1_R2(c, d, e, a, b, 23); SHA1_R2(b, c, d, e, a, 24);
        SHA1_R2(a, b, c, d, e, 25); SHA1_R2(e, a, b, c, d, 26); SHA1_R2(d, e, a, b, c, 27); SHA1_R2(c, d, e, a, b, 28); SHA1_R2(b, c, d, e, a, 29);
        SHA1_R2(a, b, c, d, e, 30); SHA1_R2(e, a, b, c, d, 31); SHA1_R2(d, e, a, b, c, 32); SHA1_R2(c, d, e, a, b, 33); SHA1_R2(b, c, d, e, a, 34);
        SHA1_R2(a, b, c, d, e, 35); SHA1_R2(e, a, b, c, d, 36); SHA1_R2(d, e, a, b, c, 37); SHA1_R2(c, d, e, a, b, 38); SHA1_R2(b, c, d, e, a, 39);
        SHA1_R3(a, b, c, d, e, 40); SHA1_R3(e, a, b, c, d, 41); SHA1_R3(d, e, a, b, c, 42); SHA1_R3(c, d, e, a, b, 43); SHA1_R3(b, c, d, e, a, 44);
        SHA1_R3(a, b, c, d, e, 45); SHA1_R3(e, a, b, c, d, 46); SHA1_R3(d, e, a, b, c, 47); SHA1_R3(c, d, e, a, b, 48); SHA1_R3(b, c, d, e, a, 49);
        SHA1_R3(a, b, c, d, e, 50); SHA1_R3(e, a, b, c, d, 51); SHA1_R3(d, e, a, b, c, 52); SHA1_R3(c, d, e, a, b, 53); SHA1_R3(b, c, d, e, a, 54);
        SHA1_R3(a, b, c, d, e, 55); SHA1_R3(e, a, b, c, d, 56); SHA1_R3(d, e, a, b, c, 57); SHA1_R3(c, d, e, a, b, 58); SHA1_R3(b, c, d, e, a, 59);
        SHA1_R4(a, b, c, d, e, 60); SHA1_R4(e, a, b, c, d, 61); SHA1_R4(d, e, a, b, c, 62); SHA1_R4(c, d, e, a, b, 63); SHA1_R4(b, c, d, e, a, 64);
        SHA1_R4(a, b, c, d, e, 65); SHA1_R4(e, a, b, c, d, 66); SHA1_R4(d, e, a, b, c, 67); SHA1_R4(c, d, e, a, b, 68); SHA1_R4(b, c, d, e, a, 69);
        SHA1_R4(a, b, c, d, e, 70); SHA1_R4(e, a, b, c, d, 71); SHA1_R4(d, e, a, b, c, 72); SHA1_R4(c, d, e, a, b, 73); SHA1_R4(b, c, d, e, a, 74);
        SHA1_R4(a, b, c, d, e, 75); SHA1_R4(e, a, b, c, d, 76); SHA1_R4(d, e, a, b, c, 77); SHA1_R4(c, d, e, a, b, 78); SHA1_R4(b, c, d, e, a, 79);
        // clang-format on
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#undef SHA1_W
#undef SHA1_STEP
#undef SHA1_R0
#undef SHA1_R1
#undef SHA1_R2
#undef SHA1_R3
#undef SHA1_R4

// The processor is probed on the first call only; the static keeps that choice for later calls.
Sha1BlockFunction sha1SelectedBlocks()
{
    static const Sha1BlockFunction s_Selected =
        sha1ShaExtensionsAvailable() ? &sha1BlocksShaExtensions : &sha1BlocksPortable;
    return s_Selected;
}

// Null data is refused even when length is 0.
CryptoStatus sha1UpdateWith(Sha1Context* context, const std::uint8_t* data, std::size_t length,
                            Sha1BlockFunction blocks)
{
    if (context == nullptr || data == nullptr)
    {
        return CRYPTO_FAILED;
    }
    // Leaving here also keeps length - 1 below from wrapping.
    if (length == 0)
    {
        return CRYPTO_OK;
    }
    // The length field of the padding is 8 * totalLen: past 2^32 - 1 bytes the digest would
    // be wrong, so such input is refused before anything is consumed.
    if (length > SHA1_MAX_TOTAL_LEN - context->totalLen)
    {
        return CRYPTO_FAILED;
    }
    ORV_ASSERT(context->blockLen <= SHA1_BLOCK_SIZE);
    context->totalLen += static_cast<std::uint32_t>(length);

    std::size_t fill = context->blockLen;
    // More input has arrived, so the block held back is not the last one and can be compressed.
    if (fill == SHA1_BLOCK_SIZE)
    {
        blocks(context->chainingValues, context->pendingBlock, 1);
        fill = 0;
    }
    // Top up the partial block first. With 60 bytes pending and 10 new ones, 4 complete the block
    // and 6 go on to the code below.
    if (fill > 0)
    {
        const std::size_t take = length < SHA1_BLOCK_SIZE - fill ? length : SHA1_BLOCK_SIZE - fill;
        std::memcpy(context->pendingBlock + fill, data, take);
        fill += take;
        data += take;
        length -= take;
        // The block may be exactly full here, as with 60 pending and 4 new bytes; it is stored as
        // 64 and not compressed yet.
        if (length == 0)
        {
            context->blockLen = static_cast<std::uint32_t>(fill);
            return CRYPTO_OK;
        }
        ORV_ASSERT(fill == SHA1_BLOCK_SIZE);
        blocks(context->chainingValues, context->pendingBlock, 1);
    }
    // Compress straight from the input, keeping the last 1..64 bytes pending.
    const std::size_t whole = (length - 1) / SHA1_BLOCK_SIZE;
    // At least one byte is left here. A length of 128 gives one whole block and 64 pending bytes;
    // 129 gives two and 1.
    if (whole > 0)
    {
        blocks(context->chainingValues, data, whole);
        data += whole * SHA1_BLOCK_SIZE;
        length -= whole * SHA1_BLOCK_SIZE;
    }
    std::memcpy(context->pendingBlock, data, length);
    context->blockLen = static_cast<std::uint32_t>(length);
    return CRYPTO_OK;
}

CryptoStatus sha1FinalWith(Sha1Context* context, std::uint8_t* digest, Sha1BlockFunction blocks)
{
    if (context == nullptr || digest == nullptr)
    {
        return CRYPTO_FAILED;
    }
    ORV_ASSERT(context->blockLen <= SHA1_BLOCK_SIZE);
    std::size_t fill = context->blockLen;
    // The 0x80 marker needs a free byte, and index 64 would lie past the buffer.
    if (fill == SHA1_BLOCK_SIZE)
    {
        blocks(context->chainingValues, context->pendingBlock, 1);
        fill = 0;
    }
    context->pendingBlock[fill++] = 0x80;
    // The last 8 bytes are reserved for the length. With 55 pending bytes the marker brings fill
    // to 56 and one block is enough; with 56 it reaches 57, so the padding spills into a second
    // block.
    if (fill > SHA1_BLOCK_SIZE - 8)
    {
        std::memset(context->pendingBlock + fill, 0, SHA1_BLOCK_SIZE - fill);
        blocks(context->chainingValues, context->pendingBlock, 1);
        fill = 0;
    }
    std::memset(context->pendingBlock + fill, 0, SHA1_BLOCK_SIZE - 8 - fill);
    // Widened before multiplying, because the bit count can need 35 bits.
    const std::uint64_t bitLen = std::uint64_t(context->totalLen) * 8;
    for (int i = 0; i < 8; ++i)
    {
        // Most significant byte first: a 3-byte message ends in seven zero bytes and 0x18.
        context->pendingBlock[SHA1_BLOCK_SIZE - 8 + i] = static_cast<std::uint8_t>(bitLen >> (56 - 8 * i));
    }
    fill = SHA1_BLOCK_SIZE;
    ORV_ASSERT(fill == SHA1_BLOCK_SIZE);
    blocks(context->chainingValues, context->pendingBlock, 1);
    context->blockLen = 0;
    for (int i = 0; i < 5; ++i)
    {
        const std::uint32_t v = context->chainingValues[i];
        digest[4 * i] = static_cast<std::uint8_t>(v >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(v >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(v >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(v);
    }
    return CRYPTO_OK;
}

// The pending block is left unset, since a blockLen of 0 means none of its bytes are read.
CryptoStatus Sha1_Init(Sha1Context* context)
{
    if (context == nullptr)
    {
        return CRYPTO_FAILED;
    }
    context->chainingValues[0] = 0x67452301u;
    context->chainingValues[1] = 0xEFCDAB89u;
    context->chainingValues[2] = 0x98BADCFEu;
    context->chainingValues[3] = 0x10325476u;
    context->chainingValues[4] = 0xC3D2E1F0u;
    context->blockLen = 0;
    context->totalLen = 0;
    return CRYPTO_OK;
}

CryptoStatus Sha1_Update(Sha1Context* context, const std::uint8_t* data, std::size_t length)
{
    return sha1UpdateWith(context, data, length, sha1SelectedBlocks());
}

CryptoStatus Sha1_Final(Sha1Context* context, std::uint8_t* digest)
{
    return sha1FinalWith(context, digest, sha1SelectedBlocks());
}

// One-shot form on a local context. Zero length with non-null data is valid and hashes the padding
// alone; on failure the digest is not written.
CryptoStatus Sha1_Calc(const std::uint8_t* data, std::size_t length, std::uint8_t* digest)
{
    if (data == nullptr || digest == nullptr)
    {
        return CRYPTO_FAILED;
    }
    Sha1Context context;
    if (Sha1_Init(&context) != CRYPTO_OK || Sha1_Update(&context, data, length) != CRYPTO_OK)
    {
        return CRYPTO_FAILED;
    }
    return Sha1_Final(&context, digest);
}

} // namespace orv::velmora::cryptolib::core
