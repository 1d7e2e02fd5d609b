/*
 * Encrypts and decrypts 16-byte blocks with AES under a 128-bit key, and builds CBC and CTR modes
 * on top. The key is first expanded into round keys in the caller's context, which the block
 * routines then only read. The context also holds the running state, a chain block for CBC or a
 * counter block for CTR, so consecutive calls continue one message and their order matters. Public
 * functions check pointers and lengths and report CRYPTO_FAILED; the internal helpers rely on
 * that. The lookup tables are computed at compile time.
 */
#include "files/crypto/Aes.h"

#include "platform/common/errors/AssertFatal.h"

#include <array>
#include <cstring>

namespace orv::velmora::cryptolib::core
{

namespace
{

// Ten rounds go with a 16-byte key. The round constants and the word count of the key schedule
// depend on this number.
constexpr int AES_ROUNDS = 10;

// Doubles x in GF(2^8). When the top bit is shifted out, 0x1b is xored in to reduce the result:
// 0x57 gives 0xae, while 0x80 gives 0x1b.
constexpr std::uint8_t xtime(std::uint8_t x)
{
    return static_cast<std::uint8_t>((x << 1) ^ ((x >> 7) * 0x1b));
}

// Shift-and-add multiplication: a doubles at each step and is added wherever b has a bit set. For
// 0x57 times 0x03 the product is 0x57, then 0x57 ^ 0xae = 0xf9.
constexpr std::uint8_t gfMultiply(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t product = 0;
    for (; b != 0; b >>= 1, a = xtime(a))
    {
        if (b & 1)
        {
            product ^= a;
        }
    }
    return product;
}

// Rotates left by n. The shift works on an int, so the cast must cut off the bits above the
// eighth: 0x81 by 1 is 0x103, stored as 0x03.
constexpr std::uint8_t rotateByte(std::uint8_t x, int n)
{
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// The S-box is derived from its definition (multiplicative inverse in GF(2^8), then the
// affine map) at compile time rather than typed in.
constexpr std::array<std::uint8_t, 256> makeSbox()
{
    std::array<std::uint8_t, 256> box{};
    for (int a = 0; a < 256; ++a)
    {
        // Zero has no inverse and keeps 0 here, so its table entry is the affine constant 0x63
        // alone.
        std::uint8_t inverse = 0;
        if (a != 0)
        {
            // a^254 = a^-1
            std::uint8_t power = static_cast<std::uint8_t>(a);
            inverse = 1;
            // Square-and-multiply from the top bit of 254 (binary 11111110). The exponent reached
            // grows 1, 3, 7, 15, 31, 63, 127, and the last bit, being 0, only squares it to 254.
            for (int bit = 7; bit >= 0; --bit)
            {
                inverse = gfMultiply(inverse, inverse);
                if ((254 >> bit) & 1)
                {
                    inverse = gfMultiply(inverse, power);
                }
            }
        }
        box[a] = static_cast<std::uint8_t>(inverse ^ rotateByte(inverse, 1) ^ rotateByte(inverse, 2) ^
                                           rotateByte(inverse, 3) ^ rotateByte(inverse, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<std::uint8_t, 256> makeInverseSbox(const std::array<std::uint8_t, 256>& box)
{
    std::array<std::uint8_t, 256> inverse{};
    for (int a = 0; a < 256; ++a)
    {
        // The S-box maps no two inputs to the same value, so this fills all 256 entries.
        // SBOX[0x53] is 0xed, hence entry 0xed becomes 0x53.
        inverse[box[a]] = static_cast<std::uint8_t>(a);
    }
    return inverse;
}

constexpr std::array<std::uint8_t, 256> SBOX = makeSbox();
constexpr std::array<std::uint8_t, 256> INVERSE_SBOX = makeInverseSbox(SBOX);
// Stops the build if the derivation is broken; entry 0x00 covers the branch without an inverse.
static_assert(SBOX[0x00] == 0x63 && SBOX[0x53] == 0xed && SBOX[0xff] == 0x16, "AES S-box");

// Successive doublings in GF(2^8), one per round after the initial key: 0x80 wraps to 0x1b, which
// doubles to 0x36.
constexpr std::uint8_t ROUND_CONSTANTS[AES_ROUNDS] = {0x01, 0x02, 0x04, 0x08, 0x10,
                                                      0x20, 0x40, 0x80, 0x1b, 0x36};

std::uint32_t subWord(std::uint32_t w)
{
    return (std::uint32_t(SBOX[w >> 24]) << 24) | (std::uint32_t(SBOX[(w >> 16) & 0xff]) << 16) |
           (std::uint32_t(SBOX[(w >> 8) & 0xff]) << 8) | std::uint32_t(SBOX[w & 0xff]);
}

// Turns the 16 key bytes into the schedule, four words per round key. Words are big-endian, which
// addRoundKey relies on when it takes them apart again.
void expandKey(std::uint32_t* roundKeys, const std::uint8_t* key)
{
    for (int i = 0; i < 4; ++i)
    {
        roundKeys[i] = (std::uint32_t(key[4 * i]) << 24) | (std::uint32_t(key[4 * i + 1]) << 16) |
                       (std::uint32_t(key[4 * i + 2]) << 8) | std::uint32_t(key[4 * i + 3]);
    }
    for (std::size_t i = 4; i < AES_ROUND_KEY_WORDS; ++i)
    {
        std::uint32_t temp = roundKeys[i - 1];
        if (i % 4 == 0)
        {
            // At the start of each round key the previous word is rotated left by one byte,
            // substituted and mixed with the round constant. Rotation turns 0x09cf4f3c into
            // 0xcf4f3c09. The index starts at 0 for i = 4 and reaches 9 for i = 40.
            temp = subWord((temp << 8) | (temp >> 24)) ^ (std::uint32_t(ROUND_CONSTANTS[i / 4 - 1]) << 24);
        }
        roundKeys[i] = roundKeys[i - 4] ^ temp;
    }
}

// The state is kept as 16 bytes in input order: byte r + 4c is row r of column c.
void addRoundKey(std::uint8_t* state, const std::uint32_t* roundKeys, int round)
{
    for (int c = 0; c < 4; ++c)
    {
        const std::uint32_t w = roundKeys[4 * round + c];
        state[4 * c] ^= static_cast<std::uint8_t>(w >> 24);
        state[4 * c + 1] ^= static_cast<std::uint8_t>(w >> 16);
        state[4 * c + 2] ^= static_cast<std::uint8_t>(w >> 8);
        state[4 * c + 3] ^= static_cast<std::uint8_t>(w);
    }
}

// Row r moves left by r columns while its bytes are substituted; t[1], for example, comes from
// s[5]. The separate array is needed because later steps still read bytes an in-place write would
// have replaced.
void subBytesShiftRows(std::uint8_t* s)
{
    std::uint8_t t[16];
    for (int c = 0; c < 4; ++c)
    {
        for (int r = 0; r < 4; ++r)
        {
            t[r + 4 * c] = SBOX[s[r + 4 * ((c + r) & 3)]];
        }
    }
    std::memcpy(s, t, sizeof(t));
}

// Undoes subBytesShiftRows by sending each byte back to the column it came from: s[1] returns to
// t[5].
void inverseShiftRowsSubBytes(std::uint8_t* s)
{
    std::uint8_t t[16];
    for (int c = 0; c < 4; ++c)
    {
        for (int r = 0; r < 4; ++r)
        {
            t[r + 4 * ((c + r) & 3)] = INVERSE_SBOX[s[r + 4 * c]];
        }
    }
    std::memcpy(s, t, sizeof(t));
}

void mixColumns(std::uint8_t* s)
{
    for (int c = 0; c < 4; ++c)
    {
        std::uint8_t* a = s + 4 * c;
        const std::uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        const std::uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        // Equals 2*a0 ^ 3*a1 ^ a2 ^ a3 with a single doubling, since a0 ^ all leaves the other
        // three bytes. For the column db 13 53 45, all is de, and 05 ^ xtime(c8) = 05 ^ 8b = 8e.
        a[0] = a0 ^ all ^ xtime(a0 ^ a1);
        a[1] = a1 ^ all ^ xtime(a1 ^ a2);
        a[2] = a2 ^ all ^ xtime(a2 ^ a3);
        a[3] = a3 ^ all ^ xtime(a3 ^ a0);
    }
}

// InvMixColumns = MixColumns after a multiplication of each column by {04}x^2 + {05}, which
// reuses the forward step instead of a second set of multipliers.
void inverseMixColumns(std::uint8_t* s)
{
    for (int c = 0; c < 4; ++c)
    {
        std::uint8_t* a = s + 4 * c;
        // Two doublings multiply by 4, so a[0] becomes 5*a0 ^ 4*a2. Both u and v must be computed
        // before the column changes.
        const std::uint8_t u = xtime(xtime(a[0] ^ a[2]));
        const std::uint8_t v = xtime(xtime(a[1] ^ a[3]));
        a[0] ^= u;
        a[1] ^= v;
        a[2] ^= u;
        a[3] ^= v;
    }
    mixColumns(s);
}

// Works on a local copy of the state, so input and output may be the same block.
void encryptBlock(const std::uint32_t* roundKeys, const std::uint8_t* input, std::uint8_t* output)
{
    std::uint8_t state[AES_BLOCK_SIZE];
    std::memcpy(state, input, AES_BLOCK_SIZE);
    addRoundKey(state, roundKeys, 0);
    for (int round = 1; round < AES_ROUNDS; ++round)
    {
        subBytesShiftRows(state);
        mixColumns(state);
        addRoundKey(state, roundKeys, round);
    }
    // The last round leaves out mixColumns, as AES defines it; decryptBlock depends on that.
    subBytesShiftRows(state);
    addRoundKey(state, roundKeys, AES_ROUNDS);
    std::memcpy(output, state, AES_BLOCK_SIZE);
}

// Runs the rounds backwards with the same schedule as encryption. The round key is therefore
// removed before inverseMixColumns; swapping the two would need transformed round keys.
void decryptBlock(const std::uint32_t* roundKeys, const std::uint8_t* input, std::uint8_t* output)
{
    std::uint8_t state[AES_BLOCK_SIZE];
    std::memcpy(state, input, AES_BLOCK_SIZE);
    addRoundKey(state, roundKeys, AES_ROUNDS);
    for (int round = AES_ROUNDS - 1; round > 0; --round)
    {
        inverseShiftRowsSubBytes(state);
        addRoundKey(state, roundKeys, round);
        inverseMixColumns(state);
    }
    inverseShiftRowsSubBytes(state);
    addRoundKey(state, roundKeys, 0);
    std::memcpy(output, state, AES_BLOCK_SIZE);
}

// Zero counts as invalid, so an empty CBC or CTR call fails instead of doing nothing.
bool isWholeBlocks(std::size_t length)
{
    return length != 0 && length % AES_BLOCK_SIZE == 0;
}

// Both directions work in place: each ciphertext block is copied before it is overwritten.
void cbcEncrypt(AesCbcContext* context, const std::uint8_t* input, std::uint8_t* output, std::size_t length)
{
    for (std::size_t pos = 0; pos < length; pos += AES_BLOCK_SIZE)
    {
        std::uint8_t block[AES_BLOCK_SIZE];
        for (std::size_t i = 0; i < AES_BLOCK_SIZE; ++i)
        {
            block[i] = input[pos + i] ^ context->chainBlock[i];
        }
        // The ciphertext goes straight into chainBlock, ready for the next block or the next call.
        encryptBlock(context->roundKeys, block, context->chainBlock);
        std::memcpy(output + pos, context->chainBlock, AES_BLOCK_SIZE);
    }
}

void cbcDecrypt(AesCbcContext* context, const std::uint8_t* input, std::uint8_t* output, std::size_t length)
{
    for (std::size_t pos = 0; pos < length; pos += AES_BLOCK_SIZE)
    {
        std::uint8_t cipher[AES_BLOCK_SIZE];
        std::uint8_t plain[AES_BLOCK_SIZE];
        std::memcpy(cipher, input + pos, AES_BLOCK_SIZE);
        decryptBlock(context->roundKeys, cipher, plain);
        for (std::size_t i = 0; i < AES_BLOCK_SIZE; ++i)
        {
            output[pos + i] = plain[i] ^ context->chainBlock[i];
        }
        // The saved ciphertext, not the buffer, becomes the next chain value, since output may
        // already have overwritten input.
        std::memcpy(context->chainBlock, cipher, AES_BLOCK_SIZE);
    }
}

} // namespace

// Sets the round keys only. The chain block and encryptFlag keep their values, so a key change
// alone does not restart the chain.
CryptoStatus Aes_ExpandKey(AesCbcContext* context, const std::uint8_t* key)
{
    if (context == nullptr || key == nullptr)
    {
        return CRYPTO_FAILED;
    }
    expandKey(context->roundKeys, key);
    return CRYPTO_OK;
}

// The counter block and counterLen are left alone; the caller must set both before AesCtr_Apply.
CryptoStatus Aes_ExpandKey(AesCtrContext* context, const std::uint8_t* key)
{
    if (context == nullptr || key == nullptr)
    {
        return CRYPTO_FAILED;
    }
    expandKey(context->roundKeys, key);
    return CRYPTO_OK;
}

CryptoStatus Aes_EncryptBlock(const std::uint32_t* roundKeys, const std::uint8_t* input, std::uint8_t* output)
{
    if (roundKeys == nullptr || input == nullptr || output == nullptr)
    {
        return CRYPTO_FAILED;
    }
    encryptBlock(roundKeys, input, output);
    return CRYPTO_OK;
}

CryptoStatus Aes_DecryptBlock(const std::uint32_t* roundKeys, const std::uint8_t* input, std::uint8_t* output)
{
    if (roundKeys == nullptr || input == nullptr || output == nullptr)
    {
        return CRYPTO_FAILED;
    }
    decryptBlock(roundKeys, input, output);
    return CRYPTO_OK;
}

// Starts a new chain but does not set encryptFlag. AesCbc_Update and AesCbc_Final read that flag,
// so a context meant for them goes through AesCbc_Init.
CryptoStatus Aes_InitKeyIv(AesCbcContext* context, const std::uint8_t* key, const std::uint8_t* iv)
{
    if (context == nullptr || key == nullptr || iv == nullptr)
    {
        return CRYPTO_FAILED;
    }
    std::memcpy(context->chainBlock, iv, AES_BLOCK_SIZE);
    expandKey(context->roundKeys, key);
    return CRYPTO_OK;
}

CryptoStatus Aes_InitKey(AesCbcContext* context, const std::uint8_t* key)
{
    const std::uint8_t zeroIv[AES_BLOCK_SIZE] = {};
    return Aes_InitKeyIv(context, key, zeroIv);
}

// A nonzero encryptFlag selects encryption in the later Update and Final calls. A null key is
// refused only by Aes_InitKeyIv, after the flag has been stored.
CryptoStatus AesCbc_Init(AesCbcContext* context, const std::uint8_t* key, const std::uint8_t* iv,
                         std::uint8_t encryptFlag)
{
    if (context == nullptr || iv == nullptr)
    {
        return CRYPTO_FAILED;
    }
    context->encryptFlag = encryptFlag;
    return Aes_InitKeyIv(context, key, iv);
}

CryptoStatus AesCbc_Encrypt(AesCbcContext* context, const std::uint8_t* input, std::uint8_t* output,
                            std::size_t length)
{
    if (context == nullptr || input == nullptr || output == nullptr || !isWholeBlocks(length))
    {
        return CRYPTO_FAILED;
    }
    cbcEncrypt(context, input, output, length);
    return CRYPTO_OK;
}

// Output comes before input here, the reverse of AesCbc_Encrypt; keep this in mind when passing
// two writable buffers.
CryptoStatus AesCbc_Decrypt(AesCbcContext* context, std::uint8_t* output, const std::uint8_t* input,
                            std::size_t length)
{
    if (context == nullptr || input == nullptr || output == nullptr || !isWholeBlocks(length))
    {
        return CRYPTO_FAILED;
    }
    cbcDecrypt(context, input, output, length);
    return CRYPTO_OK;
}

// Adds no padding, so length must be a nonzero multiple of 16. The temporary context's encryptFlag
// plays no part, as the direction is called directly.
CryptoStatus AesCbc_EncryptOnce(const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* input,
                                std::uint8_t* output, std::size_t length)
{
    AesCbcContext context;
    if (Aes_InitKeyIv(&context, key, iv) != CRYPTO_OK)
    {
        return CRYPTO_FAILED;
    }
    return AesCbc_Encrypt(&context, input, output, length);
}

CryptoStatus AesCbc_DecryptOnce(const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* input,
                                std::uint8_t* output, std::size_t length)
{
    AesCbcContext context;
    if (Aes_InitKeyIv(&context, key, iv) != CRYPTO_OK)
    {
        return CRYPTO_FAILED;
    }
    return AesCbc_Decrypt(&context, output, input, length);
}

CryptoStatus AesCbc_Update(AesCbcContext* context, const std::uint8_t* input, std::uint8_t* output,
                           std::size_t length)
{
    if (context == nullptr)
    {
        return CRYPTO_FAILED;
    }
    return context->encryptFlag != 0 ? AesCbc_Encrypt(context, input, output, length)
                                     : AesCbc_Decrypt(context, output, input, length);
}

// Ends a message with padding of one 0x80 byte followed by zeros. Encryption needs room in output
// for up to 16 bytes more than length; decryption takes whole blocks and reports the length
// without padding.
CryptoStatus AesCbc_Final(AesCbcContext* context, const std::uint8_t* input, std::size_t length,
                          std::uint8_t* output, std::size_t* outputLength)
{
    if (context == nullptr || input == nullptr || output == nullptr || outputLength == nullptr || length == 0)
    {
        return CRYPTO_FAILED;
    }
    if (context->encryptFlag != 0)
    {
        // For 20 bytes, whole is 16 and last holds 4 data bytes, 0x80 and 11 zeros, giving 32
        // bytes. For 16 bytes a full padding block is still added. The tail is copied before any
        // output is written, which keeps in-place use correct.
        const std::size_t whole = length - length % AES_BLOCK_SIZE;
        std::uint8_t last[AES_BLOCK_SIZE] = {};
        std::memcpy(last, input + whole, length - whole);
        last[length - whole] = 0x80;
        if (whole > 0)
        {
            cbcEncrypt(context, input, output, whole);
        }
        cbcEncrypt(context, last, output + whole, AES_BLOCK_SIZE);
        *outputLength = whole + AES_BLOCK_SIZE;
        return CRYPTO_OK;
    }

    if (!isWholeBlocks(length))
    {
        return CRYPTO_FAILED;
    }
    cbcDecrypt(context, input, output, length);
    std::size_t marker = length - 1;
    // Steps back over at most 15 zeros, so marker stays within the last block. With 20 data bytes
    // in 32, it moves from 31 to 20 and finds 0x80 there.
    for (std::size_t zeros = 0; zeros < AES_BLOCK_SIZE - 1 && output[marker] == 0; ++zeros)
    {
        --marker;
    }
    // Without the marker the call fails with length 0, though output already holds the decrypted
    // bytes.
    if (output[marker] != 0x80)
    {
        *outputLength = 0;
        return CRYPTO_FAILED;
    }
    *outputLength = marker;
    return CRYPTO_OK;
}

// Xors the input with encrypted counter blocks, so the same call encrypts and decrypts. The
// counter stays advanced in the context for the next call.
CryptoStatus AesCtr_Apply(AesCtrContext* context, const std::uint8_t* input, std::uint8_t* output,
                          std::size_t length)
{
    if (context == nullptr || input == nullptr || output == nullptr || !isWholeBlocks(length) ||
        context->counterLen > AES_BLOCK_SIZE)
    {
        return CRYPTO_FAILED;
    }
    const std::uintptr_t in = reinterpret_cast<std::uintptr_t>(input);
    const std::uintptr_t out = reinterpret_cast<std::uintptr_t>(output);
    // Each key stream block is written to output before the input block is read; in place, every
    // byte would be xored with itself. The distance between the buffers must be greater than
    // length.
    ORV_ASSERT((out > in && out - in > length) || (in > out && in - out > length));

    for (std::size_t pos = 0; pos < length; pos += AES_BLOCK_SIZE)
    {
        encryptBlock(context->roundKeys, context->counterBlock, output + pos);
        for (std::size_t i = 0; i < AES_BLOCK_SIZE; ++i)
        {
            output[pos + i] ^= input[pos + i];
        }
        // Big-endian increment over the last counterLen bytes; the carry stops there.
        for (std::size_t i = 0; i < context->counterLen; ++i)
        {
            // With counterLen 4, a tail of 00 00 00 ff becomes 00 00 01 00: the last byte wraps
            // and carries, the next becomes nonzero and ends the loop.
            std::uint8_t& byte = context->counterBlock[AES_BLOCK_SIZE - 1 - i];
            if (++byte != 0)
            {
                break;
            }
        }
    }
    return CRYPTO_OK;
}

} // namespace orv::velmora::cryptolib::core
