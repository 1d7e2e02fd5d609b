#ifndef KARVEX_FILES_CRYPTO_CRYPTOSTATUS_H
#define KARVEX_FILES_CRYPTO_CRYPTOSTATUS_H

#include <cstdint>

namespace orv::velmora::cryptolib::core
{

// Every core operation reports through this code and through nothing else.
using CryptoStatus = std::uint8_t;

constexpr CryptoStatus CRYPTO_OK = 0;
constexpr CryptoStatus CRYPTO_FAILED = 1;

} // namespace orv::velmora::cryptolib::core

#endif
