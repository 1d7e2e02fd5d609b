// Measuring end of the crypto benchmark (bench/run.sh crypto):
//   karvex_crypto_bench hash sha1|ripemd160 FILE
//       prints the digest of the file, as the hash tools do; the script times the run.
//   karvex_crypto_bench speed sha1|ripemd160 SECONDS
//       hashes one 16 KiB buffer over and over for the given processor time and prints bytes per
//       second, beside `openssl speed -evp ... -bytes 16384`.
//   karvex_crypto_bench rsa-verify MODULUS_HEX EXPONENT_HEX DIGEST_FILE SIGNATURE_FILE SECONDS
//       checks the PKCS#1 v1.5 SHA-1 signature over the digest, then verifies it for the
//       given processor time and prints the verifications per second.

#include "files/crypto/CryptoLib.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <time.h>

using namespace orv::velmora::cryptolib;

namespace
{

ByteVector readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        throw std::runtime_error("cannot read " + path);
    }
    return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ByteVector fromHex(const std::string& hex)
{
    const std::string digits = hex.size() % 2 != 0 ? "0" + hex : hex;
    ByteVector bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
    {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Rates are per second of the process's processor time, as `openssl speed` counts them, so
// that other load on the machine does not skew the ratio.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int hash(const std::string& algorithm, const std::string& path)
{
    const std::uint32_t code = algorithm == "sha1" ? HASH_SHA1 : HASH_RIPEMD160;
    std::cout << toHexString(*hashFile(code, path), false).substr(2) << "  " << path << "\n";
    return 0;
}

int speed(const std::string& algorithm, double seconds)
{
    const std::uint32_t code = algorithm == "sha1" ? HASH_SHA1 : HASH_RIPEMD160;
    const ByteVector buffer(16384, 0x5a);
    const double start = cpuSeconds();
    double bytes = 0;
    double elapsed = 0;
    do
    {
        for (int i = 0; i < 64; ++i)
        {
            hashData(code, buffer);
        }
        bytes += 64.0 * buffer.size();
        elapsed = cpuSeconds() - start;
    } while (elapsed < seconds);
    std::printf("%.0f\n", bytes / elapsed);
    return 0;
}

int rsaVerify(char** argv)
{
    const ByteVector modulus = fromHex(argv[0]);
    const ByteVector exponent = fromHex(argv[1]);
    const ByteVector digest = readFile(argv[2]);
    const ByteVector signature = readFile(argv[3]);
    const double seconds = std::atof(argv[4]);
    if (!verifySignature(HASH_SHA1, ENCODING_PKCS1_V15, true, digest, signature, exponent, modulus, true))
    {
        std::cerr << "the signature does not verify\n";
        return 1;
    }
    const double start = cpuSeconds();
    long count = 0;
    double elapsed = 0;
    bool allGood = true;
    do
    {
        for (int i = 0; i < 100; ++i)
        {
            allGood &= verifySignature(HASH_SHA1, ENCODING_PKCS1_V15, true, digest, signature, exponent,
                                       modulus, true);
        }
        count += 100;
        elapsed = cpuSeconds() - start;
    } while (elapsed < seconds);
    if (!allGood)
    {
        std::cerr << "a verification failed\n";
        return 1;
    }
    std::printf("%.1f\n", count / elapsed);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "hash" && argc == 4)
        {
            return hash(argv[2], argv[3]);
        }
        if (mode == "speed" && argc == 4)
        {
            return speed(argv[2], std::atof(argv[3]));
        }
        if (mode == "rsa-verify" && argc == 7)
        {
            return rsaVerify(argv + 2);
        }
        std::cerr << "usage: karvex_crypto_bench hash sha1|ripemd160 FILE\n"
                     "       karvex_crypto_bench speed sha1|ripemd160 SECONDS\n"
                     "       karvex_crypto_bench rsa-verify MODULUS_HEX EXPONENT_HEX DIGEST_FILE "
                     "SIGNATURE_FILE SECONDS\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "karvex_crypto_bench: " << e.what() << "\n";
        return 1;
    }
}
