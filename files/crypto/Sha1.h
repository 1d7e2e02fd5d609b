#ifndef KARVEX_FILES_CRYPTO_SHA1_H
#define KARVEX_FILES_CRYPTO_SHA1_H

#include "files/crypto/CryptoStatus.h"

#include <cstddef>
#include <cstdint>

namespace orv::velmora::cryptolib::core
{

constexpr std::size_t SHA1_DIGEST_SIZE = 20;
constexpr std::size_t SHA1_BLOCK_SIZE = 64;

// One SHA-1 computation in progress. The byte count is 32 bits wide, so a message is at most
// 2^32 - 1 bytes long; an update that would pass that limit is refused.
struct Sha1Context
{
    std::uint32_t chainingValues[5];
    std::uint8_t pendingBlock[SHA1_BLOCK_SIZE];
    std::uint32_t blockLen; // 0..64; a full block waits until more input or the final step
    std::uint32_t totalLen;
};

CryptoStatus Sha1_Init(Sha1Context* context);
CryptoStatus Sha1_Update(Sha1Context* context, const std::uint8_t* data, std::size_t length);
CryptoStatus Sha1_Final(Sha1Context* context, std::uint8_t* digest);
CryptoStatus Sha1_Calc(const std::uint8_t* data, std::size_t length, std::uint8_t* digest);

} // namespace orv::velmora::cryptolib::core

#endif
