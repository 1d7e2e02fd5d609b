/*
 * Checks the 1024-bit modular exponentiation by giving the same operands to it and to OpenSSL and
 * comparing the results as hex. Numbers travel as big-endian buffers of RSA_SIZE_BYTES, built by
 * the small helpers, which use OpenSSL's big numbers for values wider than 64 bits. The tests go
 * from generated keys to moduli at the edges and one crafted division, then to trivial results,
 * output over an operand and refused operands.
 */
#include "files/crypto/Rsa.h"

#include "files/tests/CryptoTestSupport.h"

#include <gtest/gtest.h>
#include <memory>

using namespace orv::velmora::cryptolib::core;
using namespace orv::velmora::cryptolib::testing;

namespace
{

// Takes the exponent before the modulus, as opensslModExp does, while Rsa_ModExp wants the modulus
// first. Rsa_ModExp gets bare pointers, so each argument must hold the full 128 bytes. A refusal
// is reported here, yet the buffer is still returned.
Bytes ourModExp(const Bytes& base, const Bytes& exponent, const Bytes& modulus)
{
    Bytes out(RSA_SIZE_BYTES);
    EXPECT_EQ(CRYPTO_OK, Rsa_ModExp(base.data(), modulus.data(), exponent.data(), out.data()));
    return out;
}

// A 128-byte big-endian number from a small value.
Bytes number(std::uint64_t value)
{
    Bytes out(RSA_SIZE_BYTES, 0);
    for (int i = 0; i < 8; ++i)
    {
        // Fills from the last byte backwards: 65537 is 0x010001, so bytes 127, 126 and 125 become
        // 01, 00 and 01.
        out[RSA_SIZE_BYTES - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return out;
}

// 2^bit as 128 bytes, plus a small addend (which may be negative).
Bytes powerOfTwo(int bit, int addend = 0)
{
    // BN_new gives zero, so setting one bit makes exactly 2^bit.
    BigNumber n(BN_new(), &BN_free);
    BN_set_bit(n.get(), bit);
    if (addend >= 0)
    {
        BN_add_word(n.get(), static_cast<BN_ULONG>(addend));
    }
    else
    {
        // BN_sub_word takes an unsigned amount, hence the sign change. powerOfTwo(1024, -1) gives
        // 128 bytes of 0xff, though 2^1024 itself would need 129 bytes.
        BN_sub_word(n.get(), static_cast<BN_ULONG>(-addend));
    }
    return fromBigNumber(n.get());
}

// A random number below the modulus.
Bytes randomBelow(TestRandom& random, const Bytes& modulus)
{
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    BigNumber r = toBigNumber(random.bytes(RSA_SIZE_BYTES));
    BigNumber m = toBigNumber(modulus);
    // The remainder lies between 0 and modulus - 1, which keeps the rule that a base must be below
    // the modulus.
    BN_mod(r.get(), r.get(), m.get(), ctx.get());
    return fromBigNumber(r.get());
}

TEST(Rsa, MatchesOpenSslOnGeneratedKeys)
{
    TestRandom random(0x25a);
    for (int k = 0; k < 3; ++k)
    {
        const TestRsaKey key;
        for (int i = 0; i < 4; ++i)
        {
            const Bytes base = randomBelow(random, key.modulus());
            // Only the base is bounded by the modulus: the random exponent has up to 1024 bits and
            // may be larger than it.
            const Bytes exponents[] = {key.exponent(), key.privateExponent(), number(3), random.bytes(128)};
            for (const Bytes& exponent : exponents)
            {
                ASSERT_EQ(toHex(opensslModExp(base, exponent, key.modulus())),
                          toHex(ourModExp(base, exponent, key.modulus())))
                    << "modulus " << toHex(key.modulus()) << " base " << toHex(base) << " exponent "
                    << toHex(exponent);
            }
        }
        // The public operation undoes the private one.
        const Bytes message = randomBelow(random, key.modulus());
        // Plain exponentiation without padding. Raising to the public exponent gives the message
        // back only because the message is below the modulus.
        const Bytes signature = opensslModExp(message, key.privateExponent(), key.modulus());
        EXPECT_EQ(toHex(message), toHex(ourModExp(signature, key.exponent(), key.modulus())));
    }
}

// Moduli at the edges of the accepted range and of the long division: the smallest and
// largest accepted, even ones, sparse ones and runs of ones that stress the quotient
// estimate and its correction.
TEST(Rsa, MatchesOpenSslOnEdgeModuli)
{
    TestRandom random(0xed9e);
    Bytes evenRandom = random.bytes(128);
    // The top bit keeps the value at or above 2^1023, and the cleared low bit makes it even, a
    // case that Montgomery reduction, which needs an odd modulus, could not handle.
    evenRandom[0] |= 0x80;
    evenRandom[127] &= 0xfe;
    Bytes topWordOneThenOnes(128, 0xff);
    // With 00 01 in front of 126 bytes of 0xff the value is 2^1009 - 1.
    topWordOneThenOnes[0] = 0x00;
    topWordOneThenOnes[1] = 0x01;
    Bytes highHalfOnes(128, 0);
    for (int i = 0; i < 64; ++i)
    {
        highHalfOnes[i] = 0xff;
    }
    // Now 2^1024 - 2^512 + 1: ones in the high half, then zeros down to the last bit.
    highHalfOnes[127] = 1;
    Bytes smallTopRandom = random.bytes(128);
    // Nine leading zero bits, with random bits below them.
    smallTopRandom[0] = 0;
    smallTopRandom[1] = 0x7f;

    const std::vector<Bytes> moduli = {
        powerOfTwo(1008),     powerOfTwo(1008, 1),     powerOfTwo(1023, 1),
        powerOfTwo(1024, -1), powerOfTwo(1023, -1),    powerOfTwo(1023),
        evenRandom,           topWordOneThenOnes,      highHalfOnes,
        smallTopRandom,       powerOfTwo(1012, 12345), powerOfTwo(1023, 0x7fffffff),
    };
    for (const Bytes& modulus : moduli)
    {
        // The smallest modulus in the list is 2^1008, so this base is below each of them, and for
        // that one it equals modulus - 1.
        const Bytes below = powerOfTwo(1008, -1);
        std::vector<Bytes> bases = {number(0),
                                    number(1),
                                    number(2),
                                    below,
                                    randomBelow(random, modulus),
                                    randomBelow(random, modulus)};
        BigNumber m = toBigNumber(modulus);
        // The largest base allowed. It is congruent to -1, so an even exponent must give 1 and an
        // odd one modulus - 1.
        BN_sub_word(m.get(), 1);
        bases.push_back(fromBigNumber(m.get())); // modulus - 1
        for (const Bytes& base : bases)
        {
            // The list is built anew for each base, so each base meets a different random
            // exponent.
            for (const Bytes& exponent : {number(1), number(2), number(65537), random.bytes(128)})
            {
                ASSERT_EQ(toHex(opensslModExp(base, exponent, modulus)),
                          toHex(ourModExp(base, exponent, modulus)))
                    << "modulus " << toHex(modulus) << " base " << toHex(base) << " exponent "
                    << toHex(exponent);
            }
        }
    }
}

// 2^1024 divided by 2^1023 + 2^896 - 1: the two-digit estimate of the top quotient digit is 2,
// the true digit 1, so the division has to add the divisor back once.
TEST(Rsa, CorrectsAQuotientDigitThatTheEstimateGotWrong)
{
    // Built in two steps because the addend of powerOfTwo is an int, far too small for 2^896.
    const Bytes modulus = powerOfTwo(1023, -1);
    BigNumber m = toBigNumber(modulus);
    BigNumber term = toBigNumber(powerOfTwo(896));
    BN_add(m.get(), m.get(), term.get());
    const Bytes crafted = fromBigNumber(m.get());
    const Bytes base = powerOfTwo(512);
    // Squaring 2^512 gives exactly 2^1024. Taking the modulus away once leaves 2^1023 - 2^896 + 1,
    // which is below the modulus, so the quotient is 1.
    EXPECT_EQ(toHex(opensslModExp(base, number(2), crafted)), toHex(ourModExp(base, number(2), crafted)));
    EXPECT_EQ(toHex(opensslModExp(base, number(65537), crafted)),
              toHex(ourModExp(base, number(65537), crafted)));
}

TEST(Rsa, ComputesTheTrivialCases)
{
    const TestRsaKey key;
    TestRandom random(1);
    const Bytes base = randomBelow(random, key.modulus());
    EXPECT_EQ(toHex(number(0)), toHex(ourModExp(number(0), key.exponent(), key.modulus())));
    EXPECT_EQ(toHex(base), toHex(ourModExp(base, number(1), key.modulus())));

    Bytes viaWord(RSA_SIZE_BYTES);
    // The form with a one-word exponent must agree with the full-width form for the same value.
    ASSERT_EQ(CRYPTO_OK, Rsa_ModExpWord(base.data(), key.modulus().data(), 65537, viaWord.data()));
    EXPECT_EQ(toHex(ourModExp(base, number(65537), key.modulus())), toHex(viaWord));

    // The result may overwrite an operand.
    Bytes inPlace = base;
    ASSERT_EQ(CRYPTO_OK, Rsa_ModExpWord(inPlace.data(), key.modulus().data(), 65537, inPlace.data()));
    EXPECT_EQ(toHex(viaWord), toHex(inPlace));
}

TEST(Rsa, RefusesTheOperandsOutsideItsRange)
{
    // One above 2^1023, so that the base 2^1023 + 2 used below is too large for the modulus but
    // still fits in 128 bytes.
    const Bytes modulus = powerOfTwo(1023, 1);
    const Bytes base = number(12345);
    Bytes out(RSA_SIZE_BYTES, 0xaa);
    // Each row breaks one rule and keeps the others, except that a zero modulus also leaves no
    // base below it.
    const struct
    {
        const char* what;
        Bytes base;
        Bytes modulus;
        Bytes exponent;
    } refused[] = {
        {"zero exponent", base, modulus, number(0)},
        {"base equal to the modulus", modulus, modulus, number(3)},
        {"base above the modulus", powerOfTwo(1023, 2), modulus, number(3)},
        {"modulus below 2^1008", base, powerOfTwo(1008, -1), number(3)},
        {"zero modulus", base, number(0), number(3)},
    };
    for (const auto& r : refused)
    {
        EXPECT_EQ(CRYPTO_FAILED, Rsa_ModExp(r.base.data(), r.modulus.data(), r.exponent.data(), out.data()))
            << r.what;
    }
    // The 0xaa fill makes a write visible. The check follows the whole loop, so it tells that some
    // row wrote, not which.
    EXPECT_EQ(Bytes(RSA_SIZE_BYTES, 0xaa), out) << "a refusal wrote a result";
    EXPECT_EQ(CRYPTO_FAILED, Rsa_ModExpWord(base.data(), modulus.data(), 0, out.data()));
    // One argument at a time is null. The temporary from number(3) lives until the end of the
    // statement, so its pointer holds during the call.
    EXPECT_EQ(CRYPTO_FAILED, Rsa_ModExp(nullptr, modulus.data(), number(3).data(), out.data()));
    EXPECT_EQ(CRYPTO_FAILED, Rsa_ModExp(base.data(), nullptr, number(3).data(), out.data()));
    EXPECT_EQ(CRYPTO_FAILED, Rsa_ModExp(base.data(), modulus.data(), nullptr, out.data()));
    EXPECT_EQ(CRYPTO_FAILED, Rsa_ModExp(base.data(), modulus.data(), number(3).data(), nullptr));
}

} // namespace
