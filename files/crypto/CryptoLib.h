#ifndef KARVEX_FILES_CRYPTO_CRYPTOLIB_H
#define KARVEX_FILES_CRYPTO_CRYPTOLIB_H

// The system's one door to cryptography: byte-vector operations over the crypto core that
// report every failure as std::runtime_error with a fixed text.

#include "files/crypto/Rmd160.h"
#include "files/crypto/Sha1.h"
#include "platform/common/types/SmartPtr.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::velmora::cryptolib
{

using ByteVector = std::vector<std::uint8_t>;
using ByteVectorPtr = orv::common::types::SmartPtr<ByteVector>;

// Owning handles of an incremental hash, handed in and out of the update calls.
using Sha1Handle = std::unique_ptr<core::Sha1Context>;
using Rmd160Handle = std::unique_ptr<core::Rmd160Context>;

// Hash algorithm codes.
constexpr std::uint32_t HASH_SHA1 = 0;
constexpr std::uint32_t HASH_RIPEMD160 = 1;

// Message encoding codes.
constexpr std::uint32_t ENCODING_NONE = 0;
constexpr std::uint32_t ENCODING_PKCS1_V15 = 1;

constexpr std::size_t DIGEST_SIZE = 20;
// The RSA block: operands at most this long, encoded messages always this long.
constexpr std::size_t RSA_BLOCK_SIZE = 128;
constexpr std::size_t AES_KEY_LENGTH = 16;
constexpr std::size_t HASH_FILE_PIECE_SIZE = 0x40000;

// `size` random bytes of the framework's random source; the first byte is never 0.
ByteVectorPtr createRandomBytes(std::size_t size);

// base^exponent mod modulus as 128 big-endian bytes; operands are big-endian, at most 128 bytes.
ByteVectorPtr rsaPublicOperation(const ByteVector& base, const ByteVector& exponent,
                                 const ByteVector& modulus);
ByteVectorPtr rsaPublicOperation(const std::uint8_t* base, std::size_t baseLength,
                                 const std::uint8_t* exponent, std::size_t exponentLength,
                                 const std::uint8_t* modulus, std::size_t modulusLength);

// An empty handle starts a new hash. A failure throws and frees the context.
Sha1Handle updateSha1(Sha1Handle handle, const std::uint8_t* data, std::size_t length);
Rmd160Handle updateRipemd160(Rmd160Handle handle, const std::uint8_t* data, std::size_t length);
ByteVectorPtr finalizeSha1(Sha1Handle handle);
ByteVectorPtr finalizeRipemd160(Rmd160Handle handle);

// AES-128-CBC. Encrypting pads with 0x80 and zeros where the data needs it; decrypting drops
// such padding from the last block when it is there.
ByteVectorPtr aesCrypt(const ByteVector& data, const ByteVector& key, const ByteVector& iv, bool encrypt);
ByteVectorPtr aesCrypt(const std::uint8_t* data, std::size_t dataLength, const std::uint8_t* key,
                       std::size_t keyLength, const std::uint8_t* iv, std::size_t ivLength, bool encrypt);

ByteVectorPtr hashFile(std::uint32_t algorithm, const std::string& path);

// An empty holder for an algorithm without a MAC.
ByteVectorPtr computeHmac(std::uint32_t algorithm, const ByteVector& data, const ByteVector& key);
ByteVectorPtr computeHmac(std::uint32_t algorithm, const std::uint8_t* data, std::size_t dataLength,
                          const std::uint8_t* key, std::size_t keyLength);
bool verifyHmac(std::uint32_t algorithm, const ByteVector& data, const ByteVector& key,
                const ByteVector& mac);
bool verifyHmac(std::uint32_t algorithm, const std::uint8_t* data, std::size_t dataLength,
                const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* mac,
                std::size_t macLength);

ByteVectorPtr hashData(std::uint32_t algorithm, const ByteVector& data);
ByteVectorPtr hashData(std::uint32_t algorithm, const std::uint8_t* data, std::size_t length);

ByteVectorPtr encodeMessage(const ByteVector& message, std::uint32_t method, std::size_t targetLength);
ByteVectorPtr encodeMessage(const std::uint8_t* message, std::size_t length, std::uint32_t method,
                            std::size_t targetLength);

// True when signature^exponent mod modulus is the encoded (optionally DigestInfo-prefixed)
// digest of the data. Exponent first, modulus second.
bool verifySignature(std::uint32_t algorithm, std::uint32_t method, bool withDigestInfo,
                     const ByteVector& data, const ByteVector& signature, const ByteVector& exponent,
                     const ByteVector& modulus, bool dataIsDigest);
bool verifySignature(std::uint32_t algorithm, std::uint32_t method, bool withDigestInfo,
                     const std::uint8_t* data, std::size_t dataLength, const std::uint8_t* signature,
                     std::size_t signatureLength, const std::uint8_t* exponent, std::size_t exponentLength,
                     const std::uint8_t* modulus, std::size_t modulusLength, bool dataIsDigest);
// Without a DigestInfo prefix.
bool verifySignature(std::uint32_t algorithm, std::uint32_t method, const ByteVector& data,
                     const ByteVector& signature, const ByteVector& exponent, const ByteVector& modulus,
                     bool dataIsDigest);
bool verifySignature(std::uint32_t algorithm, std::uint32_t method, const std::uint8_t* data,
                     std::size_t dataLength, const std::uint8_t* signature, std::size_t signatureLength,
                     const std::uint8_t* exponent, std::size_t exponentLength, const std::uint8_t* modulus,
                     std::size_t modulusLength, bool dataIsDigest);

// The bytes as one hexadecimal number: "0x" and two lower-case digits per byte;
// skipLeadingZeros drops leading zero bytes but keeps the last byte. (A byte list for log
// lines is utils::toHexString.)
std::string toHexString(const ByteVector& bytes, bool skipLeadingZeros);
std::string toHexString(const std::uint8_t* bytes, std::size_t length, bool skipLeadingZeros);

} // namespace orv::velmora::cryptolib

#endif
