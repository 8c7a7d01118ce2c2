#include "framework/units/FiniteCopy.h"

#if ZENKET_WIDE_VERSIONS
 #include <immintrin.h>
#endif

namespace Zenket::DSP::FiniteCopy
{

void Plain::copyFinitePair (const float* __restrict left, const float* __restrict right, float* __restrict dryLeft,
                            float* __restrict wetLeft, float* __restrict dryRight, float* __restrict wetRight,
                            std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto x = left[i];
        const auto y = x - x == 0.0f ? x : 0.0f;
        dryLeft[i] = y;
        wetLeft[i] = y;
        const auto u = right[i];
        const auto v = u - u == 0.0f ? u : 0.0f;
        dryRight[i] = v;
        wetRight[i] = v;
    }
}

ZENKET_PLAIN_VERSION
void copyFinitePair (const float* __restrict left, const float* __restrict right, float* __restrict dryLeft,
                     float* __restrict wetLeft, float* __restrict dryRight, float* __restrict wetRight,
                     std::size_t n) noexcept
{
    Plain::copyFinitePair (left, right, dryLeft, wetLeft, dryRight, wetRight, n);
}

#if ZENKET_WIDE_VERSIONS
namespace
{
    /** x - x is 0 exactly for a finite x, NaN otherwise: the mask keeps x or makes it +0. */
    __attribute__ ((target ("avx2"), always_inline)) inline __m256 finiteOrZero (__m256 x) noexcept
    {
        return _mm256_and_ps (x, _mm256_cmp_ps (_mm256_sub_ps (x, x), _mm256_setzero_ps(), _CMP_EQ_OQ));
    }
} // namespace

// Eight samples at a time in the processor's own operations, and the last few under a mask:
// the compiler's own loop pays a short call more to set up and leave (a four-wide step and
// an unrolled tail) than the call's samples do.
ZENKET_WIDE_VERSION
void copyFinitePair (const float* __restrict left, const float* __restrict right, float* __restrict dryLeft,
                     float* __restrict wetLeft, float* __restrict dryRight, float* __restrict wetRight,
                     std::size_t n) noexcept
{
    std::size_t i = 0;

    for (; i + 8 <= n; i += 8)
    {
        const auto y = finiteOrZero (_mm256_loadu_ps (left + i));
        _mm256_storeu_ps (dryLeft + i, y);
        _mm256_storeu_ps (wetLeft + i, y);
        const auto v = finiteOrZero (_mm256_loadu_ps (right + i));
        _mm256_storeu_ps (dryRight + i, v);
        _mm256_storeu_ps (wetRight + i, v);
    }

    if (i < n)
    {
        // The lanes below the count; the others are neither read nor written.
        const auto mask = _mm256_cmpgt_epi32 (_mm256_set1_epi32 ((int) (n - i)), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
        const auto y = finiteOrZero (_mm256_maskload_ps (left + i, mask));
        _mm256_maskstore_ps (dryLeft + i, mask, y);
        _mm256_maskstore_ps (wetLeft + i, mask, y);
        const auto v = finiteOrZero (_mm256_maskload_ps (right + i, mask));
        _mm256_maskstore_ps (dryRight + i, mask, v);
        _mm256_maskstore_ps (wetRight + i, mask, v);
    }
}
#endif

} // namespace Zenket::DSP::FiniteCopy
