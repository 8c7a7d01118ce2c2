#pragma once

#include "framework/units/Phasor.h"

#include <array>
#include <cstddef>
#include <cstdint>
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

    The same cosine through a linear filter, once the filter has settled on it, is the
    cosine scaled by the filter's gain at its frequency and turned by its phase: a Response
    gives both, and the values come from the same turns at no cost of their own.
*/
class SlopeCosine
{
public:
    static constexpr std::size_t stretch = 256;

    /** A gain and a phase turn, as gain times the cosine and the sine of the turn; the
        default changes no value, to the bit. */
    struct Response
    {
        double gainCosine = 1.0;
        double gainSine = 0.0;
    };

    /** What follows each value in the same pass: nothing, the hold to -1..1, or that hold
        and then the map to 0..1 (x 0.5 + 0.5). */
    enum Finish
    {
        asIs,
        limited,
        limitedToUnitRange
    };

    /** Writes the count samples of piece from skip on, through response, from out + piece.at
        + skip; offset is the run's. A finish other than asIs is for a response of finite
        values. Audio thread; allocates nothing. */
    void renderPiece (const Phasor::SteadyPiece& piece, double offset, std::size_t skip, std::size_t count,
                      Response response, float* out, Finish finish = asIs) noexcept;

    /** The count samples before position (counted as piece.first is, at most stretch - 1
        back, and on the piece's run): inputs[k] the cosine of the sample k + 1 before, as
        the float render writes it, and outputs[k] its value through response in double. */
    void valuesBefore (const Phasor::SteadyPiece& piece, double offset, std::uint64_t position, Response response,
                       std::size_t count, double* inputs, double* outputs) noexcept;

private:
    void makeTable (double increment) noexcept;

    /** The cosine and sine of angle; the last pair is kept, as a call's end and the next
        call's start turn by the same angle. */
    void cosineAndSine (double angle, double& c, double& s) noexcept;

    double tableIncrement = std::numeric_limits<double>::quiet_NaN();
    double lastAngle = std::numeric_limits<double>::quiet_NaN();
    double lastCosine = 1.0, lastSine = 0.0;

    // The largest cos^2 + sin^2 of the table's turns.
    double tableNorm = 1.0;
    std::array<double, stretch> cosines {};
    std::array<double, stretch> sines {};
};

} // namespace Zenket::DSP
