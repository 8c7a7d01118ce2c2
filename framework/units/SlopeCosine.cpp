#include "framework/units/SlopeCosine.h"

#include "framework/dsp/WideClones.h"
#include "framework/units/PhaseMath.h"

#include <algorithm>
#include <cmath>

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
} // namespace

void SlopeCosine::makeTable (double increment) noexcept
{
    tableIncrement = increment;

    // A few thousand instructions whenever the rate moves on, where a library pair per
    // entry would cost the block several times over.
    const auto c = std::cos (twoPi * increment), s = std::sin (twoPi * increment);
    cosines[0] = 1.0;
    sines[0] = 0.0;

    for (std::size_t k = 1; k < stretch; ++k)
    {
        cosines[k] = cosines[k - 1] * c - sines[k - 1] * s;
        sines[k] = sines[k - 1] * c + cosines[k - 1] * s;
    }
}

void SlopeCosine::render (const Phasor::SteadyRun& run, float* out) noexcept
{
    for (std::size_t p = 0; p < run.numPieces; ++p)
    {
        const auto& piece = run.pieces[p];

        if (! (piece.increment == tableIncrement))
            makeTable (piece.increment);

        auto position = (std::size_t) piece.first;
        auto* o = out + piece.at;

        for (std::size_t left = piece.length; left > 0;)
        {
            const auto k = position % stretch;
            const auto n = std::min (stretch - k, left);

            // The phase at the start of the stretch, the offset added, within one cycle.
            const auto start = piece.anchor + (double) (position - k) * piece.increment;
            const auto angle = twoPi * PhaseMath::fractionOf (PhaseMath::fractionOf (start) + run.offset);
            turn (std::cos (angle), std::sin (angle), cosines.data() + k, sines.data() + k, o, n);

            position += n;
            o += n;
            left -= n;
        }
    }
}

} // namespace Zenket::DSP
