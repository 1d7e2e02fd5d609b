#pragma once

#include <cstdint>

namespace orv
{
namespace velmora
{
namespace cryptolib
{
namespace core
{

// Every core operation reports through this code and through nothing else.
using CryptoStatus = std::uint8_t;

constexpr CryptoStatus CRYPTO_OK = 0;
constexpr CryptoStatus CRYPTO_FAILED = 1;

} // namespace core
} // namespace cryptolib
} // namespace velmora
} // namespace orv
