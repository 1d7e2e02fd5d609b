#ifndef KARVEX_FILES_CRYPTO_ELFSIGNATURE_H
#define KARVEX_FILES_CRYPTO_ELFSIGNATURE_H

// The RSA signature that an ELF file carries in one of its own sections: the digest runs over
// the whole file with that section's bytes replaced by a fill byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::cryptolib
{

/// True when the signature held in the named section verifies over the rest of the file.
/// Only RIPEMD-160 is supported. Every failure throws std::runtime_error; a wrong signature
/// is false.
bool checkElfSignature(std::uint32_t algorithm, std::uint32_t method, bool withDigestInfo,
                       const std::string& path, const std::uint8_t* exponent, std::size_t exponentLength,
                       const std::uint8_t* modulus, std::size_t modulusLength, const std::string& sectionName,
                       std::uint8_t fillByte);
bool checkElfSignature(std::uint32_t algorithm, std::uint32_t method, bool withDigestInfo,
                       const std::string& path, const std::vector<std::uint8_t>& exponent,
                       const std::vector<std::uint8_t>& modulus, const std::string& sectionName,
                       std::uint8_t fillByte);
/// Without a DigestInfo prefix.
bool checkElfSignature(std::uint32_t algorithm, std::uint32_t method, const std::string& path,
                       const std::vector<std::uint8_t>& exponent, const std::vector<std::uint8_t>& modulus,
                       const std::string& sectionName, std::uint8_t fillByte);
bool checkElfSignature(std::uint32_t algorithm, std::uint32_t method, const std::string& path,
                       const std::uint8_t* exponent, std::size_t exponentLength, const std::uint8_t* modulus,
                       std::size_t modulusLength, const std::string& sectionName, std::uint8_t fillByte);

} // namespace orv::velmora::cryptolib

#endif
