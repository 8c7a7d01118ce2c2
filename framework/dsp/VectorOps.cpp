#include "framework/dsp/VectorOps.h"

#include "framework/dsp/Random.h"
#include "framework/dsp/VectorStates.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>

namespace Zenket::DSP
{

void powerSpectrum (const float* source, const float* window, float* destination, int n, RealFFTState* state)
{
    if (! detail::isUsable (n, source, window, destination) || state == nullptr)
        return;

    state->setSize ((std::uint64_t) n, false);

    multiply (source, window, state->getInput(), n);
    state->performForward();

    const auto* spectrum = state->getSpectrum();

    for (int k = 0; k < n / 2; ++k)
    {
        const auto re = spectrum[2 * k];
        const auto im = spectrum[2 * k + 1];
        destination[k] = re * re + im * im;
    }
}

//==============================================================================
namespace
{
    template <typename Sample>
    void runBiquad (const Sample* source, const Sample* coefficients, Sample* destination, int n,
                    BiquadDelayState<Sample>& state) noexcept
    {
        const auto b0 = (double) coefficients[0];
        const auto b1 = (double) coefficients[1];
        const auto b2 = (double) coefficients[2];
        const auto a1 = (double) coefficients[3];
        const auto a2 = (double) coefficients[4];

        auto d1 = state.delayLine[0];
        auto d2 = state.delayLine[1];

        // Transposed direct form II; the input is read before the output is written, so the
        // destination may be the source.
        for (int i = 0; i < n; ++i)
        {
            const auto x = (double) source[i];
            const auto y = b0 * x + d1;
            d1 = b1 * x - a1 * y + d2;
            d2 = b2 * x - a2 * y;
            destination[i] = (Sample) y;
        }

        state.delayLine = { settledMemory (d1), settledMemory (d2) };
    }
} // namespace

void biquadProcessFloat (const float* source, const float* coefficients, float* destination, int n, BiquadState* state) noexcept
{
    if (! detail::isUsable (n, source, coefficients, destination))
        return;

    if (auto* delayState = dynamic_cast<BiquadStateFloat*> (state))
    {
        runBiquad (source, coefficients, destination, n, *delayState);
        delayState->afterRun();
    }
}

void biquadProcessDouble (const double* source, const double* coefficients, double* destination, int n, BiquadState* state) noexcept
{
    if (! detail::isUsable (n, source, coefficients, destination))
        return;

    if (auto* delayState = dynamic_cast<BiquadStateDouble*> (state))
    {
        runBiquad (source, coefficients, destination, n, *delayState);
        delayState->afterRun();
    }
}

//==============================================================================
void rampFrom (float start, const float* increments, float* destination, int n, RampAccumulatorState* state) noexcept
{
    if (! detail::isUsable (n, increments, destination) || state == nullptr)
        return;

    // A running sum in double keeps a long ramp from drifting.
    auto sum = (double) start;

    for (int i = 0; i < n; ++i)
    {
        const auto increment = (double) increments[i]; // read first: increments may be the destination
        destination[i] = (float) sum;
        sum += increment;
    }

    state->delayValue = (float) sum;
}

//==============================================================================
void makeScaledHannWindow (float* destination, int n) noexcept
{
    if (! detail::isUsable (n, destination))
        return;

    constexpr auto unitPowerScale = 1.632993221282959; // sqrt (8 / 3)

    if (n < 3)
    {
        setConstant ((float) unitPowerScale, destination, n);
        return;
    }

    const auto step = 2.0 * std::numbers::pi / (double) (n - 1);

    for (int i = 0; i < n; ++i)
        destination[i] = (float) ((0.5 - 0.5 * std::cos (step * (double) i)) * unitPowerScale);
}

//==============================================================================
namespace
{
    /** Runs a windowed operation over the history: each chunk is copied in after the
        windowLength samples before it, computed, and its last windowLength samples kept.
        Chunks keep windowLength + chunk within the table, so any block length fits. */
    template <typename ComputeChunk>
    void runOverHistory (const float* source, int windowLength, float* destination, int n,
                         SampleHistoryState& history, ComputeChunk&& compute) noexcept
    {
        auto* table = history.data();
        const auto room = SampleHistoryState::length - windowLength;

        for (int done = 0; done < n;)
        {
            const auto count = std::min (room, n - done);

            // Copied before the chunk's outputs are written, so source may be destination.
            std::copy_n (source + done, count, table + windowLength);
            compute (table, destination + done, count);
            std::copy_n (table + count, windowLength, table);

            done += count;
        }
    }

    bool fitsHistory (int windowLength) noexcept
    {
        return windowLength > 0 && windowLength < SampleHistoryState::length;
    }
} // namespace

void firProcess (const float* source, const float* taps, int numTaps, float* destination, int n, SampleHistoryState* history) noexcept
{
    if (! detail::isUsable (n, source, taps, destination) || history == nullptr || ! fitsHistory (numTaps))
        return;

    runOverHistory (source, numTaps, destination, n, *history, [taps, numTaps] (const float* table, float* out, int count)
    {
        // Tap by tap over the whole chunk: the inner loop vectorises, and each output still
        // sums its terms oldest first.
        for (int i = 0; i < count; ++i)
            out[i] = taps[0] * table[i];

        for (int k = 1; k < numTaps; ++k)
        {
            const auto tap = taps[k];
            const auto* from = table + k;

            for (int i = 0; i < count; ++i)
                out[i] += tap * from[i];
        }
    });
}

void slidingMinimum (const float* source, int windowLength, float* destination, int n, SampleHistoryState* history) noexcept
{
    if (! detail::isUsable (n, source, destination) || history == nullptr || ! fitsHistory (windowLength))
        return;

    auto* order = history->order();

    runOverHistory (source, windowLength, destination, n, *history, [windowLength, order] (const float* table, float* out, int count)
    {
        // A monotonic queue of positions whose values rise from front to back: each position
        // enters and leaves once, so a window of any length costs O(window + count). A NaN
        // never wins a comparison and so never holds the minimum.
        int front = 0, back = 0;

        const auto push = [&] (int position)
        {
            const auto value = table[position];

            if (value != value)
                return;

            while (back > front && ! (table[order[back - 1]] < value))
                --back;

            order[back++] = position;
        };

        for (int position = 0; position < windowLength - 1; ++position)
            push (position);

        for (int i = 0; i < count; ++i)
        {
            push (i + windowLength - 1);

            while (back > front && order[front] < i)
                ++front;

            out[i] = back > front ? table[order[front]] : table[i];
        }
    });
}

void movingAverage (const float* source, int windowLength, float* destination, int n, SampleHistoryState* history) noexcept
{
    if (! detail::isUsable (n, source, destination) || history == nullptr || ! fitsHistory (windowLength))
        return;

    const auto scale = 1.0 / (double) windowLength;

    runOverHistory (source, windowLength, destination, n, *history, [windowLength, scale] (const float* table, float* out, int count)
    {
        // A running sum in double, formed afresh for every chunk, so it never drifts.
        auto sum = 0.0;

        for (int k = 0; k < windowLength; ++k)
            sum += (double) table[k];

        for (int i = 0; i < count; ++i)
        {
            out[i] = (float) (sum * scale);
            sum += (double) table[i + windowLength] - (double) table[i];
        }
    });
}

//==============================================================================
void initialiseVectorLibrary()
{
    Random::seed ((unsigned) std::time (nullptr));
}

} // namespace Zenket::DSP
