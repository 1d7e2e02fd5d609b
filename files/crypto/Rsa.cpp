/*
 * Raises a number to a power modulo a 1024-bit-class modulus, the raw RSA operation with no
 * handling of padding. Big-endian byte arrays are turned into limb arrays, and the power is built
 * by squaring and multiplying from the top exponent bit down. Each product is reduced at once by a
 * Modulus object, which holds the divisor shifted into the form that long division needs. Inputs
 * are range-checked once at the entry, and the arithmetic below relies on those checks.
 */
#include "files/crypto/Rsa.h"

#include "platform/common/errors/AssertFatal.h"

#include <cstring>

namespace orv::velmora::cryptolib::core
{

namespace
{

// Numbers are held as 16 limbs of 64 bits, least significant first; products and carries are
// taken in 128-bit arithmetic. Reduction is Knuth's long division on these limbs, which works
// for every accepted modulus, even or odd.
using Limb = std::uint64_t;
using DoubleLimb = unsigned __int128;

constexpr int LIMBS = RSA_SIZE_BYTES / sizeof(Limb);
constexpr int LIMB_BITS = 64;

struct Number
{
    Limb limbs[LIMBS];
};

// Limb 0 comes from the last 8 bytes of the big-endian input and the top limb from the first 8.
Number fromBytes(const std::uint8_t* bytes)
{
    Number n;
    for (int i = 0; i < LIMBS; ++i)
    {
        const std::uint8_t* p = bytes + RSA_SIZE_BYTES - 8 * (i + 1);
        Limb v = 0;
        for (int k = 0; k < 8; ++k)
        {
            v = (v << 8) | p[k];
        }
        n.limbs[i] = v;
    }
    return n;
}

void toBytes(const Number& n, std::uint8_t* bytes)
{
    for (int i = 0; i < LIMBS; ++i)
    {
        std::uint8_t* p = bytes + RSA_SIZE_BYTES - 8 * (i + 1);
        for (int k = 0; k < 8; ++k)
        {
            p[k] = static_cast<std::uint8_t>(n.limbs[i] >> (56 - 8 * k));
        }
    }
}

bool isZero(const Number& n)
{
    Limb any = 0;
    for (Limb limb : n.limbs)
    {
        any |= limb;
    }
    return any == 0;
}

// -1, 0, 1 as a < b, a == b, a > b.
int compare(const Limb* a, const Limb* b, int count)
{
    for (int i = count - 1; i >= 0; --i)
    {
        if (a[i] != b[i])
        {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// Zero is handled apart because __builtin_clzll is undefined for it.
int leadingZeros(Limb x)
{
    return x == 0 ? LIMB_BITS : __builtin_clzll(x);
}

// Divisor shifted left until its top bit is set, as the quotient estimate in reduce requires. The
// modulus must have a nonzero top limb.
class Modulus
{
public:
    explicit Modulus(const Number& modulus) : m_Shift(leadingZeros(modulus.limbs[LIMBS - 1]))
    {
        ORV_ASSERT(m_Shift < LIMB_BITS);
        for (int i = LIMBS - 1; i >= 0; --i)
        {
            // Bits that move up from the next lower limb. With a shift of 4 these are its top 4
            // bits; a shift of 0 is handled apart because shifting right by 64 is undefined.
            const Limb below = (i > 0 && m_Shift > 0) ? modulus.limbs[i - 1] >> (LIMB_BITS - m_Shift) : 0;
            m_Normalised[i] = (modulus.limbs[i] << m_Shift) | below;
        }
    }

    // result = a * b mod modulus, for a and b below the modulus.
    void multiply(const Number& a, const Number& b, Number& result) const
    {
        // The extra limb is the room reduce needs when it shifts the product left.
        Limb product[2 * LIMBS + 1] = {};
        for (int i = 0; i < LIMBS; ++i)
        {
            Limb carry = 0;
            const Limb ai = a.limbs[i];
            for (int j = 0; j < LIMBS; ++j)
            {
                // This cannot overflow: the largest product plus two full limbs is exactly 2^128 -
                // 1.
                const DoubleLimb t = DoubleLimb(ai) * b.limbs[j] + product[i + j] + carry;
                product[i + j] = static_cast<Limb>(t);
                carry = static_cast<Limb>(t >> LIMB_BITS);
            }
            product[i + LIMBS] = carry;
        }
        reduce(product, result);
    }

    // result = a * a mod modulus: each cross product is taken once and doubled.
    void square(const Number& a, Number& result) const
    {
        // In decimal, 23 squared this way is 2 * 3 = 6, doubled to 12 tens, plus the squares 9 and
        // 400, giving 529.
        Limb product[2 * LIMBS + 1] = {};
        for (int i = 0; i < LIMBS; ++i)
        {
            Limb carry = 0;
            const Limb ai = a.limbs[i];
            for (int j = i + 1; j < LIMBS; ++j)
            {
                const DoubleLimb t = DoubleLimb(ai) * a.limbs[j] + product[i + j] + carry;
                product[i + j] = static_cast<Limb>(t);
                carry = static_cast<Limb>(t >> LIMB_BITS);
            }
            product[i + LIMBS] = carry;
        }
        // The cross products sum to less than half of the square, so doubling cannot push a bit
        // out of the top limb.
        ORV_ASSERT((product[2 * LIMBS - 1] >> (LIMB_BITS - 1)) == 0);
        for (int i = 2 * LIMBS - 1; i > 0; --i)
        {
            product[i] = (product[i] << 1) | (product[i - 1] >> (LIMB_BITS - 1));
        }
        product[0] <<= 1;
        Limb carry = 0;
        for (int i = 0; i < LIMBS; ++i)
        {
            // The square of limb i belongs at positions 2 * i and 2 * i + 1; the carry links one
            // pair to the next.
            const DoubleLimb d = DoubleLimb(a.limbs[i]) * a.limbs[i];
            const DoubleLimb low = DoubleLimb(product[2 * i]) + static_cast<Limb>(d) + carry;
            product[2 * i] = static_cast<Limb>(low);
            const DoubleLimb high = DoubleLimb(product[2 * i + 1]) + static_cast<Limb>(d >> LIMB_BITS) +
                                    static_cast<Limb>(low >> LIMB_BITS);
            product[2 * i + 1] = static_cast<Limb>(high);
            carry = static_cast<Limb>(high >> LIMB_BITS);
        }
        ORV_ASSERT(carry == 0);
        reduce(product, result);
    }

private:
    // Divides the 2 * LIMBS-limb product by the modulus and keeps the remainder.
    void reduce(Limb* u, Number& result) const
    {
        // Shift the dividend by the same amount as the divisor; u[2 * LIMBS] takes the overflow.
        if (m_Shift > 0)
        {
            u[2 * LIMBS] = u[2 * LIMBS - 1] >> (LIMB_BITS - m_Shift);
            for (int i = 2 * LIMBS - 1; i > 0; --i)
            {
                u[i] = (u[i] << m_Shift) | (u[i - 1] >> (LIMB_BITS - m_Shift));
            }
            u[0] <<= m_Shift;
        }
        const Limb* v = m_Normalised;
        const Limb vTop = v[LIMBS - 1];
        const Limb vNext = v[LIMBS - 2];
        for (int j = LIMBS; j >= 0; --j)
        {
            // Estimates one quotient limb from the top two limbs of the current remainder. It can
            // come out too large, but not too small.
            const DoubleLimb numerator = (DoubleLimb(u[j + LIMBS]) << LIMB_BITS) | u[j + LIMBS - 1];
            DoubleLimb qhat = numerator / vTop;
            DoubleLimb rhat = numerator % vTop;
            // The next divisor limb corrects the estimate, leaving it at most one too large. Once
            // rhat no longer fits in a limb the test could not succeed again, and shifting rhat
            // would lose bits, hence the break.
            while ((qhat >> LIMB_BITS) != 0 || qhat * vNext > ((rhat << LIMB_BITS) | u[j + LIMBS - 2]))
            {
                --qhat;
                rhat += vTop;
                if ((rhat >> LIMB_BITS) != 0)
                {
                    break;
                }
            }
            // Nothing to subtract; u[j + LIMBS] is already 0 here because the numerator was below
            // vTop.
            if (qhat == 0)
            {
                continue;
            }
            // u[j .. j + LIMBS] -= qhat * v
            const Limb q = static_cast<Limb>(qhat);
            Limb mulCarry = 0;
            Limb borrow = 0;
            for (int i = 0; i < LIMBS; ++i)
            {
                const DoubleLimb p = DoubleLimb(q) * v[i] + mulCarry;
                mulCarry = static_cast<Limb>(p >> LIMB_BITS);
                const Limb low = static_cast<Limb>(p);
                const Limb ui = u[i + j];
                const Limb diff = ui - low - borrow;
                // Two separate comparisons, because either subtracting low or subtracting the
                // earlier borrow can wrap, and low + borrow might itself overflow.
                borrow = (ui < low || (ui - low) < borrow) ? 1 : 0;
                u[i + j] = diff;
            }
            const Limb top = u[j + LIMBS];
            u[j + LIMBS] = top - mulCarry - borrow;
            const bool negative = top < mulCarry || (top - mulCarry) < borrow;
            if (negative)
            {
                // qhat was one too large: add the divisor back once.
                Limb carry = 0;
                for (int i = 0; i < LIMBS; ++i)
                {
                    const DoubleLimb s = DoubleLimb(u[i + j]) + v[i] + carry;
                    u[i + j] = static_cast<Limb>(s);
                    carry = static_cast<Limb>(s >> LIMB_BITS);
                }
                // The carry cancels the borrow left by the subtraction, so this limb wraps back to
                // 0.
                u[j + LIMBS] += carry;
                ORV_ASSERT(u[j + LIMBS] == 0);
            }
            else
            {
                ORV_ASSERT(u[j + LIMBS] == 0);
            }
        }
        // The remainder sits in u[0 .. LIMBS - 1], still shifted.
        for (int i = 0; i < LIMBS; ++i)
        {
            // Undoes the normalising shift. result is written only now, after the operands were
            // consumed, so it may be the same object as an operand of multiply or square.
            const Limb above = (i + 1 < LIMBS && m_Shift > 0) ? u[i + 1] << (LIMB_BITS - m_Shift) : 0;
            result.limbs[i] = (u[i] >> m_Shift) | above;
        }
        ORV_ASSERT(compare(u, v, LIMBS) < 0);
    }

    int m_Shift;
    Limb m_Normalised[LIMBS];
};

} // namespace

// All four buffers hold RSA_SIZE_BYTES bytes, big-endian. The inputs are copied first and result
// is written last, so result may overlap an input and stays untouched on failure.
CryptoStatus Rsa_ModExp(const std::uint8_t* base, const std::uint8_t* modulus, const std::uint8_t* exponent,
                        std::uint8_t* result)
{
    if (base == nullptr || modulus == nullptr || exponent == nullptr || result == nullptr)
    {
        return CRYPTO_FAILED;
    }
    const Number b = fromBytes(base);
    const Number m = fromBytes(modulus);
    const Number e = fromBytes(exponent);
    // The modulus must have 1009 to 1024 significant bits: its top 16 bits not all zero.
    if (isZero(e) || (m.limbs[LIMBS - 1] >> 48) == 0 || compare(b.limbs, m.limbs, LIMBS) >= 0)
    {
        return CRYPTO_FAILED;
    }

    const Modulus reducer(m);
    int bit = LIMBS * LIMB_BITS - 1;
    // Finds the highest set bit; the loop ends because a zero exponent was refused above.
    while (((e.limbs[bit / LIMB_BITS] >> (bit % LIMB_BITS)) & 1) == 0)
    {
        --bit;
    }
    // Starting from b accounts for the top bit. For exponent 5, binary 101, the loop squares to
    // b^2, squares to b^4 and multiplies to b^5. For exponent 1 it does not run, and b is already
    // below the modulus.
    Number accumulator = b;
    for (--bit; bit >= 0; --bit)
    {
        reducer.square(accumulator, accumulator);
        if ((e.limbs[bit / LIMB_BITS] >> (bit % LIMB_BITS)) & 1)
        {
            reducer.multiply(accumulator, b, accumulator);
        }
    }
    toBytes(accumulator, result);
    return CRYPTO_OK;
}

// Widens the exponent to a full big-endian number; 65537 ends in the bytes 00 01 00 01. An
// exponent of 0 and null pointers are refused by Rsa_ModExp.
CryptoStatus Rsa_ModExpWord(const std::uint8_t* base, const std::uint8_t* modulus, std::uint32_t exponent,
                            std::uint8_t* result)
{
    std::uint8_t exponentBytes[RSA_SIZE_BYTES] = {};
    exponentBytes[RSA_SIZE_BYTES - 4] = static_cast<std::uint8_t>(exponent >> 24);
    exponentBytes[RSA_SIZE_BYTES - 3] = static_cast<std::uint8_t>(exponent >> 16);
    exponentBytes[RSA_SIZE_BYTES - 2] = static_cast<std::uint8_t>(exponent >> 8);
    exponentBytes[RSA_SIZE_BYTES - 1] = static_cast<std::uint8_t>(exponent);
    return Rsa_ModExp(base, modulus, exponentBytes, result);
}

} // namespace orv::velmora::cryptolib::core
