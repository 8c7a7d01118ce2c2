#include "framework/units/BiquadLookAhead.h"

#include "framework/dsp/SameBits.h"
#include "framework/dsp/WideClones.h"
#include "framework/units/BiquadFilter.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Zenket::DSP::BiquadLookAhead
{

namespace
{
    // Four doubles or floats in one register (GCC and Clang vector extensions); never passed
    // by value, as the plain clone has no registers that wide.
    using Quad = double __attribute__ ((vector_size (32)));
    using QuadMask = std::int64_t __attribute__ ((vector_size (32)));
    using FloatQuad = float __attribute__ ((vector_size (16)));

    constexpr std::size_t stateTerms = 4;
    constexpr std::size_t numTerms = 8;

    /** To float, held to the float range (infinities included); NaN stays NaN. */
    ZENKET_CLONE_INLINE float narrow (double y) noexcept
    {
        constexpr auto largest = (double) std::numeric_limits<float>::max();
        const auto raised = y < -largest ? -largest : y;
        return (float) (raised > largest ? largest : raised);
    }

    /** Output k of the step from its inputs 0..k, summed as the four lanes sum it: the
        inputs, then the inputs before the step, then the outputs before it (the one part
        that waits on the step before). An input after k adds +0, as its weight 0 times the
        +0 the step puts in its place does. */
    ZENKET_CLONE_INLINE double outputOf (const Weights& w, const Memory& m, const double* in, std::uint32_t k) noexcept
    {
        const auto term = [&] (std::uint32_t j) { return j <= k ? w[(stateTerms + j) * 4 + k] * in[j] : 0.0; };
        const auto inputs = (term (0) + term (1)) + (term (2) + term (3));
        const auto earlierInputs = w[2 * 4 + k] * m.x1 + w[3 * 4 + k] * m.x2;
        const auto earlierOutputs = w[0 * 4 + k] * m.y1 + w[1 * 4 + k] * m.y2;
        return (inputs + earlierInputs) + earlierOutputs;
    }

    /** An output below tiny is let go: a decaying tail then ends in zeros, never in
        denormals, whatever the input. */
    ZENKET_CLONE_INLINE double letGo (double y) noexcept { return std::fabs (y) < tiny ? 0.0 : y; }

    /** One sample of the step under way: output memory.fill of it. */
    ZENKET_CLONE_INLINE void runSample (const Weights& w, Memory& m, float& sample) noexcept
    {
        const auto k = m.fill;
        double in[4] {};

        for (std::uint32_t j = 0; j < k; ++j)
            in[j] = m.inputs[j];

        in[k] = (double) sample;

        const auto y = letGo (outputOf (w, m, in, k));
        sample = narrow (y);

        if (k < 3)
        {
            m.inputs[k] = in[k];
            m.lastOutput = y;
            m.fill = k + 1;
            return;
        }

        m = { y, m.lastOutput, in[3], in[2], {}, 0.0, 0 };
    }
} // namespace

Weights design (const BiquadCoefficients& c) noexcept
{
    // Each value as its weights on the eight terms: the recursion run once on all of them.
    using Terms = std::array<double, numTerms>;
    Terms y1 {}, y2 {}, x1 {}, x2 {};
    y1[0] = 1.0;
    y2[1] = 1.0;
    x1[2] = 1.0;
    x2[3] = 1.0;

    Weights weights {};

    for (std::size_t k = 0; k < 4; ++k)
    {
        Terms x {}, y {};
        x[stateTerms + k] = 1.0;

        for (std::size_t t = 0; t < numTerms; ++t)
        {
            y[t] = c.b0 * x[t] + c.b1 * x1[t] + c.b2 * x2[t] - c.a1 * y1[t] - c.a2 * y2[t];
            weights[t * 4 + k] = y[t];
        }

        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }

    return weights;
}

ZENKET_WIDE_CLONES
void filter (const Weights& weights, Memory& memory, float* samples, std::size_t count) noexcept
{
    Quad w[numTerms];

    for (std::size_t t = 0; t < numTerms; ++t)
        std::memcpy (&w[t], weights.data() + t * 4, sizeof (Quad));

    // Input j of a step reaches outputs j onwards; the lanes before it take +0.
    const QuadMask from[4] { { -1, -1, -1, -1 }, { 0, -1, -1, -1 }, { 0, 0, -1, -1 }, { 0, 0, 0, -1 } };
    const auto magnitudeBits = QuadMask {} + std::numeric_limits<std::int64_t>::max();
    const auto limit = Quad {} + tiny;
    const auto largest = (double) std::numeric_limits<float>::max();
    const auto lowest = Quad {} - largest, highest = Quad {} + largest;

    auto m = memory;
    std::size_t i = 0;

    while (i < count)
    {
        // Whole steps side by side; the rest (a step under way, the last samples of the
        // call) one sample at a time, to the same sums.
        if (m.fill != 0 || count - i < 4)
        {
            runSample (weights, m, samples[i]);
            ++i;
            continue;
        }

        // The state as one register (y1, y2, x1, x2) while whole steps run.
        Quad state { m.y1, m.y2, m.x1, m.x2 };

        do
        {
            auto* f = samples + i;
            FloatQuad loaded;
            std::memcpy (&loaded, f, sizeof (loaded));
            const auto x = __builtin_convertvector (loaded, Quad);

            const auto inputs = (w[4] * __builtin_shufflevector (x, x, 0, 0, 0, 0)
                                 + w[5] * (Quad) ((QuadMask) __builtin_shufflevector (x, x, 1, 1, 1, 1) & from[1]))
                              + (w[6] * (Quad) ((QuadMask) __builtin_shufflevector (x, x, 2, 2, 2, 2) & from[2])
                                 + w[7] * (Quad) ((QuadMask) __builtin_shufflevector (x, x, 3, 3, 3, 3) & from[3]));
            const auto earlierInputs = w[2] * __builtin_shufflevector (state, state, 2, 2, 2, 2)
                                     + w[3] * __builtin_shufflevector (state, state, 3, 3, 3, 3);
            const auto earlierOutputs = w[0] * __builtin_shufflevector (state, state, 0, 0, 0, 0)
                                      + w[1] * __builtin_shufflevector (state, state, 1, 1, 1, 1);
            auto sum = (inputs + earlierInputs) + earlierOutputs;
            sum = (Quad) ((QuadMask) sum & ~((Quad) ((QuadMask) sum & magnitudeBits) < limit));

            const auto raised = sum < lowest ? lowest : sum;
            const auto out = __builtin_convertvector (raised > highest ? highest : raised, FloatQuad);
            std::memcpy (f, &out, sizeof (out));

            state = __builtin_shufflevector (sum, x, 3, 2, 7, 6);
            i += 4;
        }
        while (count - i >= 4);

        m.y1 = state[0];
        m.y2 = state[1];
        m.x1 = state[2];
        m.x2 = state[3];
    }

    // A value that is not finite would circulate for good: the memory starts from rest.
    const auto finite = std::isfinite (m.y1) && std::isfinite (m.y2) && std::isfinite (m.x1) && std::isfinite (m.x2)
                     && std::isfinite (m.lastOutput) && std::isfinite (m.inputs[0]) && std::isfinite (m.inputs[1])
                     && std::isfinite (m.inputs[2]);

    if (! finite)
        m = { 0.0, 0.0, 0.0, 0.0, {}, 0.0, m.fill };

    memory = m;
}

bool sameMemory (const Memory& a, const Memory& b) noexcept
{
    auto same = sameBits (a.y1, b.y1) && sameBits (a.y2, b.y2) && sameBits (a.x1, b.x1) && sameBits (a.x2, b.x2)
             && sameBits (a.lastOutput, b.lastOutput) && a.fill == b.fill;

    for (std::size_t j = 0; j < a.inputs.size(); ++j)
        same = same && sameBits (a.inputs[j], b.inputs[j]);

    return same;
}

} // namespace Zenket::DSP::BiquadLookAhead
