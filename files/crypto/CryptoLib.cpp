/*
 * Wraps the status codes of the crypto core in functions that return fresh byte vectors and throw
 * when the core reports a failure. The vector overloads forward to pointer overloads, which do the
 * work. The longest path is the signature check: the data is hashed, optionally prefixed, encoded
 * to a full RSA block and compared with the block that the public operation recovers from the
 * signature. An incremental hash lives in the handle that the caller passes in and gets back, with
 * updates first and one finalize at the end. The functions keep no state of their own between
 * calls.
 */
#include "files/crypto/CryptoLib.h"

#include "files/crypto/Aes.h"
#include "files/crypto/Hmac.h"
#include "files/crypto/Rsa.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/os/Random.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace orv::velmora::cryptolib
{

namespace
{

// Both prefixes have this length, so verifySignature can insert either with one count. With a
// 20-byte digest the message becomes 15 + 20 = 35 bytes.
constexpr std::size_t DIGEST_INFO_LENGTH = 15;
const std::uint8_t SHA1_DIGEST_INFO[DIGEST_INFO_LENGTH] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                           0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const std::uint8_t RIPEMD160_DIGEST_INFO[DIGEST_INFO_LENGTH] = {
    0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x24, 0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14};

// PKCS#1 v1.5 block type 1: 00 01, at least eight FF, 00, then the message.
constexpr std::size_t PKCS1_OVERHEAD = 11;

// An empty vector is a missing buffer for the core.
const std::uint8_t* storage(const ByteVector& bytes)
{
    // data() of an empty vector may or may not be null, so null is forced here to give the same
    // outcome each time.
    return bytes.empty() ? nullptr : bytes.data();
}

// Moves the bytes into a heap vector and gives it to the returned holder, so a result leaves
// without its contents being copied.
ByteVectorPtr share(ByteVector bytes)
{
    return ByteVectorPtr(new ByteVector(std::move(bytes)));
}

// No early exit, so the time taken does not tell how many leading bytes matched.
bool constantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t length)
{
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        // Once OR has set a bit, no later byte can clear it, so the value ends as 0 only if every
        // pair was equal.
        difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    // A length of 0 gives true, so callers compare the lengths before the bytes.
    return difference == 0;
}

// Reads up to `length` bytes; 0 at the end of the file. A read error throws: a digest of
// the bytes read so far would pass for the digest of the file.
std::size_t readPiece(int fd, std::uint8_t* buffer, std::size_t length)
{
    for (;;)
    {
        // A short read is a normal result and not the end of the file; hashFile keeps calling
        // until 0 comes back.
        const ssize_t got = ::read(fd, buffer, length);
        if (got >= 0)
        {
            return static_cast<std::size_t>(got);
        }
        // EINTR means a signal arrived before any byte was read, so the same read is repeated.
        if (errno != EINTR)
        {
            throw std::runtime_error("couldn't read file");
        }
    }
}

} // namespace

// Fills the buffer four bytes per random word and takes a rest of one to three bytes from one more
// word. For 10 bytes, two words cover positions 0 to 7 and a third gives positions 8 and 9.
ByteVectorPtr createRandomBytes(std::size_t size)
{
    ByteVector bytes(size, 0);
    std::size_t pos = 0;
    for (; pos + 4 <= size; pos += 4)
    {
        const std::uint32_t value = orv::common::system::os::random::next();
        std::memcpy(bytes.data() + pos, &value, 4);
    }
    if (pos < size)
    {
        const std::uint32_t value = orv::common::system::os::random::next();
        for (std::size_t i = 0; pos + i < size; ++i)
        {
            // The low byte goes first: i = 0 takes bits 0 to 7, i = 1 takes bits 8 to 15.
            bytes[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    // Draws only the first byte again until it is not 0, so the bytes read as a big-endian number
    // keep their full length. The size test must come first because an empty vector has no
    // bytes[0].
    while (size > 0 && bytes[0] == 0)
    {
        bytes[0] = static_cast<std::uint8_t>(orv::common::system::os::random::next());
    }
    return share(std::move(bytes));
}

// An empty operand turns into null through storage and so ends in the "RSA calculation failed"
// error.
ByteVectorPtr rsaPublicOperation(const ByteVector& base, const ByteVector& exponent,
                                 const ByteVector& modulus)
{
    return rsaPublicOperation(storage(base), base.size(), storage(exponent), exponent.size(),
                              storage(modulus), modulus.size());
}

// Widens the operands to full blocks, picks the core routine by the size of the exponent and
// returns the result with its leading zeros kept. verifySignature relies on this fixed width when
// it compares blocks.
ByteVectorPtr rsaPublicOperation(const std::uint8_t* base, std::size_t baseLength,
                                 const std::uint8_t* exponent, std::size_t exponentLength,
                                 const std::uint8_t* modulus, std::size_t modulusLength)
{
    // Has to run before the copies: for a longer operand, RSA_BLOCK_SIZE minus its length would
    // wrap around and the copy would write outside the block.
    if (baseLength > RSA_BLOCK_SIZE || exponentLength > RSA_BLOCK_SIZE || modulusLength > RSA_BLOCK_SIZE)
    {
        throw std::runtime_error("base, exponent or modulus too long");
    }
    if (base == nullptr || exponent == nullptr || modulus == nullptr)
    {
        throw std::runtime_error("RSA calculation failed");
    }
    // Shorter operands are right-aligned: leading zero bytes added.
    std::uint8_t b[RSA_BLOCK_SIZE] = {};
    std::uint8_t e[RSA_BLOCK_SIZE] = {};
    std::uint8_t m[RSA_BLOCK_SIZE] = {};
    std::memcpy(b + RSA_BLOCK_SIZE - baseLength, base, baseLength);
    // A three-byte exponent starts at 128 - 3 = 125 and fills e[125] to e[127].
    std::memcpy(e + RSA_BLOCK_SIZE - exponentLength, exponent, exponentLength);
    std::memcpy(m + RSA_BLOCK_SIZE - modulusLength, modulus, modulusLength);

    bool shortExponent = true;
    // Looks at the first 124 bytes. If all are 0, the exponent fits in the last four, which are
    // joined into one word: 01 00 01 becomes 65537.
    for (std::size_t i = 0; i < RSA_BLOCK_SIZE - 4; ++i)
    {
        shortExponent = shortExponent && e[i] == 0;
    }
    ByteVector result(RSA_BLOCK_SIZE);
    core::CryptoStatus status;
    if (shortExponent)
    {
        const std::uint32_t word =
            (std::uint32_t(e[RSA_BLOCK_SIZE - 4]) << 24) | (std::uint32_t(e[RSA_BLOCK_SIZE - 3]) << 16) |
            (std::uint32_t(e[RSA_BLOCK_SIZE - 2]) << 8) | std::uint32_t(e[RSA_BLOCK_SIZE - 1]);
        status = core::Rsa_ModExpWord(b, m, word, result.data());
    }
    else
    {
        // The core takes the modulus before the exponent, the reverse of this function's own
        // parameters. Both are byte pointers here, so swapping them would still compile.
        status = core::Rsa_ModExp(b, m, e, result.data());
    }
    if (status != core::CRYPTO_OK)
    {
        throw std::runtime_error("RSA calculation failed");
    }
    return share(std::move(result));
}

// The handle is moved in and out again, so the caller has to store the returned one to continue
// the same hash; the one it passed is empty afterwards.
Sha1Handle updateSha1(Sha1Handle handle, const std::uint8_t* data, std::size_t length)
{
    if (!handle)
    {
        handle.reset(new core::Sha1Context());
        if (core::Sha1_Init(handle.get()) != core::CRYPTO_OK)
        {
            throw std::runtime_error("failed to init hash context");
        }
    }
    if (core::Sha1_Update(handle.get(), data, length) != core::CRYPTO_OK)
    {
        throw std::runtime_error("failed to update hash context");
    }
    return handle;
}

// Uses the same handover as updateSha1. The separate handle types keep a SHA-1 context from
// reaching the RIPEMD-160 routines.
Rmd160Handle updateRipemd160(Rmd160Handle handle, const std::uint8_t* data, std::size_t length)
{
    if (!handle)
    {
        handle.reset(new core::Rmd160Context());
        if (core::Rmd160_Init(handle.get()) != core::CRYPTO_OK)
        {
            throw std::runtime_error("failed to init hash context");
        }
    }
    if (core::Rmd160_Update(handle.get(), data, length) != core::CRYPTO_OK)
    {
        throw std::runtime_error("failed to update hash context");
    }
    return handle;
}

// Consumes the handle, so the context is gone after the call and cannot be updated further. An
// empty handle throws here, unlike in updateSha1, because there is no hash to finish.
ByteVectorPtr finalizeSha1(Sha1Handle handle)
{
    if (!handle)
    {
        throw std::runtime_error("failed to finalize hash calculation, no hash context given");
    }
    ByteVector digest(DIGEST_SIZE);
    if (core::Sha1_Final(handle.get(), digest.data()) != core::CRYPTO_OK)
    {
        throw std::runtime_error("failed to finalize hash calculation");
    }
    return share(std::move(digest));
}

// Ends the hash the way finalizeSha1 does; the context is freed with the parameter, also when the
// call throws.
ByteVectorPtr finalizeRipemd160(Rmd160Handle handle)
{
    if (!handle)
    {
        throw std::runtime_error("failed to finalize hash calculation, no hash context given");
    }
    ByteVector digest(DIGEST_SIZE);
    if (core::Rmd160_Final(handle.get(), digest.data()) != core::CRYPTO_OK)
    {
        throw std::runtime_error("failed to finalize hash calculation");
    }
    return share(std::move(digest));
}

ByteVectorPtr aesCrypt(const ByteVector& data, const ByteVector& key, const ByteVector& iv, bool encrypt)
{
    return aesCrypt(storage(data), data.size(), storage(key), key.size(), storage(iv), iv.size(), encrypt);
}

// Checks the sizes, sets up one CBC context and then takes one of two paths. Encryption is a
// single core call, padded or not. Decryption handles the leading blocks first and the last block
// apart, because padding can only sit there.
ByteVectorPtr aesCrypt(const std::uint8_t* data, std::size_t dataLength, const std::uint8_t* key,
                       std::size_t keyLength, const std::uint8_t* iv, std::size_t ivLength, bool encrypt)
{
    // The core receives the key and the IV without their lengths, so both sizes have to be settled
    // here.
    if (keyLength != AES_KEY_LENGTH || ivLength != core::AES_BLOCK_SIZE)
    {
        throw std::runtime_error("wrong length of key or initialization vector");
    }
    core::AesCbcContext context;
    if (core::AesCbc_Init(&context, key, iv, encrypt ? 1 : 0) != core::CRYPTO_OK)
    {
        throw std::runtime_error("initialization of AES engine failed");
    }
    // Comes before the null check, so null data with length 0 is accepted. Empty input gives empty
    // output in both directions, without a block of padding.
    if (dataLength == 0)
    {
        return share(ByteVector());
    }
    if (data == nullptr)
    {
        throw std::runtime_error("update of AES engine failed");
    }

    const std::size_t block = core::AES_BLOCK_SIZE;
    if (encrypt)
    {
        // Whole-block data is padded only when its last non-zero byte is 0x80, where the
        // decryption would otherwise take it for padding.
        bool pad = dataLength % block != 0;
        if (!pad)
        {
            std::size_t i = dataLength;
            // Steps back over trailing zeros, but not beyond the last block. A block ending in 41
            // 80 00 00 stops at 80 and needs padding; one ending in 41 00 stops at 41 and does
            // not. A block of zeros alone runs to the block's start and needs none.
            while (i > dataLength - block && data[i - 1] == 0)
            {
                --i;
            }
            pad = i > dataLength - block && data[i - 1] == 0x80;
        }
        // Unpadded output is as long as the data. With padding, 20 bytes give 16 + 16 = 32, and 32
        // bytes whose last one is 0x80 give 32 + 16 = 48.
        ByteVector out(dataLength / block * block + (pad ? block : 0));
        // AesCbc_Update reports no length, so the data length stands in for it and equals
        // out.size() without padding. AesCbc_Final gets the variable's address to report its own.
        std::size_t outLength = dataLength;
        const core::CryptoStatus status =
            pad ? core::AesCbc_Final(&context, data, dataLength, out.data(), &outLength)
                : core::AesCbc_Update(&context, data, out.data(), dataLength);
        if (status != core::CRYPTO_OK || outLength != out.size())
        {
            throw std::runtime_error("update of AES engine failed");
        }
        return share(std::move(out));
    }

    // Also guarantees that at least one whole block is present, so the subtraction of a block
    // below cannot wrap.
    if (dataLength % block != 0)
    {
        throw std::runtime_error("update of AES engine failed");
    }
    ByteVector out(dataLength);
    const std::size_t leading = dataLength - block;
    // Has to run before the last block, since CBC needs the preceding ciphertext block, which the
    // context carries on. With a single block, leading is 0 and the IV is still in place.
    if (leading > 0 && core::AesCbc_Update(&context, data, out.data(), leading) != core::CRYPTO_OK)
    {
        throw std::runtime_error("update of AES engine failed");
    }
    // The last block is tried with padding removal on a copy; without valid padding it is
    // decrypted again from the saved state and kept whole.
    core::AesCbcContext trial = context;
    std::size_t lastLength = 0;
    if (core::AesCbc_Final(&trial, data + leading, block, out.data() + leading, &lastLength) ==
        core::CRYPTO_OK)
    {
        // Cuts off the padding: 32 bytes whose last block holds 3 bytes of data shrink to 16 + 3 =
        // 19.
        out.resize(leading + lastLength);
    }
    else if (core::AesCbc_Update(&context, data + leading, out.data() + leading, block) != core::CRYPTO_OK)
    {
        throw std::runtime_error("update of AES engine failed");
    }
    return share(std::move(out));
}

// Feeds the file piece by piece into the chosen hash, so memory use does not grow with the file.
// An empty file gives the digest of no bytes. Since the file is opened before the algorithm is
// checked, a bad path is reported first when both are wrong.
ByteVectorPtr hashFile(std::uint32_t algorithm, const std::string& path)
{
    orv::common::os::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
    {
        throw std::runtime_error("couldn't open file");
    }
    if (algorithm != HASH_SHA1 && algorithm != HASH_RIPEMD160)
    {
        throw std::runtime_error("unknown hash algorithm");
    }
    core::Sha1Context sha1;
    core::Rmd160Context rmd160;
    const bool isSha1 = algorithm == HASH_SHA1;
    // Only the chosen context is initialised. The update and final steps must select by the same
    // isSha1, or they would work on the other, uninitialised one.
    if ((isSha1 ? core::Sha1_Init(&sha1) : core::Rmd160_Init(&rmd160)) != core::CRYPTO_OK)
    {
        throw std::runtime_error("couldn't init hash context");
    }
    ByteVector buffer(HASH_FILE_PIECE_SIZE);
    for (;;)
    {
        const std::size_t got = readPiece(file.get(), buffer.data(), buffer.size());
        if (got == 0)
        {
            break;
        }
        // Hashes got bytes and not the buffer's size, because after a short read the rest of the
        // buffer does not belong to this piece.
        if ((isSha1 ? core::Sha1_Update(&sha1, buffer.data(), got)
                    : core::Rmd160_Update(&rmd160, buffer.data(), got)) != core::CRYPTO_OK)
        {
            throw std::runtime_error("couldn't update hash context");
        }
    }
    ByteVector digest(DIGEST_SIZE);
    if ((isSha1 ? core::Sha1_Final(&sha1, digest.data()) : core::Rmd160_Final(&rmd160, digest.data())) !=
        core::CRYPTO_OK)
    {
        throw std::runtime_error("couldn't finish hash context");
    }
    return share(std::move(digest));
}

ByteVectorPtr computeHmac(std::uint32_t algorithm, const ByteVector& data, const ByteVector& key)
{
    return computeHmac(algorithm, storage(data), data.size(), storage(key), key.size());
}

ByteVectorPtr computeHmac(std::uint32_t algorithm, const std::uint8_t* data, std::size_t dataLength,
                          const std::uint8_t* key, std::size_t keyLength)
{
    ByteVector mac(DIGEST_SIZE);
    if (algorithm == HASH_SHA1)
    {
        if (core::HmacSha1_Calc(key, keyLength, data, dataLength, mac.data()) != core::CRYPTO_OK)
        {
            throw std::runtime_error("HMAC (SHA-1) calculation failed");
        }
        return share(std::move(mac));
    }
    if (algorithm == HASH_RIPEMD160)
    {
        if (core::HmacRmd160_Calc(key, keyLength, data, dataLength, mac.data()) != core::CRYPTO_OK)
        {
            throw std::runtime_error("HMAC (RIPEMD-160) calculation failed");
        }
        return share(std::move(mac));
    }
    // An unknown algorithm is no exception here, unlike in hashData, so callers must test the
    // holder before using it, as verifyHmac does.
    return ByteVectorPtr();
}

bool verifyHmac(std::uint32_t algorithm, const ByteVector& data, const ByteVector& key, const ByteVector& mac)
{
    return verifyHmac(algorithm, storage(data), data.size(), storage(key), key.size(), storage(mac),
                      mac.size());
}

// Recomputes the MAC and compares it with the given one. An unknown algorithm, a missing MAC or a
// length other than 20 gives false, while a failure in the core still throws out of computeHmac.
bool verifyHmac(std::uint32_t algorithm, const std::uint8_t* data, std::size_t dataLength,
                const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* mac,
                std::size_t macLength)
{
    const ByteVectorPtr computed = computeHmac(algorithm, data, dataLength, key, keyLength);
    if (!computed || mac == nullptr || macLength != computed->size())
    {
        return false;
    }
    return constantTimeEqual(computed->data(), mac, macLength);
}

ByteVectorPtr hashData(std::uint32_t algorithm, const ByteVector& data)
{
    return hashData(algorithm, storage(data), data.size());
}

// Hashes the data in one call. An unknown algorithm throws instead of giving an empty holder, so
// verifySignature uses the result without testing it.
ByteVectorPtr hashData(std::uint32_t algorithm, const std::uint8_t* data, std::size_t length)
{
    ByteVector digest(DIGEST_SIZE);
    if (algorithm == HASH_SHA1)
    {
        if (core::Sha1_Calc(data, length, digest.data()) != core::CRYPTO_OK)
        {
            throw std::runtime_error("hash (SHA-1) calculation failed");
        }
        return share(std::move(digest));
    }
    if (algorithm == HASH_RIPEMD160)
    {
        if (core::Rmd160_Calc(data, length, digest.data()) != core::CRYPTO_OK)
        {
            throw std::runtime_error("hash (RIPEMD-160) calculation failed");
        }
        return share(std::move(digest));
    }
    throw std::runtime_error("unknown hash algorithm");
}

// Passes data() directly and not through storage: an empty message is allowed, and the pointer
// overload rejects null only for a length above 0.
ByteVectorPtr encodeMessage(const ByteVector& message, std::uint32_t method, std::size_t targetLength)
{
    return encodeMessage(message.data(), message.size(), method, targetLength);
}

// Places the message at the end of a block of targetLength bytes and fills the space before it as
// the method demands. A message that does not fit throws and is never cut.
ByteVectorPtr encodeMessage(const std::uint8_t* message, std::size_t length, std::uint32_t method,
                            std::size_t targetLength)
{
    if (message == nullptr && length > 0)
    {
        throw std::runtime_error("no message given");
    }
    if (method == ENCODING_PKCS1_V15)
    {
        // The first test keeps the subtraction from wrapping. For a target of 128 the longest
        // message is 117 bytes, which leaves exactly eight FF bytes.
        if (targetLength < PKCS1_OVERHEAD || length > targetLength - PKCS1_OVERHEAD)
        {
            throw std::runtime_error("message too long to be encoded correctly");
        }
        ByteVector encoded(targetLength, 0xFF);
        encoded[0] = 0x00;
        encoded[1] = 0x01;
        // The separator sits right before the message. With a target of 128 and 35 message bytes
        // it is at index 92, after 90 FF bytes at 2 to 91, and the message fills 93 to 127.
        encoded[targetLength - length - 1] = 0x00;
        std::copy(message, message + length, encoded.end() - static_cast<std::ptrdiff_t>(length));
        return share(std::move(encoded));
    }
    if (method == ENCODING_NONE)
    {
        // There is no overhead here, so the message may fill the whole target; a shorter one gets
        // leading zeros and keeps its value as a big-endian number.
        if (length > targetLength)
        {
            throw std::runtime_error("message too long to be encoded correctly");
        }
        ByteVector encoded(targetLength, 0x00);
        std::copy(message, message + length, encoded.end() - static_cast<std::ptrdiff_t>(length));
        return share(std::move(encoded));
    }
    throw std::runtime_error("unknown encoding method");
}

bool verifySignature(std::uint32_t algorithm, std::uint32_t method, bool withDigestInfo,
                     const ByteVector& data, const ByteVector& signature, const ByteVector& exponent,
                     const ByteVector& modulus, bool dataIsDigest)
{
    return verifySignature(algorithm, method, withDigestInfo, storage(data), data.size(), storage(signature),
                           signature.size(), storage(exponent), exponent.size(), storage(modulus),
                           modulus.size(), dataIsDigest);
}

// Builds the block a valid signature must yield, then recovers the actual one with the public
// operation. False means that the blocks differ; a missing or overlong operand, an unknown
// encoding method or a message that does not fit throws instead, so callers must handle both
// outcomes.
bool verifySignature(std::uint32_t algorithm, std::uint32_t method, bool withDigestInfo,
                     const std::uint8_t* data, std::size_t dataLength, const std::uint8_t* signature,
                     std::size_t signatureLength, const std::uint8_t* exponent, std::size_t exponentLength,
                     const std::uint8_t* modulus, std::size_t modulusLength, bool dataIsDigest)
{
    ByteVector message;
    if (dataIsDigest)
    {
        if (data == nullptr && dataLength > 0)
        {
            throw std::runtime_error("no message given");
        }
        // The caller has already hashed, as checkElfSignature does; hashing again would give a
        // digest of the digest.
        message.assign(data, data + dataLength);
    }
    else
    {
        const ByteVectorPtr digest = hashData(algorithm, data, dataLength);
        message.assign(digest->begin(), digest->end());
    }
    if (withDigestInfo)
    {
        // With dataIsDigest set, hashData is skipped and has not checked the algorithm, so an
        // unknown code can still arrive here.
        const std::uint8_t* prefix = algorithm == HASH_SHA1        ? SHA1_DIGEST_INFO
                                     : algorithm == HASH_RIPEMD160 ? RIPEMD160_DIGEST_INFO
                                                                   : nullptr;
        if (prefix == nullptr)
        {
            throw std::runtime_error("no identifier available for specified hash algorithm");
        }
        message.insert(message.begin(), prefix, prefix + DIGEST_INFO_LENGTH);
    }
    const ByteVectorPtr expected = encodeMessage(message, method, RSA_BLOCK_SIZE);
    const ByteVectorPtr recovered =
        rsaPublicOperation(signature, signatureLength, exponent, exponentLength, modulus, modulusLength);
    // The whole recovered block is compared with the block we built; its padding is never
    // parsed, so no lax parse can let a forged block through.
    return recovered->size() == expected->size() &&
           constantTimeEqual(recovered->data(), expected->data(), expected->size());
}

bool verifySignature(std::uint32_t algorithm, std::uint32_t method, const ByteVector& data,
                     const ByteVector& signature, const ByteVector& exponent, const ByteVector& modulus,
                     bool dataIsDigest)
{
    return verifySignature(algorithm, method, false, data, signature, exponent, modulus, dataIsDigest);
}

bool verifySignature(std::uint32_t algorithm, std::uint32_t method, const std::uint8_t* data,
                     std::size_t dataLength, const std::uint8_t* signature, std::size_t signatureLength,
                     const std::uint8_t* exponent, std::size_t exponentLength, const std::uint8_t* modulus,
                     std::size_t modulusLength, bool dataIsDigest)
{
    return verifySignature(algorithm, method, false, data, dataLength, signature, signatureLength, exponent,
                           exponentLength, modulus, modulusLength, dataIsDigest);
}

std::string toHexString(const ByteVector& bytes, bool skipLeadingZeros)
{
    return toHexString(bytes.data(), bytes.size(), skipLeadingZeros);
}

std::string toHexString(const std::uint8_t* bytes, std::size_t length, bool skipLeadingZeros)
{
    static const char* const DIGITS = "0123456789abcdef";
    // Null counts as no bytes, so the text is just "0x".
    if (bytes == nullptr)
    {
        length = 0;
    }
    std::size_t start = 0;
    if (skipLeadingZeros)
    {
        // Adding 1 to start avoids length - 1, which would wrap for length 0. The bytes 00 00 05
        // become "0x05", and 00 00 become "0x00".
        while (start + 1 < length && bytes[start] == 0)
        {
            ++start;
        }
    }
    std::string text = "0x";
    text.reserve(2 + 2 * (length - start));
    for (std::size_t i = start; i < length; ++i)
    {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 15];
    }
    return text;
}

} // namespace orv::velmora::cryptolib
