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
    const auto fraction = x - UnitHelpers::truncateTowardsZero (x);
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
    within 2e-7; exactly 1 at 0 and exactly 0 at a quarter cycle, so a carrier at 0 Hz
    passes a signal bit for bit and its sine is silent. Only selects of ready values and
    minimum and maximum, so the loops that call it vectorise. */
inline float cosineOfCycles (float p) noexcept
{
    constexpr float twoPi = 6.2831855f;

    // The cosine is even and symmetric about half a cycle: fold onto [0, 0.5], then take
    // the sine of the distance to the quarter, a series over at most pi / 2.
    const auto magnitude = std::fabs (p);
    const auto a = std::min (magnitude, 1.0f - magnitude);
    const auto v = twoPi * (0.25f - a);
    const auto v2 = v * v;
    const auto sine = v * (1.0f + v2 * (-0.16666667f + v2 * (8.3333333e-3f + v2 * (-1.9841270e-4f
                        + v2 * (2.7557319e-6f + v2 * (-2.5052108e-8f + v2 * 1.6059044e-10f))))));

    const auto held = std::max (std::min (sine, 1.0f), -1.0f);
    return a == 0.0f ? 1.0f : held;
}

} // namespace Zenket::DSP::PhaseMath
