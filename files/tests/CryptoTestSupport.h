#ifndef KARVEX_FILES_TESTS_CRYPTOTESTSUPPORT_H
#define KARVEX_FILES_TESTS_CRYPTOTESTSUPPORT_H

// Shared by the crypto tests: hex texts, reproducible random input and OpenSSL as the
// independent oracle (linked into the tests only).

#include <cstdint>
#include <memory>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::velmora::cryptolib::testing
{

using Bytes = std::vector<std::uint8_t>;

inline Bytes fromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::string toHex(const std::uint8_t* data, std::size_t length)
{
    static const char* const DIGITS = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
    {
        text += DIGITS[data[i] >> 4];
        text += DIGITS[data[i] & 15];
    }
    return text;
}

inline std::string toHex(const Bytes& bytes)
{
    return toHex(bytes.data(), bytes.size());
}

inline Bytes toBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Reproducible pseudo-random bytes: a failure names its seed.
class TestRandom
{
public:
    explicit TestRandom(std::uint32_t seed) : m_Engine(seed) {}

    Bytes bytes(std::size_t count)
    {
        Bytes out(count);
        for (std::uint8_t& byte : out)
        {
            byte = static_cast<std::uint8_t>(m_Engine());
        }
        return out;
    }

    std::size_t below(std::size_t limit) { return limit == 0 ? 0 : m_Engine() % limit; }

private:
    std::mt19937 m_Engine;
};

// Calls check(data, pieces) for every message length from 0 to 200 and for random ones up to
// 5000, with the message cut into pieces that end on, just before and just after 64-byte
// block boundaries (empty pieces included) and into random pieces.
template <typename Check> void forLengthsAndSplits(std::uint32_t seed, Check check)
{
    TestRandom random(seed);
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 200; ++length)
    {
        lengths.push_back(length);
    }
    for (int i = 0; i < 60; ++i)
    {
        lengths.push_back(random.below(5000));
    }
    for (std::size_t length : lengths)
    {
        const Bytes data = random.bytes(length);
        const std::size_t cuts[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 129};
        for (std::size_t cut : cuts)
        {
            if (cut <= length)
            {
                check(data, std::vector<std::size_t>{cut, 0, length - cut});
            }
        }
        std::vector<std::size_t> pieces;
        for (std::size_t left = length; left > 0;)
        {
            const std::size_t piece = 1 + random.below(left < 150 ? left : 150);
            pieces.push_back(piece);
            left -= piece;
        }
        check(data, pieces);
    }
}

inline Bytes opensslDigest(const EVP_MD* md, const std::uint8_t* data, std::size_t length)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int outLength = 0;
    if (EVP_Digest(data, length, out.data(), &outLength, md, nullptr) != 1)
    {
        throw std::runtime_error("OpenSSL digest failed");
    }
    out.resize(outLength);
    return out;
}

inline Bytes opensslHmac(const EVP_MD* md, const Bytes& key, const Bytes& data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int outLength = 0;
    if (HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
             &outLength) == nullptr)
    {
        throw std::runtime_error("OpenSSL HMAC failed");
    }
    out.resize(outLength);
    return out;
}

// Raw AES-128 (CBC or CTR) without padding.
inline Bytes opensslCipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& input)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    Bytes out(input.size() + 16);
    int length = 0;
    int finalLength = 0;
    if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &length, input.data(), static_cast<int>(input.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &finalLength) != 1)
    {
        throw std::runtime_error("OpenSSL cipher failed");
    }
    out.resize(static_cast<std::size_t>(length + finalLength));
    return out;
}

using BigNumber = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

inline BigNumber toBigNumber(const Bytes& bytes)
{
    return BigNumber(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), &BN_free);
}

// As 128 big-endian bytes.
inline Bytes fromBigNumber(const BIGNUM* n)
{
    Bytes out(128);
    if (BN_bn2binpad(n, out.data(), static_cast<int>(out.size())) < 0)
    {
        throw std::runtime_error("number does not fit 128 bytes");
    }
    return out;
}

// base^exponent mod modulus as 128 bytes; operands of any length.
inline Bytes opensslModExp(const Bytes& base, const Bytes& exponent, const Bytes& modulus)
{
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    BigNumber result(BN_new(), &BN_free);
    BigNumber b = toBigNumber(base), e = toBigNumber(exponent), m = toBigNumber(modulus);
    if (BN_mod_exp(result.get(), b.get(), e.get(), m.get(), ctx.get()) != 1)
    {
        throw std::runtime_error("BN_mod_exp failed");
    }
    return fromBigNumber(result.get());
}

// A freshly generated RSA-1024 key; its numbers as 128 big-endian bytes.
class TestRsaKey
{
public:
    TestRsaKey() : m_Key(EVP_RSA_gen(1024), &EVP_PKEY_free)
    {
        if (!m_Key)
        {
            throw std::runtime_error("RSA key generation failed");
        }
        m_Modulus = parameter(OSSL_PKEY_PARAM_RSA_N);
        m_Exponent = parameter(OSSL_PKEY_PARAM_RSA_E);
        m_PrivateExponent = parameter(OSSL_PKEY_PARAM_RSA_D);
    }

    const Bytes& modulus() const { return m_Modulus; }
    const Bytes& exponent() const { return m_Exponent; }
    const Bytes& privateExponent() const { return m_PrivateExponent; }
    // The public exponent in a field of the given length, as key files carry it.
    Bytes exponentField(std::size_t length) const
    {
        return Bytes(m_Exponent.end() - static_cast<std::ptrdiff_t>(length), m_Exponent.end());
    }

    // A PKCS#1 v1.5 signature made by OpenSSL.
    Bytes sign(const EVP_MD* md, const Bytes& data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        std::size_t length = 0;
        if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, m_Key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        {
            throw std::runtime_error("OpenSSL signing failed");
        }
        Bytes signature(length);
        if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1)
        {
            throw std::runtime_error("OpenSSL signing failed");
        }
        signature.resize(length);
        return signature;
    }

    // The raw private operation on any block: signatures that a proper signer never makes.
    Bytes signBlock(const Bytes& block) const { return opensslModExp(block, m_PrivateExponent, m_Modulus); }

private:
    Bytes parameter(const char* name) const
    {
        BIGNUM* bn = nullptr;
        if (EVP_PKEY_get_bn_param(m_Key.get(), name, &bn) != 1)
        {
            throw std::runtime_error("RSA key parameter missing");
        }
        BigNumber owner(bn, &BN_free);
        return fromBigNumber(bn);
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_Key;
    Bytes m_Modulus;
    Bytes m_Exponent;
    Bytes m_PrivateExponent;
};

// One key for the whole test program: generating keys is the slow part of the tests.
inline const TestRsaKey& sharedTestKey()
{
    static const TestRsaKey key;
    return key;
}

} // namespace orv::velmora::cryptolib::testing

#endif
