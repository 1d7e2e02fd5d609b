/*
 * Declares the RIPEMD-160 context with its streaming calls and a one-shot form.
 */
#ifndef KARVEX_FILES_CRYPTO_RMD160_H
#define KARVEX_FILES_CRYPTO_RMD160_H

#include "files/crypto/CryptoStatus.h"

#include <cstddef>
#include <cstdint>

namespace orv::velmora::cryptolib::core
{

constexpr std::size_t RMD160_DIGEST_SIZE = 20;
constexpr std::size_t RMD160_BLOCK_SIZE = 64;

// One RIPEMD-160 computation in progress; the fill level of pendingBlock is totalLenLow mod 64.
struct Rmd160Context
{
    // Together with totalLenLow, the 64-bit count of message bytes, not bits, taken in so far.
    std::uint32_t totalLenHigh;
    std::uint32_t totalLenLow;
    std::uint32_t chainingValues[5];
    std::uint8_t pendingBlock[RMD160_BLOCK_SIZE];
};

// Must precede the first Update; digest buffers passed to Final or Calc need RMD160_DIGEST_SIZE
// bytes.
CryptoStatus Rmd160_Init(Rmd160Context* context);
CryptoStatus Rmd160_Update(Rmd160Context* context, const std::uint8_t* data, std::size_t length);
CryptoStatus Rmd160_Final(Rmd160Context* context, std::uint8_t* digest);
CryptoStatus Rmd160_Calc(const std::uint8_t* data, std::size_t length, std::uint8_t* digest);

} // namespace orv::velmora::cryptolib::core

#endif
