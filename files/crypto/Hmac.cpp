/*
 * Computes HMAC over SHA-1 and RIPEMD-160 with one set of templates. Two small adapter structs
 * give both hashes the same static interface, and the public functions at the end bind a context
 * type to its adapter. Init stores the key and feeds the inner pad to the hash, Update passes
 * message bytes on, and Final closes the inner hash and runs the outer one in the same hash
 * context. The calls must therefore run in the order Init, any number of Updates, Final.
 */
#include "files/crypto/Hmac.h"

#include <cstring>

namespace orv::velmora::cryptolib::core
{

namespace
{

// Adapter with the names the templates call; a further hash can be plugged in the same way if it
// has a 64-byte block and a 20-byte digest.
struct Sha1Functions
{
    using Context = Sha1Context;
    static CryptoStatus init(Context* c) { return Sha1_Init(c); }
    static CryptoStatus update(Context* c, const std::uint8_t* d, std::size_t n)
    {
        return Sha1_Update(c, d, n);
    }
    static CryptoStatus final(Context* c, std::uint8_t* out) { return Sha1_Final(c, out); }
    static CryptoStatus calc(const std::uint8_t* d, std::size_t n, std::uint8_t* out)
    {
        return Sha1_Calc(d, n, out);
    }
};

struct Rmd160Functions
{
    using Context = Rmd160Context;
    static CryptoStatus init(Context* c) { return Rmd160_Init(c); }
    static CryptoStatus update(Context* c, const std::uint8_t* d, std::size_t n)
    {
        return Rmd160_Update(c, d, n);
    }
    static CryptoStatus final(Context* c, std::uint8_t* out) { return Rmd160_Final(c, out); }
    static CryptoStatus calc(const std::uint8_t* d, std::size_t n, std::uint8_t* out)
    {
        return Rmd160_Calc(d, n, out);
    }
};

// Sizes both the inner digest buffer and the stored length of a hashed key, so it must equal the
// digest size of each adapter's hash.
constexpr std::size_t HMAC_DIGEST_SIZE = 20;
constexpr std::uint8_t INNER_PAD = 0x36;
constexpr std::uint8_t OUTER_PAD = 0x5c;

// Begins a hash whose first block is the zero-extended key XORed with padByte. With INNER_PAD a
// key byte 0x0b becomes 0x3d, and positions past the key become 0x36 itself.
template <typename Hash, typename HmacContext>
CryptoStatus startWithPad(HmacContext* context, std::uint8_t padByte)
{
    std::uint8_t pad[HMAC_BLOCK_SIZE] = {};
    // The copy stays inside pad because hmacInit stores a length of at most 64.
    std::memcpy(pad, context->hmacKey, context->hmacKeyLen);
    for (std::uint8_t& byte : pad)
    {
        byte ^= padByte;
    }
    if (Hash::init(&context->hashContext) != CRYPTO_OK)
    {
        return CRYPTO_FAILED;
    }
    return Hash::update(&context->hashContext, pad, sizeof(pad));
}

// Stores the key in its block-sized form and starts the inner hash. The key has to stay in the
// context because hmacFinal needs it again for the outer pad.
template <typename Hash, typename HmacContext>
CryptoStatus hmacInit(HmacContext* context, const std::uint8_t* key, std::size_t keyLength)
{
    if (context == nullptr || key == nullptr || keyLength == 0)
    {
        return CRYPTO_FAILED;
    }
    // A 64-byte key is kept as it is; a 65-byte key is replaced by its digest and counts as 20
    // bytes from here on.
    if (keyLength > HMAC_BLOCK_SIZE)
    {
        if (Hash::calc(key, keyLength, context->hmacKey) != CRYPTO_OK)
        {
            return CRYPTO_FAILED;
        }
        context->hmacKeyLen = HMAC_DIGEST_SIZE;
    }
    else
    {
        std::memcpy(context->hmacKey, key, keyLength);
        context->hmacKeyLen = static_cast<std::uint32_t>(keyLength);
    }
    return startWithPad<Hash>(context, INNER_PAD);
}

template <typename Hash, typename HmacContext>
CryptoStatus hmacUpdate(HmacContext* context, const std::uint8_t* data, std::size_t length)
{
    if (context == nullptr)
    {
        return CRYPTO_FAILED;
    }
    return Hash::update(&context->hashContext, data, length);
}

template <typename Hash, typename HmacContext> CryptoStatus hmacFinal(HmacContext* context, std::uint8_t* mac)
{
    if (context == nullptr || mac == nullptr)
    {
        return CRYPTO_FAILED;
    }
    // The inner digest needs its own buffer, since the next step restarts hashContext for the
    // outer hash.
    std::uint8_t inner[HMAC_DIGEST_SIZE];
    // The order is fixed: close the inner hash, restart with the outer pad, then append the inner
    // digest. The short-circuit stops at the first failure, before mac is written.
    if (Hash::final(&context->hashContext, inner) != CRYPTO_OK ||
        startWithPad<Hash>(context, OUTER_PAD) != CRYPTO_OK ||
        Hash::update(&context->hashContext, inner, sizeof(inner)) != CRYPTO_OK)
    {
        return CRYPTO_FAILED;
    }
    return Hash::final(&context->hashContext, mac);
}

template <typename Hash, typename HmacContext>
CryptoStatus hmacCalc(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* data,
                      std::size_t length, std::uint8_t* mac)
{
    // Null data is refused here even when length is 0, so an empty message still needs a non-null
    // pointer.
    if (key == nullptr || keyLength == 0 || data == nullptr || mac == nullptr)
    {
        return CRYPTO_FAILED;
    }
    HmacContext context;
    if (hmacInit<Hash>(&context, key, keyLength) != CRYPTO_OK ||
        hmacUpdate<Hash>(&context, data, length) != CRYPTO_OK)
    {
        return CRYPTO_FAILED;
    }
    return hmacFinal<Hash>(&context, mac);
}

} // namespace

CryptoStatus HmacSha1_Init(HmacSha1Context* context, const std::uint8_t* key, std::size_t keyLength)
{
    return hmacInit<Sha1Functions>(context, key, keyLength);
}

CryptoStatus HmacSha1_Update(HmacSha1Context* context, const std::uint8_t* data, std::size_t length)
{
    return hmacUpdate<Sha1Functions>(context, data, length);
}

CryptoStatus HmacSha1_Final(HmacSha1Context* context, std::uint8_t* mac)
{
    return hmacFinal<Sha1Functions>(context, mac);
}

CryptoStatus HmacSha1_Calc(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* data,
                           std::size_t length, std::uint8_t* mac)
{
    return hmacCalc<Sha1Functions, HmacSha1Context>(key, keyLength, data, length, mac);
}

CryptoStatus HmacRmd160_Init(HmacRmd160Context* context, const std::uint8_t* key, std::size_t keyLength)
{
    return hmacInit<Rmd160Functions>(context, key, keyLength);
}

CryptoStatus HmacRmd160_Update(HmacRmd160Context* context, const std::uint8_t* data, std::size_t length)
{
    return hmacUpdate<Rmd160Functions>(context, data, length);
}

CryptoStatus HmacRmd160_Final(HmacRmd160Context* context, std::uint8_t* mac)
{
    return hmacFinal<Rmd160Functions>(context, mac);
}

CryptoStatus HmacRmd160_Calc(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* data,
                             std::size_t length, std::uint8_t* mac)
{
    return hmacCalc<Rmd160Functions, HmacRmd160Context>(key, keyLength, data, length, mac);
}

} // namespace orv::velmora::cryptolib::core
