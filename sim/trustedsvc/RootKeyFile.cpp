/*
 * Turns an RSA-1024 PEM file into one flat byte string, the modulus followed by the exponent. The
 * file is parsed first as a public key and then as a private one, the key's type and size are
 * checked, and each number is appended at a fixed width. Every failure is thrown as
 * std::runtime_error with the path in it, so a caller gets a full key or none.
 */
#include "sim/trustedsvc/RootKeyFile.h"

#include <memory>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>

namespace orv::sim::trustedsvc
{

namespace
{
constexpr int MODULUS_LENGTH = 128;
constexpr int EXPONENT_LENGTH = 32;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using File = std::unique_ptr<BIO, decltype(&BIO_free)>;

Key readKey(const std::string& path)
{
    // Each pass opens the file anew, because the failed public-key parse has already consumed the
    // BIO.
    for (bool isPrivate : {false, true})
    {
        File file(BIO_new_file(path.c_str(), "r"), &BIO_free);
        if (!file)
        {
            throw std::runtime_error("cannot open root key file " + path);
        }
        Key key(isPrivate ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr)
                          : PEM_read_bio_PUBKEY(file.get(), nullptr, nullptr, nullptr),
                &EVP_PKEY_free);
        if (key)
        {
            return key;
        }
    }
    throw std::runtime_error("no RSA key in " + path);
}

void append(RootKey& out, const EVP_PKEY* pKey, const char* name, int length, const std::string& path)
{
    // Null makes OpenSSL allocate the number, which the caller must then free.
    BIGNUM* pNumber = nullptr;
    if (EVP_PKEY_get_bn_param(pKey, name, &pNumber) != 1)
    {
        throw std::runtime_error("no RSA key in " + path);
    }
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(pNumber, &BN_free);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    // Pads with leading zeros and returns -1 when the number is too long: exponent 65537 becomes
    // 29 zero bytes, then 01 00 01.
    if (BN_bn2binpad(number.get(), bytes.data(), length) != length)
    {
        throw std::runtime_error("the RSA key in " + path + " is not a 1024-bit key");
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
}
} // namespace

RootKey readRootKey(const std::string& pemPath)
{
    const Key key = readKey(pemPath);
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != 8 * MODULUS_LENGTH)
    {
        throw std::runtime_error("the key in " + pemPath + " is not an RSA-1024 key");
    }
    RootKey rootKey;
    append(rootKey, key.get(), OSSL_PKEY_PARAM_RSA_N, MODULUS_LENGTH, pemPath);
    append(rootKey, key.get(), OSSL_PKEY_PARAM_RSA_E, EXPONENT_LENGTH, pemPath);
    return rootKey;
}

} // namespace orv::sim::trustedsvc
