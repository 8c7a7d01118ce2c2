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

    /** turn, each value then held to -1..1 (with c and s finite, as the table is, every
        value is finite). */
    ZENKET_WIDE_CLONES
    void turnLimited (double c, double s, const double* cosines, const double* sines, float* out, std::size_t n) noexcept
    {
        for (std::size_t j = 0; j < n; ++j)
            out[j] = std::min (std::max ((float) (c * cosines[j] - s * sines[j]), -1.0f), 1.0f);
    }

    /** turnLimited, then each value mapped to 0..1 (the product by 0.5 is exact, so a fused
        multiply-add rounds it as the two steps do). */
    ZENKET_WIDE_CLONES
    void turnLimitedToUnitRange (double c, double s, const double* cosines, const double* sines, float* out, std::size_t n) noexcept
    {
        for (std::size_t j = 0; j < n; ++j)
            out[j] = std::min (std::max ((float) (c * cosines[j] - s * sines[j]), -1.0f), 1.0f) * 0.5f + 0.5f;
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

    for (std::size_t k = 1; k < stretch; ++k)
    {
        cosines[k] = cosines[k - 1] * c - sines[k - 1] * s;
        sines[k] = sines[k - 1] * c + cosines[k - 1] * s;
    }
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
        const auto c = std::cos (angle), s = std::sin (angle);
        const auto turned = finish == limitedToUnitRange ? turnLimitedToUnitRange : finish == limited ? turnLimited : turn;
        turned (response.gainCosine * c - response.gainSine * s, response.gainCosine * s + response.gainSine * c,
                cosines.data() + k, sines.data() + k, o, n);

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
    const auto c = std::cos (angle), s = std::sin (angle);
    const auto rc = response.gainCosine * c - response.gainSine * s, rs = response.gainCosine * s + response.gainSine * c;

    for (std::size_t k = 0; k < std::min (count, stretch - 1); ++k)
    {
        inputs[k] = (double) (float) (c * cosines[k + 1] + s * sines[k + 1]);
        outputs[k] = rc * cosines[k + 1] + rs * sines[k + 1];
    }
}

} // namespace Zenket::DSP
