// SHA-1 block function on the x86 SHA extensions. Compiled for those instructions by
// function attribute only, so the rest of the library runs on any x86-64; it is called only
// after the processor has reported them.

#include "files/crypto/Sha1Blocks.h"
#include "platform/common/errors/AssertFatal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KARVEX_SHA1_X86 1
#endif

namespace orv::velmora::cryptolib::core
{

#if defined(KARVEX_SHA1_X86)

bool sha1ShaExtensionsAvailable()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
    {
        return false;
    }
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
    {
        return false;
    }
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// Registers hold four schedule words each, W[4g] in the top lane. Group g + 4 of the schedule
// is msg2(msg1(G[g], G[g+1]) ^ G[g+2], G[g+3]); E of each group of four rounds comes from
// sha1nexte over the ABCD that entered the previous group.
#define SHA1_NEXT_GROUP(g)                                                                                   \
    w[(g)&3] = _mm_sha1msg2_epu32(                                                                           \
        _mm_xor_si128(_mm_sha1msg1_epu32(w[(g)&3], w[((g) + 1) & 3]), w[((g) + 2) & 3]), w[((g) + 3) & 3])
#define SHA1_FOUR_ROUNDS(g)                                                                                  \
    e = _mm_sha1nexte_epu32(previous, w[(g)&3]);                                                             \
    previous = abcd;                                                                                         \
    abcd = _mm_sha1rnds4_epu32(abcd, e, (g) / 5)
#define SHA1_SCHEDULED_ROUNDS(g)                                                                             \
    SHA1_NEXT_GROUP(g);                                                                                      \
    SHA1_FOUR_ROUNDS(g)

__attribute__((target("sha,sse4.1,ssse3"))) void
sha1BlocksShaExtensions(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

    for (; count > 0; --count, blocks += SHA1_BLOCK_SIZE)
    {
        const __m128i abcdSaved = abcd;
        const __m128i e0Saved = e0;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
        {
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)),
                                    byteSwap);
        }
        __m128i e = _mm_add_epi32(e0, w[0]);
        __m128i previous = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
        SHA1_FOUR_ROUNDS(1);
        SHA1_FOUR_ROUNDS(2);
        SHA1_FOUR_ROUNDS(3);
        SHA1_SCHEDULED_ROUNDS(4);
        SHA1_SCHEDULED_ROUNDS(5);
        SHA1_SCHEDULED_ROUNDS(6);
        SHA1_SCHEDULED_ROUNDS(7);
        SHA1_SCHEDULED_ROUNDS(8);
        SHA1_SCHEDULED_ROUNDS(9);
        SHA1_SCHEDULED_ROUNDS(10);
        SHA1_SCHEDULED_ROUNDS(11);
        SHA1_SCHEDULED_ROUNDS(12);
        SHA1_SCHEDULED_ROUNDS(13);
        SHA1_SCHEDULED_ROUNDS(14);
        SHA1_SCHEDULED_ROUNDS(15);
        SHA1_SCHEDULED_ROUNDS(16);
        SHA1_SCHEDULED_ROUNDS(17);
        SHA1_SCHEDULED_ROUNDS(18);
        SHA1_SCHEDULED_ROUNDS(19);
        e0 = _mm_sha1nexte_epu32(previous, e0Saved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef SHA1_NEXT_GROUP
#undef SHA1_FOUR_ROUNDS
#undef SHA1_SCHEDULED_ROUNDS

#else

bool sha1ShaExtensionsAvailable()
{
    return false;
}

void sha1BlocksShaExtensions(std::uint32_t*, const std::uint8_t*, std::size_t)
{
    ::orv::common::errors::assertFatalExit("SHA extensions called on a processor without them");
}

#endif

} // namespace orv::velmora::cryptolib::core
