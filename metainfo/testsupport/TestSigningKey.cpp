/*
 * Makes RSA-1024 keys with OpenSSL and signs test data with them, next to small helpers for
 * digests and text encodings. A key is generated or read from PEM, and both ways end in the
 * private constructor, which takes ownership and reads the public numbers once into fixed-size
 * fields. The public signing methods share one helper and differ in the digest. Key files are then
 * put together from the stored numbers and a signature by another key. OpenSSL failures are thrown
 * as std::runtime_error.
 */
#include "metainfo/testsupport/TestSigningKey.h"

#include <map>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdexcept>

namespace orv::velmora::system::swdownload::metainfo::test
{

namespace
{
const size_t NUMBER_SIZE = 128;
const size_t EXPONENT_FIELD_SIZE = 32;

Bytes numberOf(EVP_PKEY* key, const char* name, size_t size)
{
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
    {
        throw std::runtime_error("RSA key parameter missing");
    }
    Bytes out(size);
    // Pads with zeros on the left to exactly size bytes, and returns a negative value when the
    // number is too large. An exponent of 65537 becomes 29 zero bytes followed by 01 00 01.
    const int written = BN_bn2binpad(number, out.data(), static_cast<int>(size));
    BN_free(number);
    if (written < 0)
    {
        throw std::runtime_error("RSA key parameter does not fit");
    }
    return out;
}
} // namespace

TestSigningKey::TestSigningKey() : TestSigningKey(EVP_RSA_gen(1024)) {}

// Takes ownership of the key before anything can throw, so it is freed even when readNumbers
// fails. A null key from a failed generation is caught here.
TestSigningKey::TestSigningKey(EVP_PKEY* key) : m_pKey(key, &EVP_PKEY_free)
{
    if (!m_pKey)
    {
        throw std::runtime_error("RSA key generation failed");
    }
    readNumbers();
}

TestSigningKey::~TestSigningKey() = default;
TestSigningKey::TestSigningKey(TestSigningKey&&) noexcept = default;
TestSigningKey& TestSigningKey::operator=(TestSigningKey&&) noexcept = default;

TestSigningKey TestSigningKey::fromPemFile(const std::string& path)
{
    std::unique_ptr<BIO, int (*)(BIO*)> file(BIO_new_file(path.c_str(), "r"), &BIO_free);
    EVP_PKEY* key = file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr;
    // 1024 bits are required because the modulus has to fit its 128-byte field and the signatures
    // have to be 128 bytes long.
    if (key == nullptr || EVP_PKEY_get_bits(key) != 1024)
    {
        // Nothing owns the key yet, so it is freed by hand; EVP_PKEY_free accepts null.
        EVP_PKEY_free(key);
        throw std::runtime_error("no RSA-1024 private key in " + path);
    }
    return TestSigningKey(key);
}

void TestSigningKey::readNumbers()
{
    m_Modulus = numberOf(m_pKey.get(), OSSL_PKEY_PARAM_RSA_N, NUMBER_SIZE);
    m_Exponent = numberOf(m_pKey.get(), OSSL_PKEY_PARAM_RSA_E, EXPONENT_FIELD_SIZE);
}

namespace
{

Bytes signWith(EVP_PKEY* pKey, const EVP_MD* pDigest, const Bytes& data)
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t length = 0;
    // With a null buffer, EVP_DigestSign only reports the largest signature length; the second
    // call signs. No padding is set, since PKCS#1 v1.5 is the default for RSA keys.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, pDigest, nullptr, pKey) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) != 1)
    {
        throw std::runtime_error("OpenSSL signing failed");
    }
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1)
    {
        throw std::runtime_error("OpenSSL signing failed");
    }
    signature.resize(length);
    return signature;
}

} // namespace

Bytes TestSigningKey::sign(const Bytes& data) const
{
    return signWith(m_pKey.get(), EVP_sha1(), data);
}

Bytes TestSigningKey::signRipemd160(const Bytes& data) const
{
    return signWith(m_pKey.get(), EVP_ripemd160(), data);
}

Bytes TestSigningKey::sign(const std::string& data) const
{
    return sign(Bytes(data.begin(), data.end()));
}

std::string TestSigningKey::toPem() const
{
    std::unique_ptr<BIO, int (*)(BIO*)> memory(BIO_new(BIO_s_mem()), &BIO_free);
    if (!memory ||
        PEM_write_bio_PrivateKey(memory.get(), m_pKey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    {
        throw std::runtime_error("OpenSSL PEM writing failed");
    }
    char* text = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero, so the text is
    // copied by length before the BIO is freed.
    const long length = BIO_get_mem_data(memory.get(), &text);
    return std::string(text, static_cast<size_t>(length));
}

Bytes TestSigningKey::keyFileSignedBy(const TestSigningKey& rootKey) const
{
    Bytes file(m_Modulus);
    file.insert(file.end(), m_Exponent.begin(), m_Exponent.end());
    // The root key signs the first 128 + 32 = 160 bytes; its 128-byte signature brings the file to
    // 288. Changing the order or a field size changes what is signed.
    const Bytes signature = rootKey.sign(file);
    file.insert(file.end(), signature.begin(), signature.end());
    return file;
}

const TestSigningKey& sharedSigningKey(const std::string& name)
{
    static std::mutex mutex;
    static std::map<std::string, TestSigningKey> keys; // guarded by mutex
    // The lock is held during generation too, so two threads asking for the same new name get the
    // same key. The returned reference stays valid after later insertions, because std::map does
    // not move its elements.
    const std::lock_guard<std::mutex> lock(mutex);
    auto found = keys.find(name);
    if (found == keys.end())
    {
        found = keys.emplace(name, TestSigningKey()).first;
    }
    return found->second;
}

std::string toHex(const Bytes& bytes)
{
    static const char* const DIGITS = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes)
    {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 15];
    }
    return text;
}

std::string toBase64(const Bytes& bytes)
{
    // Four characters for each started group of three bytes, plus one for the zero that
    // EVP_EncodeBlock appends. For 128 bytes that is 4 * 43 + 1 = 173; the returned length of 172
    // then cuts the zero off.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

Bytes sha1Of(const std::string& data)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1)
    {
        throw std::runtime_error("OpenSSL digest failed");
    }
    // The buffer has room for the largest digest, so it is cut to the 20 bytes of SHA-1.
    digest.resize(length);
    return digest;
}

} // namespace orv::velmora::system::swdownload::metainfo::test
