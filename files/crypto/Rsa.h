#ifndef KARVEX_FILES_CRYPTO_RSA_H
#define KARVEX_FILES_CRYPTO_RSA_H

#include "files/crypto/CryptoStatus.h"

#include <cstddef>
#include <cstdint>

namespace orv::velmora::cryptolib::core
{

// Operands of the RSA public operation: 1024-bit numbers as 128 big-endian bytes.
constexpr std::size_t RSA_SIZE_BYTES = 128;
constexpr std::size_t RSA_SIZE_WORDS = 64; // in 16-bit words

// result = base^exponent mod modulus. Refused: a zero exponent, a modulus below 2^1008, a base
// not below the modulus. The result may share a buffer with any operand.
CryptoStatus Rsa_ModExp(const std::uint8_t* base, const std::uint8_t* modulus, const std::uint8_t* exponent,
                        std::uint8_t* result);
CryptoStatus Rsa_ModExpWord(const std::uint8_t* base, const std::uint8_t* modulus, std::uint32_t exponent,
                            std::uint8_t* result);

} // namespace orv::velmora::cryptolib::core

#endif
