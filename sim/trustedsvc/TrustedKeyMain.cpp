// karvex-trustedkey: asks for the root keys as the service does and prints them.
// What it does and every switch: HELP below (karvex-trustedkey --help).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "sim/standin/StandInMain.h"
#include "trusted/TrustedKeyProxy.h"
#include "trusted/imx6helper/SimulatedOcotp.h"
#include "trusted/seccom/SecureCommunicationProxyIMX6.h"

#include <cstdio>
#include <exception>
#include <string>

using orv::velmora::cryptolib::SecureCommunicationProxyIMX6;
using orv::velmora::system::swdownload::utils::TrustedKey;
using orv::velmora::system::swdownload::utils::TrustedKeyProxy;

namespace
{
// What --help prints.
const char* const HELP = R"(Asks for the root keys as the service does and prints them.

  karvex-trustedkey URL KEYFILE

Burns the 16 bytes of KEYFILE into the simulated key fuses (as the simulated unit's
processor holds them), connects to the event-bus manager at URL as "ZURU" and asks a
trusted key proxy for the FPRK and the BPRK. Prints "FPRK modulus HEX exponent HEX" and
the same for the BPRK; exit code 1 when a key cannot be had.
)";

// Two lowercase digits a byte, high half first, so leading zeros stay: 0x0a gives "0a".
std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char* const DIGITS = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes)
    {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0f];
    }
    return text;
}
} // namespace

int main(int argc, char** argv)
{
    // Comes before the count check, which a lone --help (argc 2) would fail.
    if (orv::sim::standin::printHelpWhenAsked(argc, argv, HELP))
    {
        return 0;
    }
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: karvex-trustedkey URL KEYFILE\n");
        return 2;
    }
    // An empty result stands for a failed read. It has to be ruled out here, since the fuse loop
    // below indexes the key without a bounds check.
    const std::vector<uint8_t> key = SecureCommunicationProxyIMX6::readFallbackKey(argv[2]);
    if (key.empty())
    {
        std::fprintf(stderr, "karvex-trustedkey: %s does not hold a 16-byte key\n", argv[2]);
        return 2;
    }
    // The fuses are filled before the proxy exists, so the key is in place by the time a root key
    // is asked for.
    auto& ocotp = orv::velmora::cryptolib::imx6helper::SimulatedOcotp::getInstance();
    for (uint32_t word = 0; word < SecureCommunicationProxyIMX6::KEY_FUSE_WORDS; ++word)
    {
        uint32_t value = 0;
        for (uint32_t b = 0; b < 4; ++b)
        {
            // The first byte of each group of four lands in the lowest bits: 01 02 03 04 becomes
            // 0x04030201. The cast comes before the shift because a byte would otherwise be
            // promoted to signed int, and shifting by 24 could reach its sign bit.
            value |= static_cast<uint32_t>(key[4 * word + b]) << (8 * b);
        }
        ocotp.setFuseWord(SecureCommunicationProxyIMX6::KEY_FUSE_ADDRESS + word, value);
    }
    try
    {
        // Declared in order of dependence: the client keeps working with the serializer and the
        // proxy with both, and destruction runs in reverse.
        orv::communication::OrvEventSerializer serializer;
        orv::communication::CommunicationClient client(&serializer);
        client.connect("ZURU", argv[1], false);
        TrustedKeyProxy proxy(client, serializer);
        for (int keyType : {TrustedKeyProxy::FPRK, TrustedKeyProxy::BPRK})
        {
            // Each key is printed before the next is asked for, so a failure on the BPRK leaves
            // the FPRK line on standard output although the exit code is 1.
            const TrustedKey trusted = proxy.getTrustedKey(keyType);
            std::printf("%s modulus %s exponent %s\n", keyType == TrustedKeyProxy::FPRK ? "FPRK" : "BPRK",
                        hex(trusted.modulus).c_str(), hex(trusted.exponent).c_str());
        }
    }
    catch (const std::exception& e)
    {
        // Also reached when connecting throws; 1 means a failure at run time, 2 a bad command line
        // or key file.
        std::fprintf(stderr, "karvex-trustedkey: %s\n", e.what());
        return 1;
    }
    return 0;
}
