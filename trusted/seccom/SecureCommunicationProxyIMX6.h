#ifndef KARVEX_TRUSTED_SECCOM_SECURECOMMUNICATIONPROXYIMX6_H
#define KARVEX_TRUSTED_SECCOM_SECURECOMMUNICATIONPROXYIMX6_H

#include "trusted/seccom/ISecureCommunicationProxy.h"

#include <array>
#include <string>

namespace orv::velmora::cryptolib
{

/**
 * The secure-communication proxy of the unit: SHA-1 digests, HMAC-SHA-1, AES-128-CBC and
 * the OS random source. Its one AES key, for both directions, is the key fused into the
 * processor's OTP words 0x78..0x7B, or, on a unit with blank fuses, the fallback key of the
 * unit's configuration. Without either it fails closed: it sends nothing and drops every
 * envelope. The trusted-services process must use the same key and initialisation vector.
 */
class SecureCommunicationProxyIMX6 : public ISecureCommunicationProxy
{
public:
    /// The 16-byte fallback key file of the unit's configuration.
    static const char* const FALLBACK_KEY_FILE;
    static constexpr uint32_t KEY_FUSE_ADDRESS = 0x78;
    static constexpr uint32_t KEY_FUSE_WORDS = 4;
    /// Fixed for every envelope; the payload carries none.
    static const std::array<uint8_t, 16> INITIALISATION_VECTOR;

    /// Chooses the key at once; keyFile names the fallback key file (the unit's by default).
    SecureCommunicationProxyIMX6(orv::communication::ICommunicationClient& client,
                                 orv::communication::OrvEventSerializer& eventSerializer,
                                 const std::string& name, orv::communication::IComReceive& receiver,
                                 bool houseKeeping, uint32_t sessionTimeout,
                                 const std::string& keyFile = getFallbackKeyPath());
    ~SecureCommunicationProxyIMX6() override;

    ByteVectorPtr calculateHash(const ByteVector& data) override;
    ByteVectorPtr calculateHmac(const ByteVector& data, const ByteVector& key) override;
    bool checkHmac(const ByteVector& data, const ByteVector& key, const ByteVector& hmac) override;
    ByteVectorPtr getRandomBytes(std::size_t count) override;
    ByteVectorPtr encrypt(const ByteVector& data, const ByteVector& key) override;
    ByteVectorPtr decrypt(const ByteVector& data, const ByteVector& key) override;

    /// FALLBACK_KEY_FILE below the service's path prefix.
    static std::string getFallbackKeyPath();
    /// The key of a fallback key file: exactly 16 bytes; empty when the file is missing or
    /// holds anything else.
    static ByteVector readFallbackKey(const std::string& path);

private:
    void chooseKey(const std::string& keyFile);
};

} // namespace orv::velmora::cryptolib

#endif
