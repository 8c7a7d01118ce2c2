#pragma once

#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

/*  Phase arithmetic in cycles, shared by the phasor and the units built on it. Plain
    branch-free expressions, so the loops that call them vectorise.
*/

namespace Zenket::DSP::PhaseMath
{

/** x - trunc (x), in (-1, 1); NaN and the infinities give 0, so a bad phase never
    reaches a table, a cosine or a stored state. */
inline float fractionOf (float x) noexcept
{
    // From 2^23 on every float is whole; the whole part is taken of x held inside that,
    // and what is left at the ends (and of NaN and the infinities) is not below 1 and gives
    // 0. One select on the result alone, so the loops that call it vectorise.
    constexpr float limit = 8388608.0f;
    const auto inRange = x > -limit ? (x < limit ? x : limit) : -limit;
    const auto fraction = x - (float) (std::int32_t) inRange;
    return std::fabs (fraction) < 1.0f ? fraction : 0.0f;
}

/** x - trunc (x) in double; values from 2^52 on are whole numbers (and NaN gives 0). */
inline double fractionOf (double x) noexcept
{
    if (! (std::fabs (x) < 4503599627370496.0))
        return 0.0;

    return x - (double) (std::int64_t) x;
}

/** The phase x brought into one cycle, on the side its frequency runs: [0, 1) while the
    phase rises, (-1, 0] while it falls, and left on its own side when it stands still.
    Taking the side from the frequency rather than from where a block happened to end keeps
    the phase the same number however the host splits its blocks. */
inline double wrapPhase (double x, double increment) noexcept
{
    auto fraction = fractionOf (x);

    if (increment > 0.0 && fraction < 0.0)
        fraction += 1.0;
    else if (increment < 0.0 && fraction > 0.0)
        fraction -= 1.0;

    return fraction;
}

/** A phase wrapped in double, as a float: a value a hair inside +-1 rounds to +-1 as a
    float, which is the whole cycle 0. */
inline float toFloatPhase (double wrapped) noexcept
{
    const auto phase = (float) wrapped;
    return std::fabs (phase) < 1.0f ? phase : 0.0f;
}

/** cos (2 pi p) for a phase p in cycles within (-1, 1), as the phasor gives them, to
    within 2e-7 of the exact cosine. The phase is folded onto a = [0, 0.5] of a cycle
    first, so p, -p and 1 - p give the same value: a phase one ulp below a whole cycle and
    one at 0 are the same cosine, whichever side of the wrap a split puts it on. Near a
    whole and a half cycle the cosine's even series in the distance to them rounds to
    exactly 1 and -1 there, as the library's cosine does; around the quarter the sine's
    series in the distance to it is exactly 0 at it, so a carrier at 0 Hz passes a signal
    bit for bit and its sine is silent. Only selects of ready values, so the loops that call
    it vectorise. */
inline float cosineOfCycles (float p) noexcept
{
    constexpr float twoPi = 6.2831855f;

    const auto magnitude = std::fabs (p);
    const auto a = std::min (magnitude, 1.0f - magnitude);

    // Each distance is exact (the operands lie within a factor of two of each other), and
    // at most an eighth of a cycle: both series converge to well below a float's unit there.
    const auto nearHalf = a > 0.375f;
    const auto nearQuarter = a > 0.125f && a <= 0.375f;
    const auto toHalf = 0.5f - a;
    const auto x = twoPi * (nearHalf ? toHalf : a);
    const auto x2 = x * x;
    const auto even = 1.0f + x2 * (-0.5f + x2 * (4.1666668e-2f + x2 * (-1.3888889e-3f + x2 * (2.4801588e-5f
                        + x2 * -2.7557319e-7f))));

    const auto v = twoPi * (0.25f - a);
    const auto v2 = v * v;
    const auto odd = v * (1.0f + v2 * (-0.16666667f + v2 * (8.3333338e-3f + v2 * (-1.9841270e-4f + v2 * 2.7557319e-6f))));

    const auto signedEven = nearHalf ? -even : even;
    const auto cosine = nearQuarter ? odd : signedEven;
    return std::max (std::min (cosine, 1.0f), -1.0f);
}

} // namespace Zenket::DSP::PhaseMath
