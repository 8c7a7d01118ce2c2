#include "framework/units/SlopeCosine.h"

#include "framework/dsp/SameBits.h"
#include "framework/dsp/WideClones.h"
#include "framework/units/PhaseMath.h"

#include <algorithm>
#include <cmath>

#if ZENKET_WIDE_VERSIONS
 #include <immintrin.h>
#endif

namespace Zenket::DSP
{

namespace
{
    constexpr double twoPi = 6.283185307179586;

    /** out[j] = c cos (k0 + j) - s sin (k0 + j) turns, as floats. */
    ZENKET_WIDE_CLONES
    void turn (double c, double s, const double* cosines, const double* sines, float* out, std::size_t n) noexcept
    {
        for (std::size_t j = 0; j < n; ++j)
            out[j] = (float) (c * cosines[j] - s * sines[j]);
    }

    /** turn, each value then held to -1..1 (with c and s finite, as the table is, every
        value is finite). */
    ZENKET_WIDE_CLONES
    void turnLimited (double c, double s, const double* cosines, const double* sines, float* out, std::size_t n) noexcept
    {
        for (std::size_t j = 0; j < n; ++j)
            out[j] = std::min (std::max ((float) (c * cosines[j] - s * sines[j]), -1.0f), 1.0f);
    }

    /** turnLimited (hold) or turn, then each value mapped to 0..1 (the product by 0.5 is
        exact, so a fused multiply-add rounds it as the two steps do). */
    template <bool hold>
    ZENKET_CLONE_INLINE void plainToUnitRange (double c, double s, const double* cosines, const double* sines, float* out,
                                                std::size_t n) noexcept
    {
        for (std::size_t j = 0; j < n; ++j)
        {
            const auto x = (float) (c * cosines[j] - s * sines[j]);
            out[j] = (hold ? std::min (std::max (x, -1.0f), 1.0f) : x) * 0.5f + 0.5f;
        }
    }

    ZENKET_PLAIN_VERSION
    void unitRangeVersions (double c, double s, const double* cosines, const double* sines, float* out, std::size_t n) noexcept
    {
        plainToUnitRange<true> (c, s, cosines, sines, out, n);
    }

    ZENKET_PLAIN_VERSION
    void unheldUnitRangeVersions (double c, double s, const double* cosines, const double* sines, float* out, std::size_t n) noexcept
    {
        plainToUnitRange<false> (c, s, cosines, sines, out, n);
    }

   #if ZENKET_WIDE_VERSIONS
    /** The same steps eight at a time. No value is a NaN (c, s and the table are finite), so
        the limits are the vector maximum and minimum (x > -1 ? x : -1 is std::max (x, -1) for
        every number), where the compiler's own form of std::max, which keeps a NaN, spends
        compares and blends on it. The halving comes first, on c and s: halving a double or
        a float is exact, so each product, the difference and its float are the halves of
        the plain steps' (where a float would be subnormal, either form adds to 0.5 as 0.5),
        and the held value is the half of the plain one, held to -0.5..0.5: the same sums. */
    template <bool hold>
    __attribute__ ((target ("avx2"), always_inline)) inline void wideToUnitRange (double c, double s, const double* cosines,
                                                                                   const double* sines, float* out,
                                                                                   std::size_t n) noexcept
    {
        const auto vc = _mm256_set1_pd (c * 0.5), vs = _mm256_set1_pd (s * 0.5);
        const auto lowest = _mm256_set1_ps (-0.5f), highest = _mm256_set1_ps (0.5f), half = _mm256_set1_ps (0.5f);
        std::size_t j = 0;

        for (; j + 8 <= n; j += 8)
        {
            const auto low = _mm256_sub_pd (_mm256_mul_pd (vc, _mm256_loadu_pd (cosines + j)),
                                            _mm256_mul_pd (vs, _mm256_loadu_pd (sines + j)));
            const auto high = _mm256_sub_pd (_mm256_mul_pd (vc, _mm256_loadu_pd (cosines + j + 4)),
                                             _mm256_mul_pd (vs, _mm256_loadu_pd (sines + j + 4)));
            const auto x = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (low)), _mm256_cvtpd_ps (high), 1);
            const auto held = hold ? _mm256_min_ps (_mm256_max_ps (x, lowest), highest) : x;
            _mm256_storeu_ps (out + j, _mm256_add_ps (held, half));
        }

        plainToUnitRange<hold> (c, s, cosines + j, sines + j, out + j, n - j);
    }

    ZENKET_WIDE_VERSION
    void unitRangeVersions (double c, double s, const double* cosines, const double* sines, float* out, std::size_t n) noexcept
    {
        wideToUnitRange<true> (c, s, cosines, sines, out, n);
    }

    ZENKET_WIDE_VERSION
    void unheldUnitRangeVersions (double c, double s, const double* cosines, const double* sines, float* out, std::size_t n) noexcept
    {
        wideToUnitRange<false> (c, s, cosines, sines, out, n);
    }
   #endif

    /** The versions of turnLimitedToUnitRange and of the same without the hold, chosen here
        (a pointer to them is not one). */
    void turnLimitedToUnitRange (double c, double s, const double* cosines, const double* sines, float* out, std::size_t n) noexcept
    {
        unitRangeVersions (c, s, cosines, sines, out, n);
    }

    void turnToUnitRange (double c, double s, const double* cosines, const double* sines, float* out, std::size_t n) noexcept
    {
        unheldUnitRangeVersions (c, s, cosines, sines, out, n);
    }

    /** Whether every value of a stretch turned by c and s lies within -1..1 as a float, so
        that the hold changes none: by Cauchy-Schwarz each is within the product of the two
        norms (squared here, tableNorm the table's largest), and a double below 1 + 2^-24
        rounds to a float of at most 1. The margin left (about 2^-25) is far beyond the few
        roundings of the products and of this test. */
    bool withinHold (double c, double s, double tableNorm) noexcept
    {
        return (c * c + s * s) * tableNorm <= 1.0 + 0x1.0p-24;
    }

    /** The angle of phase plus offset, within one cycle, in radians. */
    double angleOf (double phase, double offset) noexcept
    {
        return twoPi * PhaseMath::fractionOf (PhaseMath::fractionOf (phase) + offset);
    }
} // namespace

void SlopeCosine::makeTable (double increment) noexcept
{
    tableIncrement = increment;

    // A few thousand instructions whenever the rate moves on, where a library pair per
    // entry would cost the block several times over.
    const auto c = std::cos (twoPi * increment), s = std::sin (twoPi * increment);
    cosines[0] = 1.0;
    sines[0] = 0.0;

    // The largest squared norm of the entries, the first's exactly 1.
    tableNorm = 1.0;

    for (std::size_t k = 1; k < stretch; ++k)
    {
        cosines[k] = cosines[k - 1] * c - sines[k - 1] * s;
        sines[k] = sines[k - 1] * c + cosines[k - 1] * s;
        tableNorm = std::max (tableNorm, cosines[k] * cosines[k] + sines[k] * sines[k]);
    }
}

void SlopeCosine::cosineAndSine (double angle, double& c, double& s) noexcept
{
    if (! sameBits (angle, lastAngle))
    {
        lastAngle = angle;
        lastCosine = std::cos (angle);
        lastSine = std::sin (angle);
    }

    c = lastCosine;
    s = lastSine;
}

void SlopeCosine::renderPiece (const Phasor::SteadyPiece& piece, double offset, std::size_t skip, std::size_t count,
                               Response response, float* out, Finish finish) noexcept
{
    if (! (piece.increment == tableIncrement))
        makeTable (piece.increment);

    auto position = (std::size_t) piece.first + skip;
    auto* o = out + piece.at + skip;

    for (std::size_t left = count; left > 0;)
    {
        const auto k = position % stretch;
        const auto n = std::min (stretch - k, left);

        // The phase at the start of the stretch, the offset added, within one cycle; the
        // response turns it on (by 1 and 0 it changes no bit).
        const auto angle = angleOf (piece.anchor + (double) (position - k) * piece.increment, offset);
        double c, s;
        cosineAndSine (angle, c, s);
        const auto tc = response.gainCosine * c - response.gainSine * s, ts = response.gainCosine * s + response.gainSine * c;

        // Where no value can leave -1..1, the hold is left out: it would change none.
        const auto held = finish != asIs && ! withinHold (tc, ts, tableNorm);
        const auto turned = finish == limitedToUnitRange ? (held ? turnLimitedToUnitRange : turnToUnitRange)
                          : held                         ? turnLimited
                                                         : turn;
        turned (tc, ts, cosines.data() + k, sines.data() + k, o, n);

        position += n;
        o += n;
        left -= n;
    }
}

void SlopeCosine::valuesBefore (const Phasor::SteadyPiece& piece, double offset, std::uint64_t position,
                                Response response, std::size_t count, double* inputs, double* outputs) noexcept
{
    if (! (piece.increment == tableIncrement))
        makeTable (piece.increment);

    // Turned back from position by k + 1 increments: cos (a - b) = cos a cos b + sin a sin b.
    const auto angle = angleOf (piece.anchor + (double) position * piece.increment, offset);
    double c, s;
    cosineAndSine (angle, c, s);
    const auto rc = response.gainCosine * c - response.gainSine * s, rs = response.gainCosine * s + response.gainSine * c;

    for (std::size_t k = 0; k < std::min (count, stretch - 1); ++k)
    {
        inputs[k] = (double) (float) (c * cosines[k + 1] + s * sines[k + 1]);
        outputs[k] = rc * cosines[k + 1] + rs * sines[k + 1];
    }
}

} // namespace Zenket::DSP
