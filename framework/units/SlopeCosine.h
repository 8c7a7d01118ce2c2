#pragma once

#include "framework/units/Phasor.h"

#include <array>
#include <cstddef>
#include <limits>

namespace Zenket::DSP
{

/** The cosine of a phasor's steady run, straight from its slopes: cos (2 pi (phase + offset))
    for the phases anchor + (first + i) increment, to within 1e-9 of the exact value (the
    float phases and the folded series cost up to about 1e-6).

    Along a slope the phase at sample p is that at the start of its stretch of 256, turned
    on by p mod 256 increments: one library cosine and sine per stretch, then a product with
    a table of the turns. Each value depends only on where it lies on its slope, never on
    where a call starts, so the output is the same however the calls are split. The table
    is made again when the increment changes, by turning one library turn on step by step
    (each entry within about 1e-13 of its own library value).
*/
class SlopeCosine
{
public:
    static constexpr std::size_t stretch = 256;

    /** Writes each piece of run from out + its position. Audio thread; allocates nothing. */
    void render (const Phasor::SteadyRun& run, float* out) noexcept;

private:
    void makeTable (double increment) noexcept;

    double tableIncrement = std::numeric_limits<double>::quiet_NaN();
    std::array<double, stretch> cosines {};
    std::array<double, stretch> sines {};
};

} // namespace Zenket::DSP
