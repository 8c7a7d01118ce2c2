#pragma once

#include "framework/dsp/WideClones.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

/*  Exponential and logarithm for loops that need one per sample. The C library's calls cost
    tens of instructions each and keep a loop from vectorising; these are branch-free
    polynomial forms (range reduction by powers of two, a minimax polynomial on the rest)
    whose loops the compiler vectorises. Their error bounds, against the exact value, are
    checked over every input range they serve by the tests:

    - approximateExp (x): within 2^-22 of exp (x) relative (2 units in the last place) down
      to 2^-125, within 2^-125 absolute below that (x < -86.64 gives 0: no denormals);
      +infinity above 88.72, NaN for NaN.
    - approximateLog (x): within 2^-22 of ln (x) relative plus 2^-27 absolute for every
      positive x, denormals included; the lowest float for 0 and below (never -infinity or
      NaN from a number), +infinity for +infinity, NaN for NaN.

    - approximatePower (x, y): |x|^y (-0 is 0) for finite y, worked out in double
      precision and rounded once: within half a unit in the last place of the exact value
      plus 2^-40 relative (the correctly rounded result but for values within 2^-40 of a
      rounding tie), denormal results included; 0^y is 0 for y > 0, 1 for y = 0 and
      +infinity for y < 0.
    - approximateFloatPower (x, y): x^y for x in 0..1 and finite y, as
      approximateExp (y approximateLog (x)) in float: within (2^-21 + 2^-22 |ln x^y|) of
      x^y relative plus 2^-124 absolute (results below about 2^-125 are 0: no denormals);
      1^y is exactly 1, 0^y is 0 for y > 0, 1 for y = 0 and +infinity for y < 0. Several
      times cheaper than approximatePower, for values that move on every sample.

    Not bit for bit the C library's values: a path whose output must match the library's
    keeps the library's calls.
*/

namespace Zenket::DSP
{

namespace detail
{
    /** x rounded to the nearest integer (ties to even in the default rounding mode), for
        |x| below 2^22: the addition rounds away the fraction, the subtraction is exact. */
    ZENKET_CLONE_INLINE float roundedByAddition (float x) noexcept
    {
        constexpr auto shifter = 12582912.0f; // 1.5 x 2^23
        return (x + shifter) - shifter;
    }

    /** The polynomial with these coefficients (the highest power's first) at x, by
        Horner's rule. */
    template <typename T>
    ZENKET_CLONE_INLINE T horner (T, T last) noexcept
    {
        return last;
    }

    template <typename T, typename... Rest>
    ZENKET_CLONE_INLINE T horner (T x, T first, T next, Rest... rest) noexcept
    {
        return horner (x, first * x + next, rest...);
    }

    /** 2^n for an integral n in -126..127, built from its exponent bits. */
    ZENKET_CLONE_INLINE float powerOfTwo (float n) noexcept
    {
        return std::bit_cast<float> ((std::int32_t) (n + 127.0f) << 23);
    }
} // namespace detail

namespace detail
{
    constexpr auto expHighest = 88.72283f; // ln of the largest float
    constexpr auto expLowest = -86.64339f; // ln 2^-125: 2^(n - 1) stays a normal float

    /** The power n of the scale 2^n that approximateExp takes x (within [expLowest,
        expHighest]) to, as a float. It never falls as x rises. */
    ZENKET_CLONE_INLINE float expScaleOf (float clamped) noexcept
    {
        constexpr auto log2e = 1.44269504f;
        return roundedByAddition (clamped * log2e);
    }

    /** exp (r) for |r| <= ln 2 / 2: approximateExp's polynomial. */
    ZENKET_CLONE_INLINE float expOfReduced (float r) noexcept
    {
        const auto p = horner (r, 1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f,
                               1.6666665459e-1f, 5.0000001201e-1f);
        return p * (r * r) + r + 1.0f;
    }

    /** approximateExp's range reduction of x within [expLowest, expHighest] by its scale's
        power n: x - n ln 2, for the polynomial. */
    ZENKET_CLONE_INLINE float expReducedOf (float clamped, float n) noexcept
    {
        constexpr auto ln2High = 0.693359375f; // ln 2 in two parts: n ln2High is exact
        constexpr auto ln2Low = -2.12194440e-4f;
        return (clamped - n * ln2High) - n * ln2Low;
    }

    /** approximateExp's polynomial form of x within [expLowest, expHighest]: the range
        reduction, the polynomial and the scale. */
    ZENKET_CLONE_INLINE float expOfClamped (float clamped) noexcept
    {
        const auto n = expScaleOf (clamped);
        const auto expR = expOfReduced (expReducedOf (clamped, n));

        // 2^128 is not a float: the scale is 2^(n - 1) x 2 (exact).
        return expR * powerOfTwo (n - 1.0f) * 2.0f;
    }
} // namespace detail

ZENKET_CLONE_INLINE float approximateExp (float x) noexcept
{
    using detail::expHighest, detail::expLowest;

    // NaN takes the top as well (a conversion of NaN to int is undefined); the last select
    // gives it back.
    const auto clamped = x <= expHighest ? (x >= expLowest ? x : expLowest) : expHighest;
    const auto result = detail::expOfClamped (clamped);

    // Selects rather than branches, so that loops vectorise.
    const auto underflow = x < expLowest ? 0.0f : result;
    const auto overflow = x > expHighest ? std::numeric_limits<float>::infinity() : underflow;
    return x != x ? x : overflow;
}

/** approximateExp of a number at most 0 (not NaN), to the bit, without the steps that
    answer the other inputs: for loops that know their inputs are such. At most 1. */
ZENKET_CLONE_INLINE float approximateExpOfNonPositive (float x) noexcept
{
    const auto clamped = x >= detail::expLowest ? x : detail::expLowest;
    const auto result = detail::expOfClamped (clamped);
    return x < detail::expLowest ? 0.0f : result;
}

/** True when approximateExp takes x, and every number from x up to 0, without a scale
    (x from about -ln 2 / 2 up to 0): there approximateExpWithoutScale gives its values. */
ZENKET_CLONE_INLINE bool expNeedsNoScale (float x) noexcept
{
    return x <= 0.0f && x >= detail::expLowest && detail::expScaleOf (x) == 0.0f;
}

/** approximateExp of an x for which expNeedsNoScale holds, to the bit, with neither the
    range reduction nor the scale: both change nothing there (the reduced value is x, or +0
    for -0, whose exponential is 1 as well; the scale is 2^-1 x 2, exact on the way). */
ZENKET_CLONE_INLINE float approximateExpWithoutScale (float x) noexcept
{
    return detail::expOfReduced (x);
}

/** True when approximateExp takes x, and every number from x up to 0, without its clamp and
    with a scale whose product with the polynomial is a normal float (x from -85 up to 0):
    there approximateExpWithNormalScale gives its values. */
ZENKET_CLONE_INLINE bool expHasNormalScale (float x) noexcept
{
    return x <= 0.0f && x >= -85.0f;
}

/** approximateExp of an x for which expHasNormalScale holds, to the bit, without the clamp,
    the underflow's select and the scale's split in two: the scale's power n is -123 at the
    lowest, so the product of the polynomial (from about 0.7 up) and 2^(n - 1) is a normal
    float, and it and the doubling are exact, as the product with 2^n is. */
ZENKET_CLONE_INLINE float approximateExpWithNormalScale (float x) noexcept
{
    const auto n = detail::expScaleOf (x);
    return detail::expOfReduced (detail::expReducedOf (x, n)) * detail::powerOfTwo (n);
}

namespace detail
{
    /** approximateLog's polynomial form of a positive normal number x times 2^-adjust (adjust
        0 or -23): the range reduction, the polynomial and the exponent's share. */
    template <bool adjusted>
    ZENKET_CLONE_INLINE float logOfScaled (float scaled, float adjust) noexcept
    {
        constexpr auto ln2High = 0.693359375f;
        constexpr auto ln2Low = -2.12194440e-4f;
        const auto bits = std::bit_cast<std::uint32_t> (scaled);

        // x = 2^e (1 + m) with 1 + m in [sqrt (1/2), sqrt (2)); unsigned arithmetic, as the
        // bits of a negative x (answered apart below) would overflow a signed one.
        constexpr std::uint32_t sqrtHalfBits = 0x3f3504f3;
        const auto exponentBits = (std::int32_t) (bits - sqrtHalfBits) >> 23;
        const auto m = std::bit_cast<float> (bits - ((std::uint32_t) exponentBits << 23)) - 1.0f;
        // (An adjustment of 0 would add nothing: a converted integer is never -0.)
        const auto e = adjusted ? (float) exponentBits + adjust : (float) exponentBits;

        // ln (1 + m) for m in [sqrt (1/2) - 1, sqrt (2) - 1).
        const auto z = m * m;
        const auto p = detail::horner (m, 7.0376836292e-2f, -1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f,
                                       1.4249322787e-1f, -1.6668057665e-1f, 2.0000714765e-1f, -2.4999993993e-1f,
                                       3.3333331174e-1f);
        const auto tail = p * m * z + e * ln2Low - 0.5f * z;
        return (m + tail) + e * ln2High;
    }
}

ZENKET_CLONE_INLINE float approximateLog (float x) noexcept
{
    constexpr auto smallestNormal = std::numeric_limits<float>::min();

    // Denormals are scaled into the normal range first, their exponent given back below.
    const auto isDenormal = x < smallestNormal;
    const auto scaled = isDenormal ? x * 8388608.0f : x; // 2^23
    const auto result = detail::logOfScaled<true> (scaled, isDenormal ? -23.0f : 0.0f);

    const auto belowZero = x > 0.0f ? result : std::numeric_limits<float>::lowest();
    const auto infinite = x == std::numeric_limits<float>::infinity() ? x : belowZero;
    return x != x ? x : infinite;
}

/** approximateLog of a positive, normal, finite x, to the bit, without the steps that
    answer the other inputs: for loops that know their inputs are such. */
ZENKET_CLONE_INLINE float approximateLogOfNormal (float x) noexcept
{
    return detail::logOfScaled<false> (x, 0.0f);
}

ZENKET_CLONE_INLINE float approximatePower (float x, float y) noexcept
{
    // x = 2^e m with m in [sqrt (1/2), sqrt (2)), in double, where every float is normal:
    // only 64-bit lanes from here on (the exponent taken to a double by its bits).
    const auto wide = (double) std::fabs (x);
    const auto bits = std::bit_cast<std::uint64_t> (wide);
    const auto field = std::bit_cast<double> ((bits >> 52) | 0x4330000000000000u) - (4503599627370496.0 + 1023.0);
    const auto whole = std::bit_cast<double> ((bits & 0x000fffffffffffffu) | 0x3ff0000000000000u);
    const auto high = whole > 1.4142135623730951;
    const auto m = high ? whole * 0.5 : whole;
    const auto e = high ? field + 1.0 : field;

    // ln m = 2 atanh (s), s = (m - 1) / (m + 1), |s| < 0.172: the series to s^13.
    const auto s = (m - 1.0) / (m + 1.0);
    const auto s2 = s * s;
    const auto series = detail::horner (s2, 1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0);
    const auto log2X = e + 2.0 * s * series * 1.4426950408889634;

    // 0 (the only float whose double has the exponent field 0) stands far beyond the ends:
    // 0 for y > 0, 1 for y = 0, infinity for y < 0. Selects on the 64-bit lanes alone, and
    // none on y, which would keep the loop from vectorising.
    const auto wideY = (double) y;
    const auto zeroProduct = wideY * -1.0e300;
    const auto product = field == -1023.0 ? zeroProduct : wideY * log2X;

    // 2^t = 2^n 2^f, n the nearest integer, |f| <= 1/2; t held where float results end.
    const auto t = product > 130.0 ? 130.0 : (product < -160.0 ? -160.0 : product);
    constexpr auto shifter = 6755399441055744.0; // 1.5 x 2^52
    const auto n = (t + shifter) - shifter;
    const auto g = (t - n) * 0.6931471805599453;
    const auto p = detail::horner (g, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0,
                                   1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0);

    // 2^n from the low bits of n + 1023 + 2^52 moved into the exponent.
    const auto biased = std::bit_cast<std::uint64_t> (n + (4503599627370496.0 + 1023.0));
    return (float) (p * std::bit_cast<double> (biased << 52));
}

ZENKET_CLONE_INLINE float approximateFloatPower (float x, float y) noexcept
{
    // ln 0 comes back as the lowest float, so that 0 needs no select: its product with y is
    // far below (or, for y < 0, above) every result, and 0 times it is 0.
    return approximateExp (y * approximateLog (x));
}

} // namespace Zenket::DSP
