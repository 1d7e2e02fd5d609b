#include "sim/trustedsvc/tests/StandInKeys.h"

#include "trusted/imx6helper/SimulatedOcotp.h"
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"

#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>
#include <vector>

namespace orv::sim::trustedsvc::test
{
namespace
{
using orv::velmora::cryptolib::SecureCommunicationProxyIMX6;

const std::vector<uint8_t> ENVELOPE_KEY{0x5a, 0x01, 0x33, 0xc4, 0x7e, 0x90, 0x12, 0xab,
                                        0xcd, 0xef, 0x02, 0x46, 0x8a, 0xce, 0x11, 0x99};

std::string writeKeyPair(const orv::test::TemporaryDirectory& directory, const std::string& name)
{
    // The smart pointers free the key and the file on the throwing path too.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), &EVP_PKEY_free);
    const std::string path = directory.file(name);
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "w"), &BIO_free);
    // The null checks come first, so the write is not reached without a key and an open file.
    if (!key || !file ||
        PEM_write_bio_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    {
        throw std::runtime_error("cannot write a test key pair");
    }
    return path;
}
} // namespace

// Relies on m_Directory being declared first: it must exist before the other members write into
// it.
StandInKeys::StandInKeys()
    : m_Fprk(writeKeyPair(m_Directory, "fprk.pem")), m_Bprk(writeKeyPair(m_Directory, "bprk.pem")),
      m_EnvelopeKey(m_Directory.write("seccom.key", std::string(ENVELOPE_KEY.begin(), ENVELOPE_KEY.end())))
{
}

const StandInKeys& standInKeys()
{
    static const StandInKeys keys;
    return keys;
}

void burnEnvelopeKey()
{
    auto& ocotp = orv::velmora::cryptolib::imx6helper::SimulatedOcotp::getInstance();
    for (uint32_t word = 0; word < SecureCommunicationProxyIMX6::KEY_FUSE_WORDS; ++word)
    {
        uint32_t value = 0;
        for (uint32_t b = 0; b < 4; ++b)
        {
            // The lowest byte goes in first: bytes 01 02 03 04 would give the word 0x04030201. The
            // cast comes before the shift because a byte of 0x80 or more, promoted to int, would
            // not fit when shifted by 24.
            value |= static_cast<uint32_t>(ENVELOPE_KEY[4 * word + b]) << (8 * b);
        }
        ocotp.setFuseWord(SecureCommunicationProxyIMX6::KEY_FUSE_ADDRESS + word, value);
    }
}

} // namespace orv::sim::trustedsvc::test
