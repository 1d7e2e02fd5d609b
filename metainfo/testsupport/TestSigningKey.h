#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace orv::velmora::system::swdownload::metainfo::test
{

using Bytes = std::vector<uint8_t>;

/**
 * An RSA-1024 key pair for signing test releases, key files and exception lists, made with
 * OpenSSL (test code only): freshly generated, or read from a PEM file such as the root keys
 * the stand-in trusted-services process hands out.
 */
class TestSigningKey
{
public:
    /// A freshly generated key.
    TestSigningKey();
    /// The private key of a PEM file; std::runtime_error naming the file otherwise.
    static TestSigningKey fromPemFile(const std::string& path);
    ~TestSigningKey();
    TestSigningKey(TestSigningKey&&) noexcept;
    TestSigningKey& operator=(TestSigningKey&&) noexcept;

    /// The modulus, 128 bytes big-endian.
    const Bytes& modulus() const { return m_Modulus; }
    /// The public exponent in the 32-byte field of key files, big-endian.
    const Bytes& exponent() const { return m_Exponent; }
    /// The 128-byte PKCS#1 v1.5 signature of the SHA-1 of data.
    Bytes sign(const Bytes& data) const;
    Bytes sign(const std::string& data) const;
    /// The same over the RIPEMD-160 of data, as signed programs carry it.
    Bytes signRipemd160(const Bytes& data) const;
    /// The private key as PEM text (for the stand-in trusted-services process).
    std::string toPem() const;

    /// The 288-byte metainfo key file of this key: modulus, exponent and the signature of
    /// both made with the root key.
    Bytes keyFileSignedBy(const TestSigningKey& rootKey) const;

private:
    explicit TestSigningKey(EVP_PKEY* key);
    void readNumbers();

    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> m_pKey;
    Bytes m_Modulus;
    Bytes m_Exponent;
};

/// One generated key per name for the whole program: generating keys is the slow part.
const TestSigningKey& sharedSigningKey(const std::string& name);

/// Lower-case hexadecimal digits of the bytes.
std::string toHex(const Bytes& bytes);
/// The bytes in Base64 (the standard alphabet, with padding, on one line).
std::string toBase64(const Bytes& bytes);
/// SHA-1 of the bytes, computed by OpenSSL.
Bytes sha1Of(const std::string& data);

} // namespace orv::velmora::system::swdownload::metainfo::test
