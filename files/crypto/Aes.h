#ifndef KARVEX_FILES_CRYPTO_AES_H
#define KARVEX_FILES_CRYPTO_AES_H

#include "files/crypto/CryptoStatus.h"

#include <cstddef>
#include <cstdint>

namespace orv::velmora::cryptolib::core
{

constexpr std::size_t AES_BLOCK_SIZE = 16;
constexpr std::size_t AES_KEY_SIZE = 16; // AES-128 only
constexpr std::size_t AES_ROUND_KEY_WORDS = 44;

struct AesCbcContext
{
    std::uint32_t roundKeys[AES_ROUND_KEY_WORDS];
    std::uint8_t chainBlock[AES_BLOCK_SIZE]; // the IV, then the last ciphertext block
    std::uint8_t encryptFlag;                // non-zero: encrypt
};

struct AesCtrContext
{
    std::uint32_t roundKeys[AES_ROUND_KEY_WORDS];
    std::uint8_t counterLen; // trailing bytes of counterBlock that count (0..16; 0: never changes)
    std::uint8_t counterBlock[AES_BLOCK_SIZE];
};

CryptoStatus Aes_ExpandKey(AesCbcContext* context, const std::uint8_t* key);
CryptoStatus Aes_ExpandKey(AesCtrContext* context, const std::uint8_t* key);
CryptoStatus Aes_EncryptBlock(const std::uint32_t* roundKeys, const std::uint8_t* input,
                              std::uint8_t* output);
CryptoStatus Aes_DecryptBlock(const std::uint32_t* roundKeys, const std::uint8_t* input,
                              std::uint8_t* output);

CryptoStatus Aes_InitKeyIv(AesCbcContext* context, const std::uint8_t* key, const std::uint8_t* iv);
CryptoStatus Aes_InitKey(AesCbcContext* context, const std::uint8_t* key);

CryptoStatus AesCbc_Init(AesCbcContext* context, const std::uint8_t* key, const std::uint8_t* iv,
                         std::uint8_t encryptFlag);
// Whole blocks only: the length must be a non-zero multiple of 16.
CryptoStatus AesCbc_Encrypt(AesCbcContext* context, const std::uint8_t* input, std::uint8_t* output,
                            std::size_t length);
CryptoStatus AesCbc_Decrypt(AesCbcContext* context, std::uint8_t* output, const std::uint8_t* input,
                            std::size_t length);
CryptoStatus AesCbc_EncryptOnce(const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* input,
                                std::uint8_t* output, std::size_t length);
CryptoStatus AesCbc_DecryptOnce(const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* input,
                                std::uint8_t* output, std::size_t length);
// Whole blocks in the context's direction.
CryptoStatus AesCbc_Update(AesCbcContext* context, const std::uint8_t* input, std::uint8_t* output,
                           std::size_t length);
// The last piece with the padding 0x80 00 .. 00. Encrypting, the output needs room for the
// length rounded down to 16 plus 16. Decrypting, the padding is removed from outputLength.
CryptoStatus AesCbc_Final(AesCbcContext* context, const std::uint8_t* input, std::size_t length,
                          std::uint8_t* output, std::size_t* outputLength);

// Input and output must be separate buffers; overlapping ones stop the process.
CryptoStatus AesCtr_Apply(AesCtrContext* context, const std::uint8_t* input, std::uint8_t* output,
                          std::size_t length);

} // namespace orv::velmora::cryptolib::core

#endif
