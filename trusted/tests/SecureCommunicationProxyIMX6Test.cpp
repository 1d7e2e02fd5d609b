/*
 * Checks the cryptography of the i.MX6 proxy against OpenSSL as an independent reference. The key
 * test programs SimulatedOcotp and a key file, builds a Peer on them and decrypts what it sends,
 * so a matching session id shows which key was used. The other tests call the cipher, digest, MAC
 * and random functions on the proxy directly. The fuses are shared by the whole process and must
 * be reset between cases and tests.
 */
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"

#include "bus/testsupport/FakeConnection.h"
#include "files/tests/CryptoTestSupport.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "trusted/events/TrustedServicesEvents.h"
#include "trusted/imx6helper/SimulatedOcotp.h"
#include "trusted/tests/SecureProxyFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

using namespace orv::trusted::testing;
using namespace orv::velmora::system::trustedservices::events;
using orv::common::logging::LogCapture;
using orv::velmora::cryptolib::imx6helper::SimulatedOcotp;
using orv::velmora::cryptolib::testing::opensslCipher;

namespace
{
const Bytes IV(SecureCommunicationProxyIMX6::INITIALISATION_VECTOR.begin(),
               SecureCommunicationProxyIMX6::INITIALISATION_VECTOR.end());

Bytes opensslDecrypt(const Bytes& key, const Bytes& input)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    // OpenSSL may need up to one block more than the input in its output buffer.
    Bytes out(input.size() + 16);
    int length = 0;
    int finalLength = 0;
    // Padding is off because the payload cipher has its own filling, which stays on the result;
    // the caller looks at the front of it.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), IV.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &length, input.data(), static_cast<int>(input.size())) !=
            1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &finalLength) != 1)
    {
        throw std::runtime_error("OpenSSL decryption failed");
    }
    out.resize(static_cast<size_t>(length + finalLength));
    return out;
}

// The filling the payload cipher adds: 0x80 and zeros up to the block, also a whole block
// for whole-block data whose last non-zero byte is 0x80.
Bytes filled(Bytes data)
{
    // Example: 16 bytes ending in 80 00 00 take i back to 14, where data[13] is 0x80, so a whole
    // block is added. Without it, taking the filling off would eat the data's own ending. A last
    // block of zeros stops the search at its start and gets no filling.
    bool fill = data.size() % 16 != 0;
    if (!fill && !data.empty())
    {
        size_t i = data.size();
        while (i > data.size() - 16 && data[i - 1] == 0)
        {
            --i;
        }
        fill = i > data.size() - 16 && data[i - 1] == 0x80;
    }
    if (fill)
    {
        data.push_back(0x80);
        // With 5 bytes the marker makes 6, and (6 + 15) / 16 * 16 pads them to 16.
        data.resize((data.size() + 15) / 16 * 16, 0);
    }
    return data;
}

class SecureCommunicationProxyIMX6Test : public ::testing::Test
{
protected:
    void TearDown() override { SimulatedOcotp::getInstance().reset(); }
    orv::test::TemporaryDirectory m_Directory;
};
} // namespace

TEST_F(SecureCommunicationProxyIMX6Test, KeyComesFromTheFusesOrTheFallbackKeyFile)
{
    Bytes oneByte(16, 0);
    // Word 0x7A is the third of the key and covers bytes 8 to 11. Lowest byte first, 0x00010000
    // has its 0x01 in byte 10.
    oneByte[10] = 0x01;
    Bytes ordered;
    for (uint8_t i = 1; i <= 16; ++i)
    {
        ordered.push_back(i);
    }
    struct Case
    {
        const char* m_Name;
        std::map<uint32_t, uint32_t> m_Fuses;
        std::optional<Bytes> m_KeyFile; // none: no file
        const char* m_Line;
        Bytes m_Key; // empty: fails closed
    };
    const char* const FUSED = "using fused key";
    const char* const FALLBACK = "no key fused, falling back to dummy key";
    // The first case sets the words on both sides of the key, 0x77 and 0x7C, which must not count
    // as a fused key. A key file of 15, 17 or 0 bytes is refused and not cut or padded.
    const Case cases[] = {
        {"blank fuses, key file", {{0x77, 0xFFFFFFFF}, {0x7C, 0xFFFFFFFF}}, TEST_KEY, FALLBACK, TEST_KEY},
        {"one non-zero byte", {{0x7A, 0x00010000}}, std::nullopt, FUSED, oneByte},
        {"byte order",
         {{0x78, 0x04030201}, {0x79, 0x08070605}, {0x7A, 0x0C0B0A09}, {0x7B, 0x100F0E0D}},
         TEST_KEY,
         FUSED,
         ordered},
        {"blank fuses, no key file", {}, std::nullopt, FALLBACK, {}},
        {"blank fuses, 15-byte key file", {}, Bytes(15, 1), FALLBACK, {}},
        {"blank fuses, 17-byte key file", {}, Bytes(17, 1), FALLBACK, {}},
        {"blank fuses, empty key file", {}, Bytes(), FALLBACK, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        SimulatedOcotp::getInstance().reset();
        for (const auto& fuse : c.m_Fuses)
        {
            SimulatedOcotp::getInstance().setFuseWord(fuse.first, fuse.second);
        }
        const std::string keyFile = c.m_KeyFile ? writeKeyFile(m_Directory, *c.m_KeyFile, "case.key")
                                                : m_Directory.file("missing.key");
        LogCapture capture;
        Peer requester("REQUESTER", keyFile, Role::REQUESTER);
        EXPECT_TRUE(logged(capture, 3, c.m_Line));
        // Whatever the key source, the test key must not get into the log as hex.
        for (const auto& event : capture->getEvents())
        {
            EXPECT_EQ(std::string::npos,
                      event.m_Message.find(orv::velmora::cryptolib::testing::toHex(TEST_KEY)));
        }

        const int64_t sessionId = requester.proxy().sendEvent(BPRKRequest());
        if (c.m_Key.empty())
        {
            EXPECT_TRUE(logged(capture, 5, "is missing or not a 16-byte key"));
            // Without a key the send fails as a whole: id 0, nothing on the connection and no
            // session left.
            EXPECT_EQ(0, sessionId);
            EXPECT_TRUE(requester.takeSent().empty());
            EXPECT_EQ(0u, requester.proxy().getNumberOfSessions());
            // Nothing is accepted either.
            Peer responder("RESPONDER", keyFile, Role::RESPONDER);
            responder.deliver(sealed(
                BPRK_REQUEST, payloadOf(3, 1, 0, 16, Bytes(16, 1), busForm(BPRKRequest())), Bytes(20, 0)));
            EXPECT_EQ(0u, responder.m_Receiver.size());
            continue;
        }
        ASSERT_NE(0, sessionId);
        const Bytes payload = opensslDecrypt(c.m_Key, requester.takeOne()->getData1());
        ASSERT_LE(8u, payload.size());
        // The payload starts with the session id, so a match shows that c.m_Key is the key the
        // proxy encrypted with.
        int64_t carried = 0;
        std::memcpy(&carried, payload.data(), 8);
        EXPECT_EQ(sessionId, carried);
    }
}

TEST_F(SecureCommunicationProxyIMX6Test, EncryptAndDecryptMatchOpenSslForEveryShortLength)
{
    Peer peer("PEER", writeKeyFile(m_Directory, TEST_KEY), Role::REQUESTER);
    SecureCommunicationProxyIMX6& proxy = peer.proxy();
    for (size_t length = 0; length <= 48; ++length)
    {
        Bytes data;
        for (size_t i = 0; i < length; ++i)
        {
            data.push_back(static_cast<uint8_t>(i * 37 + 11));
        }
        std::vector<Bytes> plains{data};
        if (length > 0)
        {
            // The same length ending in the fill byte.
            Bytes endsInFill(data.begin(), data.end() - 1);
            // At 16, 32 and 48 bytes this makes the filling add a whole block, 16 bytes giving 32
            // of ciphertext.
            endsInFill.push_back(0x80);
            plains.push_back(endsInFill);
        }
        for (const Bytes& plain : plains)
        {
            SCOPED_TRACE(length);
            const Bytes cipher = *proxy.encrypt(plain, TEST_KEY);
            EXPECT_EQ(opensslCipher(EVP_aes_128_cbc(), TEST_KEY, IV, filled(plain)), cipher);
            // The original length has to come back, not just the bytes, so the filling must be
            // recognised and taken off.
            EXPECT_EQ(plain, *proxy.decrypt(cipher, TEST_KEY));
        }
    }
    EXPECT_THROW(proxy.encrypt(Bytes(4, 1), Bytes(15, 1)), std::runtime_error);
}

TEST_F(SecureCommunicationProxyIMX6Test, DigestsAndMacsAreSha1AndRandomBytesNeverStartWithZero)
{
    Peer peer("PEER", writeKeyFile(m_Directory, TEST_KEY), Role::REQUESTER);
    SecureCommunicationProxyIMX6& proxy = peer.proxy();
    const Bytes data{'a', 'b', 'c'};
    EXPECT_EQ(orv::velmora::cryptolib::testing::opensslDigest(EVP_sha1(), data.data(), data.size()),
              *proxy.calculateHash(data));
    const Bytes mac = *proxy.calculateHmac(data, TEST_KEY);
    EXPECT_EQ(orv::velmora::cryptolib::testing::opensslHmac(EVP_sha1(), TEST_KEY, data), mac);
    EXPECT_TRUE(proxy.checkHmac(data, TEST_KEY, mac));
    Bytes bad = mac;
    // Byte 19 is the last of a SHA-1 MAC; a comparison that stops early would miss it. The
    // shortened MAC below must fail too, though its 19 bytes are right.
    bad[19] ^= 1;
    EXPECT_FALSE(proxy.checkHmac(data, TEST_KEY, bad));
    EXPECT_FALSE(proxy.checkHmac(data, TEST_KEY, Bytes(mac.begin(), mac.end() - 1)));
    for (int i = 0; i < 20; ++i)
    {
        const Bytes random = *proxy.getRandomBytes(16);
        ASSERT_EQ(16u, random.size());
        EXPECT_NE(0, random[0]);
    }
}
