#ifndef KARVEX_TRUSTED_TRUSTEDKEY_H
#define KARVEX_TRUSTED_TRUSTEDKEY_H

#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/// An RSA public key as the trusted-services process hands out root keys.
struct TrustedKey
{
    /// Public exponent, 32 bytes, big-endian.
    std::vector<uint8_t> exponent;
    /// Modulus, 128 bytes, big-endian.
    std::vector<uint8_t> modulus;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
