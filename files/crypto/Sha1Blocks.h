#ifndef KARVEX_FILES_CRYPTO_SHA1BLOCKS_H
#define KARVEX_FILES_CRYPTO_SHA1BLOCKS_H

// Block functions behind Sha1_Update: a portable one and, on x86, one on the SHA
// instructions, chosen once at run time. Exposed so that the tests can run each of them.

#include "files/crypto/Sha1.h"

namespace orv::velmora::cryptolib::core
{

// Compresses `count` whole 64-byte blocks into `state`.
using Sha1BlockFunction = void (*)(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count);

void sha1BlocksPortable(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count);

// True when this processor has the SHA extensions (and the SSE levels they rely on).
bool sha1ShaExtensionsAvailable();

// Only to be called when sha1ShaExtensionsAvailable().
void sha1BlocksShaExtensions(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count);

// The fastest block function this processor runs.
Sha1BlockFunction sha1SelectedBlocks();

CryptoStatus sha1UpdateWith(Sha1Context* context, const std::uint8_t* data, std::size_t length,
                            Sha1BlockFunction blocks);
CryptoStatus sha1FinalWith(Sha1Context* context, std::uint8_t* digest, Sha1BlockFunction blocks);

} // namespace orv::velmora::cryptolib::core

#endif
