/*
 * Computes RIPEMD-160 digests, either in pieces through a context or in one call. Update counts
 * the bytes, completes a pending partial block, compresses whole blocks straight from the caller's
 * memory and keeps the tail for later. Final adds the padding and the bit length, compresses what
 * is left and writes the chaining values out as the digest. Both rely on rmd160Blocks, which runs
 * two independent lines of 80 steps over each block and adds them into the state. Init must come
 * first, and again after Final before the context is reused.
 */
#include "files/crypto/Rmd160.h"

#include <cstring>

namespace orv::velmora::cryptolib::core
{

namespace
{

// n must lie between 1 and 31: for 0 the right shift would be by 32, which is undefined for a
// 32-bit value. The step shifts here are 5 to 15, and the fixed one is 10.
inline std::uint32_t rol(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Bytes 01 02 03 04 give 0x04030201 on any host, and p needs no alignment. Widening each byte
// before the shift keeps p[3] << 24 out of the sign bit of an int.
inline std::uint32_t loadLittleEndian(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// Boolean functions of the five rounds; the left line runs them in order, the right one in
// reverse.
#define RMD_F1(x, y, z) ((x) ^ (y) ^ (z))
// Bitwise choice without a NOT: y where x has a 1, z where it has a 0. With x = 1100, y = 1010 and
// z = 0110 the result is 1010.
#define RMD_F2(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define RMD_F3(x, y, z) (((x) | ~(y)) ^ (z))
// The same choice with z as the selector: x where z has a 1, y where it has a 0.
#define RMD_F4(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define RMD_F5(x, y, z) ((x) ^ ((y) | ~(z)))

// One step; the five variables rotate their roles from step to step instead of being moved.
#define RMD_STEP(f, k, a, b, c, d, e, xj, s)                                                                 \
    a = rol(a + f(b, c, d) + (xj) + (k), s) + e;                                                             \
    c = rol(c, 10)

// Left line: one additive constant per round, with the functions going from F1 to F5.
#define RMD_L1(a, b, c, d, e, xj, s) RMD_STEP(RMD_F1, 0x00000000u, a, b, c, d, e, xj, s)
#define RMD_L2(a, b, c, d, e, xj, s) RMD_STEP(RMD_F2, 0x5A827999u, a, b, c, d, e, xj, s)
#define RMD_L3(a, b, c, d, e, xj, s) RMD_STEP(RMD_F3, 0x6ED9EBA1u, a, b, c, d, e, xj, s)
#define RMD_L4(a, b, c, d, e, xj, s) RMD_STEP(RMD_F4, 0x8F1BBCDCu, a, b, c, d, e, xj, s)
#define RMD_L5(a, b, c, d, e, xj, s) RMD_STEP(RMD_F5, 0xA953FD4Eu, a, b, c, d, e, xj, s)
// Right line: its own constants, and the functions going from F5 back to F1, so the two lines mix
// the same words differently.
#define RMD_R1(a, b, c, d, e, xj, s) RMD_STEP(RMD_F5, 0x50A28BE6u, a, b, c, d, e, xj, s)
#define RMD_R2(a, b, c, d, e, xj, s) RMD_STEP(RMD_F4, 0x5C4DD124u, a, b, c, d, e, xj, s)
#define RMD_R3(a, b, c, d, e, xj, s) RMD_STEP(RMD_F3, 0x6D703EF3u, a, b, c, d, e, xj, s)
#define RMD_R4(a, b, c, d, e, xj, s) RMD_STEP(RMD_F2, 0x7A6D76E9u, a, b, c, d, e, xj, s)
#define RMD_R5(a, b, c, d, e, xj, s) RMD_STEP(RMD_F1, 0x00000000u, a, b, c, d, e, xj, s)

// Folds count consecutive 64-byte blocks into state, one after the other, since each block starts
// from the state the previous one left. A count of 0 changes nothing.
void rmd160Blocks(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count)
{
    for (; count > 0; --count, blocks += RMD160_BLOCK_SIZE)
    {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i)
        {
            x[i] = loadLittleEndian(blocks + 4 * i);
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        // Both lines start from the same chaining values and do not touch each other's variables
        // until the final sum. Left and right steps may therefore be interleaved freely, but the
        // order within a line is fixed.
        std::uint32_t ar = a, br = b, cr = c, dr = d, er = e;
        // clang-format off
        // round 1
        RMD_L1(a, b, c, d, e, x[0], 11);
        // In round 1 the left line reads the words in order, while the right one starts at 5 and
        // moves on by 9 modulo 16: 5, 14, 7, 0, 9 and so on. Each line reads every word once per
        // round.
        RMD_R1(ar, br, cr, dr, er, x[5], 8);
        RMD_L1(e, a, b, c, d, x[1], 14);
        RMD_R1(er, ar, br, cr, dr, x[14], 9);
        RMD_L1(d, e, a, b, c, x[2], 15);
        RMD_R1(dr, er, ar, br, cr, x[7], 9);
        RMD_L1(c, d, e, a, b, x[3], 12);
        RMD_R1(cr, dr, er, ar, br, x[0], 11);
        RMD_L1(b, c, d, e, a, x[4], 5);
        RMD_R1(br, cr, dr, er, ar, x[9], 13);
        RMD_L1(a, b, c, d, e, x[5], 8);
        RMD_R1(ar, br, cr, dr, er, x[2], 15);
        RMD_L1(e, a, b, c, d, x[6], 7);
        RMD_R1(er, ar, br, cr, dr, x[11], 15);
        RMD_L1(d, e, a, b, c, x[7], 9);
        RMD_R1(dr, er, ar, br, cr, x[4], 5);
        RMD_L1(c, d, e, a, b, x[8], 11);
        RMD_R1(cr, dr, er, ar, br, x[13], 7);
        RMD_L1(b, c, d, e, a, x[9], 13);
        RMD_R1(br, cr, dr, er, ar, x[6], 7);
        RMD_L1(a, b, c, d, e, x[10], 14);
        RMD_R1(ar, br, cr, dr, er, x[15], 8);
        RMD_L1(e, a, b, c, d, x[11], 15);
        RMD_R1(er, ar, br, cr, dr, x[8], 11);
        RMD_L1(d, e, a, b, c, x[12], 6);
        RMD_R1(dr, er, ar, br, cr, x[1], 14);
        RMD_L1(c, d, e, a, b, x[13], 7);
        RMD_R1(cr, dr, er, ar, br, x[10], 14);
        RMD_L1(b, c, d, e, a, x[14], 9);
        RMD_R1(br, cr, dr, er, ar, x[3], 12);
        RMD_L1(a, b, c, d, e, x[15], 8);
        RMD_R1(ar, br, cr, dr, er, x[12], 6);
        // round 2
        RMD_L2(e, a, b, c, d, x[7], 7);
        // From here on, each round takes its word order from the round before through one fixed
        // permutation, the left line's order in round 2. Entry 5 of that order is 6, so the right
        // line, which began round 1 with x[5], begins round 2 with x[6]. A mistyped index breaks
        // this pattern, which gives a way to check the table by hand.
        RMD_R2(er, ar, br, cr, dr, x[6], 9);
        RMD_L2(d, e, a, b, c, x[4], 6);
        RMD_R2(dr, er, ar, br, cr, x[11], 13);
        RMD_L2(c, d, e, a, b, x[13], 8);
        RMD_R2(cr, dr, er, ar, br, x[3], 15);
        RMD_L2(b, c, d, e, a, x[1], 13);
        RMD_R2(br, cr, dr, er, ar, x[7], 7);
        RMD_L2(a, b, c, d, e, x[10], 11);
        RMD_R2(ar, br, cr, dr, er, x[0], 12);
        RMD_L2(e, a, b, c, d, x[6], 9);
        RMD_R2(er, ar, br, cr, dr, x[13], 8);
        RMD_L2(d, e, a, b, c, x[15], 7);
        RMD_R2(dr, er, ar, br, cr, x[5], 9);
        RMD_L2(c, d, e, a, b, x[3], 15);
        RMD_R2(cr, dr, er, ar, br, x[10], 11);
        RMD_L2(b, c, d, e, a, x[12], 7);
        RMD_R2(br, cr, dr, er, ar, x[14], 7);
        RMD_L2(a, b, c, d, e, x[0], 12);
        RMD_R2(ar, br, cr, dr, er, x[15], 7);
        RMD_L2(e, a, b, c, d, x[9], 15);
        RMD_R2(er, ar, br, cr, dr, x[8], 12);
        RMD_L2(d, e, a, b, c, x[5], 9);
        RMD_R2(dr, er, ar, br, cr, x[12], 7);
        RMD_L2(c, d, e, a, b, x[2], 11);
        RMD_R2(cr, dr, er, ar, br, x[4], 6);
        RMD_L2(b, c, d, e, a, x[14], 7);
        RMD_R2(br, cr, dr, er, ar, x[9], 15);
        RMD_L2(a, b, c, d, e, x[11], 13);
        RMD_R2(ar, br, cr, dr, er, x[1], 13);
        RMD_L2(e, a, b, c, d, x[8], 12);
        RMD_R2(er, ar, br, cr, dr, x[2], 11);
        // round 3
        RMD_L3(d, e, a, b, c, x[3], 11);
        // The argument lists shift by one place per step. A round has 16 steps, one more than
        // three full turns of five, so each round opens one variable further along: a, e, d, c, b.
        RMD_R3(dr, er, ar, br, cr, x[15], 9);
        RMD_L3(c, d, e, a, b, x[10], 13);
        RMD_R3(cr, dr, er, ar, br, x[5], 7);
        RMD_L3(b, c, d, e, a, x[14], 6);
        RMD_R3(br, cr, dr, er, ar, x[1], 15);
        RMD_L3(a, b, c, d, e, x[4], 7);
        RMD_R3(ar, br, cr, dr, er, x[3], 11);
        RMD_L3(e, a, b, c, d, x[9], 14);
        RMD_R3(er, ar, br, cr, dr, x[7], 8);
        RMD_L3(d, e, a, b, c, x[15], 9);
        RMD_R3(dr, er, ar, br, cr, x[14], 6);
        RMD_L3(c, d, e, a, b, x[8], 13);
        RMD_R3(cr, dr, er, ar, br, x[6], 6);
        RMD_L3(b, c, d, e, a, x[1], 15);
        RMD_R3(br, cr, dr, er, ar, x[9], 14);
        RMD_L3(a, b, c, d, e, x[2], 14);
        RMD_R3(ar, br, cr, dr, er, x[11], 12);
        RMD_L3(e, a, b, c, d, x[7], 8);
        RMD_R3(er, ar, br, cr, dr, x[8], 13);
        RMD_L3(d, e, a, b, c, x[0], 13);
        RMD_R3(dr, er, ar, br, cr, x[12], 5);
        RMD_L3(c, d, e, a, b, x[6], 6);
        RMD_R3(cr, dr, er, ar, br, x[2], 14);
        RMD_L3(b, c, d, e, a, x[13], 5);
        RMD_R3(br, cr, dr, er, ar, x[10], 13);
        RMD_L3(a, b, c, d, e, x[11], 12);
        RMD_R3(ar, br, cr, dr, er, x[0], 13);
        RMD_L3(e, a, b, c, d, x[5], 7);
        RMD_R3(er, ar, br, cr, dr, x[4], 7);
        RMD_L3(d, e, a, b, c, x[12], 5);
        RMD_R3(dr, er, ar, br, cr, x[13], 5);
        // round 4
        RMD_L4(c, d, e, a, b, x[1], 11);
        RMD_R4(cr, dr, er, ar, br, x[8], 15);
        RMD_L4(b, c, d, e, a, x[9], 12);
        RMD_R4(br, cr, dr, er, ar, x[6], 5);
        RMD_L4(a, b, c, d, e, x[11], 14);
        RMD_R4(ar, br, cr, dr, er, x[4], 8);
        RMD_L4(e, a, b, c, d, x[10], 15);
        RMD_R4(er, ar, br, cr, dr, x[1], 11);
        RMD_L4(d, e, a, b, c, x[0], 14);
        RMD_R4(dr, er, ar, br, cr, x[3], 14);
        RMD_L4(c, d, e, a, b, x[8], 15);
        RMD_R4(cr, dr, er, ar, br, x[11], 14);
        RMD_L4(b, c, d, e, a, x[12], 9);
        RMD_R4(br, cr, dr, er, ar, x[15], 6);
        RMD_L4(a, b, c, d, e, x[4], 8);
        RMD_R4(ar, br, cr, dr, er, x[0], 14);
        RMD_L4(e, a, b, c, d, x[13], 9);
        RMD_R4(er, ar, br, cr, dr, x[5], 6);
        RMD_L4(d, e, a, b, c, x[3], 14);
        RMD_R4(dr, er, ar, br, cr, x[12], 9);
        RMD_L4(c, d, e, a, b, x[7], 5);
        RMD_R4(cr, dr, er, ar, br, x[2], 12);
        RMD_L4(b, c, d, e, a, x[15], 6);
        RMD_R4(br, cr, dr, er, ar, x[13], 9);
        RMD_L4(a, b, c, d, e, x[14], 8);
        RMD_R4(ar, br, cr, dr, er, x[9], 12);
        RMD_L4(e, a, b, c, d, x[5], 6);
        RMD_R4(er, ar, br, cr, dr, x[7], 5);
        RMD_L4(d, e, a, b, c, x[6], 5);
        RMD_R4(dr, er, ar, br, cr, x[10], 15);
        RMD_L4(c, d, e, a, b, x[2], 12);
        RMD_R4(cr, dr, er, ar, br, x[14], 8);
        // round 5
        RMD_L5(b, c, d, e, a, x[4], 9);
        // Last round. After 80 steps, 16 full turns, every variable is back in its original role,
        // so the sums below can use the names directly.
        RMD_R5(br, cr, dr, er, ar, x[12], 8);
        RMD_L5(a, b, c, d, e, x[0], 15);
        RMD_R5(ar, br, cr, dr, er, x[15], 5);
        RMD_L5(e, a, b, c, d, x[5], 5);
        RMD_R5(er, ar, br, cr, dr, x[10], 12);
        RMD_L5(d, e, a, b, c, x[9], 11);
        RMD_R5(dr, er, ar, br, cr, x[4], 9);
        RMD_L5(c, d, e, a, b, x[7], 6);
        RMD_R5(cr, dr, er, ar, br, x[1], 12);
        RMD_L5(b, c, d, e, a, x[12], 8);
        RMD_R5(br, cr, dr, er, ar, x[5], 5);
        RMD_L5(a, b, c, d, e, x[2], 13);
        RMD_R5(ar, br, cr, dr, er, x[8], 14);
        RMD_L5(e, a, b, c, d, x[10], 12);
        RMD_R5(er, ar, br, cr, dr, x[7], 6);
        RMD_L5(d, e, a, b, c, x[14], 5);
        RMD_R5(dr, er, ar, br, cr, x[6], 8);
        RMD_L5(c, d, e, a, b, x[1], 12);
        RMD_R5(cr, dr, er, ar, br, x[2], 13);
        RMD_L5(b, c, d, e, a, x[3], 13);
        RMD_R5(br, cr, dr, er, ar, x[13], 6);
        RMD_L5(a, b, c, d, e, x[8], 14);
        RMD_R5(ar, br, cr, dr, er, x[14], 5);
        RMD_L5(e, a, b, c, d, x[11], 11);
        RMD_R5(er, ar, br, cr, dr, x[0], 15);
        RMD_L5(d, e, a, b, c, x[6], 8);
        RMD_R5(dr, er, ar, br, cr, x[3], 13);
        RMD_L5(c, d, e, a, b, x[15], 5);
        RMD_R5(cr, dr, er, ar, br, x[9], 11);
        RMD_L5(b, c, d, e, a, x[13], 6);
        RMD_R5(br, cr, dr, er, ar, x[11], 11);
        // clang-format on
        const std::uint32_t t = state[1] + c + dr;
        // Each new word adds one old state word, one left and one right variable, all from
        // different positions. Every assignment reads the following state word before that word is
        // overwritten. The new state[0] waits in t because state[4] still needs the old state[0].
        state[1] = state[2] + d + er;
        state[2] = state[3] + e + ar;
        state[3] = state[4] + a + br;
        state[4] = state[0] + b + cr;
        state[0] = t;
    }
}

#undef RMD_F1
#undef RMD_F2
#undef RMD_F3
#undef RMD_F4
#undef RMD_F5
#undef RMD_STEP
#undef RMD_L1
#undef RMD_L2
#undef RMD_L3
#undef RMD_L4
#undef RMD_L5
#undef RMD_R1
#undef RMD_R2
#undef RMD_R3
#undef RMD_R4
#undef RMD_R5

} // namespace

// pendingBlock is left unset: with a length of 0 its fill level is 0, and Update and Final write
// its bytes before they are compressed.
CryptoStatus Rmd160_Init(Rmd160Context* context)
{
    if (context == nullptr)
    {
        return CRYPTO_FAILED;
    }
    context->totalLenHigh = 0;
    context->totalLenLow = 0;
    // The standard starting values; any other value here gives digests that no other
    // implementation would match.
    context->chainingValues[0] = 0x67452301u;
    context->chainingValues[1] = 0xEFCDAB89u;
    context->chainingValues[2] = 0x98BADCFEu;
    context->chainingValues[3] = 0x10325476u;
    context->chainingValues[4] = 0xC3D2E1F0u;
    return CRYPTO_OK;
}

// Accepts pieces of any size, and how the message is cut does not affect the digest. Null data
// fails even for length 0, while a non-null pointer with length 0 succeeds and changes nothing.
CryptoStatus Rmd160_Update(Rmd160Context* context, const std::uint8_t* data, std::size_t length)
{
    if (context == nullptr || data == nullptr)
    {
        return CRYPTO_FAILED;
    }
    if (length == 0)
    {
        return CRYPTO_OK;
    }
    const std::uint64_t total = (std::uint64_t(context->totalLenHigh) << 32) | context->totalLenLow;
    // The count is 64 bits wide and the padding stores 8 times it: refuse what would wrap.
    if (length > (std::uint64_t(1) << 61) - total)
    {
        return CRYPTO_FAILED;
    }
    // The low word is enough for the fill level because 2^32 is a multiple of 64. It must be read
    // before the counters below are advanced.
    std::size_t fill = context->totalLenLow % RMD160_BLOCK_SIZE;
    const std::uint64_t newTotal = total + length;
    context->totalLenLow = static_cast<std::uint32_t>(newTotal);
    context->totalLenHigh = static_cast<std::uint32_t>(newTotal >> 32);

    if (fill > 0)
    {
        // With 60 bytes pending and 100 new ones, 4 complete the block, 64 are compressed directly
        // as one whole block, and 32 become the new pending bytes.
        const std::size_t take = length < RMD160_BLOCK_SIZE - fill ? length : RMD160_BLOCK_SIZE - fill;
        std::memcpy(context->pendingBlock + fill, data, take);
        fill += take;
        data += take;
        length -= take;
        if (fill < RMD160_BLOCK_SIZE)
        {
            // The block is still incomplete and all input has been taken, so falling through would
            // copy to the start of pendingBlock and lose what is there.
            return CRYPTO_OK;
        }
        rmd160Blocks(context->chainingValues, context->pendingBlock, 1);
    }
    const std::size_t whole = length / RMD160_BLOCK_SIZE;
    if (whole > 0)
    {
        rmd160Blocks(context->chainingValues, data, whole);
        data += whole * RMD160_BLOCK_SIZE;
        length -= whole * RMD160_BLOCK_SIZE;
    }
    // Fewer than 64 bytes are left, and any earlier pending block has been compressed by now, so
    // the tail can go to the start of the buffer.
    std::memcpy(context->pendingBlock, data, length);
    return CRYPTO_OK;
}

// Writes 20 bytes to digest. The padding goes into the context itself, so it no longer describes
// the message afterwards and must not be updated further.
CryptoStatus Rmd160_Final(Rmd160Context* context, std::uint8_t* digest)
{
    if (context == nullptr || digest == nullptr)
    {
        return CRYPTO_FAILED;
    }
    std::size_t fill = context->totalLenLow % RMD160_BLOCK_SIZE;
    // There is room for this byte: Update compresses a block as soon as it is full, so at most 63
    // bytes are pending.
    context->pendingBlock[fill++] = 0x80;
    // The last 8 bytes are reserved for the length. With 55 pending bytes the marker brings fill
    // to 56 and one block is enough; with 56 it becomes 57, so this block is zero-filled and
    // compressed, and the length goes into another one.
    if (fill > RMD160_BLOCK_SIZE - 8)
    {
        std::memset(context->pendingBlock + fill, 0, RMD160_BLOCK_SIZE - fill);
        rmd160Blocks(context->chainingValues, context->pendingBlock, 1);
        fill = 0;
    }
    std::memset(context->pendingBlock + fill, 0, RMD160_BLOCK_SIZE - 8 - fill);
    const std::uint64_t bitLen = ((std::uint64_t(context->totalLenHigh) << 32) | context->totalLenLow) * 8;
    for (int i = 0; i < 8; ++i)
    {
        // The bit count is stored least significant byte first. A 3-byte message has 24 bits, so
        // byte 56 becomes 0x18 and the seven after it 0.
        context->pendingBlock[RMD160_BLOCK_SIZE - 8 + i] = static_cast<std::uint8_t>(bitLen >> (8 * i));
    }
    rmd160Blocks(context->chainingValues, context->pendingBlock, 1);
    for (int i = 0; i < 5; ++i)
    {
        const std::uint32_t v = context->chainingValues[i];
        // The words leave in the same little-endian order in which message words are read:
        // 0x67452301 would be written as 01 23 45 67.
        digest[4 * i] = static_cast<std::uint8_t>(v);
        digest[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        digest[4 * i + 2] = static_cast<std::uint8_t>(v >> 16);
        digest[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
    }
    return CRYPTO_OK;
}

// One-shot form of the three calls above. The null checks on data and digest are left to Update
// and Final, so a null digest is noticed after the data has been hashed.
CryptoStatus Rmd160_Calc(const std::uint8_t* data, std::size_t length, std::uint8_t* digest)
{
    Rmd160Context context;
    if (Rmd160_Init(&context) != CRYPTO_OK || Rmd160_Update(&context, data, length) != CRYPTO_OK ||
        Rmd160_Final(&context, digest) != CRYPTO_OK)
    {
        return CRYPTO_FAILED;
    }
    return CRYPTO_OK;
}

} // namespace orv::velmora::cryptolib::core
