#pragma once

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
    // Floats from 2^23 on are whole numbers; below it the integer conversion truncates.
    const auto whole = std::fabs (x) < 8388608.0f ? (float) (std::int32_t) x : x;
    const auto fraction = x - whole;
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

/** cos (2 pi p) for a phase p in cycles, to within 2e-7; exactly 1, 0 and -1 at whole,
    quarter and half cycles. */
inline float cosineOfCycles (float p) noexcept
{
    constexpr float twoPi = 6.2831855f;

    // Fold onto [0, 0.5]: the cosine is even and symmetric about half a cycle.
    auto a = std::fabs (fractionOf (p));
    a = a > 0.5f ? 1.0f - a : a;

    // Octants: near 0 and 0.5 a cosine series, around 0.25 a sine series of the distance
    // to the quarter, each over at most pi / 4.
    const auto nearHalf = a > 0.375f;
    const auto u = twoPi * (nearHalf ? 0.5f - a : a);
    const auto v = twoPi * (0.25f - a);

    const auto u2 = u * u;
    const auto cosine = 1.0f + u2 * (-0.5f + u2 * (4.1666668e-2f + u2 * (-1.3888889e-3f + u2 * (2.4801587e-5f + u2 * -2.7557319e-7f))));

    const auto v2 = v * v;
    const auto sine = v * (1.0f + v2 * (-0.16666667f + v2 * (8.3333333e-3f + v2 * (-1.9841270e-4f + v2 * 2.7557319e-6f))));

    const auto nearQuarter = a > 0.125f && ! nearHalf;
    return nearQuarter ? sine : (nearHalf ? -cosine : cosine);
}

} // namespace Zenket::DSP::PhaseMath
