/*
 * Supplies the proxy base class with its AES key and its cryptographic operations. The constructor
 * settles the key once: fuse words first, then a key file, otherwise none at all. The hash, HMAC,
 * random and AES overrides then just bind the shared helpers to SHA-1 and the fixed initialisation
 * vector, using whatever key the caller passes in.
 */
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"

#include "state/api/ServicePaths.h"
#include "trusted/imx6helper/Ocotp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orv::velmora::cryptolib
{

const char* const SecureCommunicationProxyIMX6::FALLBACK_KEY_FILE = "/orv/etc/seccom/fallback.key";

const std::array<uint8_t, 16> SecureCommunicationProxyIMX6::INITIALISATION_VECTOR = {
    0x3c, 0x91, 0x07, 0xe4, 0x5a, 0xd2, 0x68, 0x1f, 0xb3, 0x40, 0x8e, 0x27, 0xc5, 0x76, 0x0d, 0x9b};

SecureCommunicationProxyIMX6::SecureCommunicationProxyIMX6(
    orv::communication::ICommunicationClient& client, orv::communication::OrvEventSerializer& eventSerializer,
    const std::string& name, orv::communication::IComReceive& receiver, bool houseKeeping,
    uint32_t sessionTimeout, const std::string& keyFile)
    : ISecureCommunicationProxy(client, eventSerializer, name, receiver, houseKeeping, sessionTimeout)
{
    chooseKey(keyFile);
}

SecureCommunicationProxyIMX6::~SecureCommunicationProxyIMX6()
{
    // Before the crypto operations go: nothing may reach them any more.
    shutdown();
}

std::string SecureCommunicationProxyIMX6::getFallbackKeyPath()
{
    return orv::velmora::system::swdownload::api::getInternalPathPrefix() + FALLBACK_KEY_FILE;
}

ByteVector SecureCommunicationProxyIMX6::readFallbackKey(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        return ByteVector();
    }
    // One byte more than a key, to tell a longer file apart.
    ByteVector key(AES_KEY_LENGTH + 1);
    file.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(key.size()));
    // Reading a proper 16-byte file into 17 bytes hits the end and sets the fail bit, so only
    // bad() and the count are tested. Counts of 15 or 17 are both refused, the latter standing for
    // any longer file.
    if (file.bad() || file.gcount() != static_cast<std::streamsize>(AES_KEY_LENGTH))
    {
        return ByteVector();
    }
    key.resize(AES_KEY_LENGTH);
    return key;
}

// Ends in one of three states: fused key set, file key set, or keys cleared. The last does not
// throw, so the proxy is still constructed.
void SecureCommunicationProxyIMX6::chooseKey(const std::string& keyFile)
{
    uint32_t words[KEY_FUSE_WORDS] = {};
    {
        imx6helper::Ocotp ocotp;
        ocotp.readFuses(words, KEY_FUSE_ADDRESS, KEY_FUSE_WORDS);
    }
    ByteVector fused(AES_KEY_LENGTH);
    for (uint32_t i = 0; i < KEY_FUSE_WORDS; ++i)
    {
        for (uint32_t b = 0; b < 4; ++b)
        {
            // Each word is unpacked lowest byte first: 0x04030201 in word 0 becomes bytes 01 02 03
            // 04, and word 1 starts at index 4. Changing this order would yield a different key
            // from the same fuses.
            fused[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
        }
    }
    // A single non-zero byte counts as a fused key; only 16 zero bytes lead to the file.
    if (std::any_of(fused.begin(), fused.end(), [](uint8_t byte) { return byte != 0; }))
    {
        getLogger() << 3 << "using fused key";
        setKey(fused);
        return;
    }
    getLogger() << 3 << "no key fused, falling back to dummy key";
    const ByteVector fallback = readFallbackKey(keyFile);
    // An empty vector is the one failure signal for a missing, short or long file alike.
    if (fallback.empty())
    {
        getLogger() << 5 << "fallback key file " << keyFile
                    << " is missing or not a 16-byte key; no event is sent or accepted";
        clearKeys();
        return;
    }
    setKey(fallback);
}

ByteVectorPtr SecureCommunicationProxyIMX6::calculateHash(const ByteVector& data)
{
    return hashData(HASH_SHA1, data);
}

ByteVectorPtr SecureCommunicationProxyIMX6::calculateHmac(const ByteVector& data, const ByteVector& key)
{
    return computeHmac(HASH_SHA1, data, key);
}

bool SecureCommunicationProxyIMX6::checkHmac(const ByteVector& data, const ByteVector& key,
                                             const ByteVector& hmac)
{
    // Must name the same hash as calculateHmac(), or codes made there would not verify here.
    return verifyHmac(HASH_SHA1, data, key, hmac);
}

ByteVectorPtr SecureCommunicationProxyIMX6::getRandomBytes(std::size_t count)
{
    return createRandomBytes(count);
}

ByteVectorPtr SecureCommunicationProxyIMX6::encrypt(const ByteVector& data, const ByteVector& key)
{
    const ByteVector iv(INITIALISATION_VECTOR.begin(), INITIALISATION_VECTOR.end());
    return aesCrypt(data, key, iv, true);
}

ByteVectorPtr SecureCommunicationProxyIMX6::decrypt(const ByteVector& data, const ByteVector& key)
{
    // Has to be the vector encrypt() uses: in CBC mode a different one would garble the first
    // 16-byte block.
    const ByteVector iv(INITIALISATION_VECTOR.begin(), INITIALISATION_VECTOR.end());
    return aesCrypt(data, key, iv, false);
}

} // namespace orv::velmora::cryptolib
