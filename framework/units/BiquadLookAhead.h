#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Zenket::DSP
{

class BiquadCoefficients;

/** A biquad run four samples a step: each output of a step is one sum over the state before
    the step (the last two inputs and outputs) and the step's inputs, so the four sums run
    side by side where the sample-by-sample recursion waits on each output in turn. About a
    third of the recursion's instructions, in double precision as well; it rounds otherwise,
    and its output stays within lookAheadTolerance of the recursion's.

    The steps lie on fixed points of the stream (every fourth sample since the memory was
    last cleared), and a step that a call ends inside carries its inputs over to the next
    call, where its remaining outputs come from the same sums: the output is the same bit
    for bit however the calls are split.
*/
namespace BiquadLookAhead
{
    /** Of the largest magnitude the signal reaches, the most that an output differs from the
        sample-by-sample recursion's (a few float roundings), plus tiny for a tail let go. */
    inline constexpr double tolerance = 1.0 / (1 << 20);

    /** An output below this is let go (taken as 0), so a decaying tail ends in zeros long
        before it could reach denormals, as the recursion's does. */
    inline constexpr double tiny = 1.0e-30;

    /** Term t of output k at [t * 4 + k]; the terms in the order the sums add them: the
        output before the step, the one before that, the same two inputs, then the step's
        four inputs (the weight of an input after output k is 0). */
    using Weights = std::array<double, 32>;

    /** One channel's memory: the state at the start of the current step, and the inputs and
        last output of the samples of it already run. */
    struct Memory
    {
        double y1 = 0.0, y2 = 0.0, x1 = 0.0, x2 = 0.0;
        std::array<double, 3> inputs {};
        double lastOutput = 0.0;
        std::uint32_t fill = 0;
    };

    /** The weights that coefficients give, worked out by running the recursion once on the
        eight terms. */
    Weights design (const BiquadCoefficients& coefficients) noexcept;

    /** Filters count samples in place. A memory left holding a value that is not finite
        starts again from rest (its place in the step stays). */
    void filter (const Weights& weights, Memory& memory, float* samples, std::size_t count) noexcept;

    /** Whether two memories are the same bit for bit. */
    bool sameMemory (const Memory& a, const Memory& b) noexcept;
} // namespace BiquadLookAhead

} // namespace Zenket::DSP
