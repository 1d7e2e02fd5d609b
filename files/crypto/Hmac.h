/*
 * Declares streaming and one-shot HMAC for SHA-1 and RIPEMD-160. A context carries the running
 * hash together with the key, because the key is used once when the computation starts and again
 * when it ends. The two context types have the same layout apart from the hash state, which lets
 * one set of templates serve both.
 */
#ifndef KARVEX_FILES_CRYPTO_HMAC_H
#define KARVEX_FILES_CRYPTO_HMAC_H

#include "files/crypto/Rmd160.h"
#include "files/crypto/Sha1.h"

namespace orv::velmora::cryptolib::core
{

// Block size of both hashes, and so the longest key that is stored without hashing.
constexpr std::size_t HMAC_BLOCK_SIZE = 64;

// HMAC with a 64-byte block. hmacKeyLen is the caller's key length up to 64 bytes; a longer
// key is replaced by its 20-byte digest.
struct HmacSha1Context
{
    Sha1Context hashContext;
    std::uint8_t hmacKey[HMAC_BLOCK_SIZE];
    std::uint32_t hmacKeyLen;
};

struct HmacRmd160Context
{
    Rmd160Context hashContext;
    std::uint8_t hmacKey[HMAC_BLOCK_SIZE];
    std::uint32_t hmacKeyLen;
};

CryptoStatus HmacSha1_Init(HmacSha1Context* context, const std::uint8_t* key, std::size_t keyLength);
CryptoStatus HmacSha1_Update(HmacSha1Context* context, const std::uint8_t* data, std::size_t length);
// Writes 20 bytes to mac and leaves the hash context finished; call Init again before the next
// message.
CryptoStatus HmacSha1_Final(HmacSha1Context* context, std::uint8_t* mac);
CryptoStatus HmacSha1_Calc(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* data,
                           std::size_t length, std::uint8_t* mac);

CryptoStatus HmacRmd160_Init(HmacRmd160Context* context, const std::uint8_t* key, std::size_t keyLength);
CryptoStatus HmacRmd160_Update(HmacRmd160Context* context, const std::uint8_t* data, std::size_t length);
CryptoStatus HmacRmd160_Final(HmacRmd160Context* context, std::uint8_t* mac);
CryptoStatus HmacRmd160_Calc(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* data,
                             std::size_t length, std::uint8_t* mac);

} // namespace orv::velmora::cryptolib::core

#endif
