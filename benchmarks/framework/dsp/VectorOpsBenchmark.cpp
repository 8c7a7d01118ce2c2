/*
 * Times vector operations on float buffers at fixed block lengths. runBlock takes the length from
 * the benchmark argument, fills the inputs before the timed loop and then calls the operation
 * handed to it on each iteration, so a benchmark needs little more than a lambda over the buffers
 * and a length. The spectrum benchmark runs its own loop, because it needs the length earlier to
 * size its window and FFT state.
 */
#include "framework/dsp/VectorOps.h"
#include "framework/dsp/VectorStates.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

using namespace Zenket::DSP;

/** Three source buffers and a destination of one block, filled with audio-like values. */
struct Buffers
{
    explicit Buffers (int n)
        : a ((size_t) n), b ((size_t) n), c ((size_t) n), destination ((size_t) n)
    {
        for (int i = 0; i < n; ++i)
        {
            a[(size_t) i] = std::sin (0.01f * (float) i);
            b[(size_t) i] = std::cos (0.013f * (float) i);
            // Stays positive up to the longest block registered: at i = 4095 it is 0.5 - 0.4095 =
            // 0.0905.
            c[(size_t) i] = 0.5f - 0.0001f * (float) i;
        }
    }

    std::vector<float> a, b, c, destination;
};

template <typename Operation>
void runBlock (benchmark::State& state, Operation&& operation)
{
    const auto n = (int) state.range (0);
    Buffers buffers (n);

    for (auto _ : state)
    {
        operation (buffers, n);
        // Letting the pointer escape and then clobbering memory makes the compiler treat the
        // results as read, so it can't drop the writes.
        benchmark::DoNotOptimize (buffers.destination.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * n);
}

void benchMultiply (benchmark::State& state)
{
    runBlock (state, [] (Buffers& x, int n) { multiply (x.a.data(), x.b.data(), x.destination.data(), n); });
}

void benchMultiplyAddSeparate (benchmark::State& state)
{
    runBlock (state, [] (Buffers& x, int n) { multiplyAdd (x.a.data(), x.b.data(), x.c.data(), x.destination.data(), n); });
}

// The addend is the destination: the accumulating form the units use most.
void benchMultiplyAddInPlace (benchmark::State& state)
{
    // The destination isn't cleared between iterations, so each one adds to the sums the last one
    // left.
    runBlock (state, [] (Buffers& x, int n) { multiplyAdd (x.a.data(), x.b.data(), x.destination.data(), x.destination.data(), n); });
}

void benchAdd (benchmark::State& state)
{
    runBlock (state, [] (Buffers& x, int n) { add (x.a.data(), x.b.data(), x.destination.data(), n); });
}

void benchMultiplyConstant (benchmark::State& state)
{
    runBlock (state, [] (Buffers& x, int n) { multiplyConstant (x.a.data(), 0.7f, x.destination.data(), n); });
}

void benchClampRange (benchmark::State& state)
{
    // With a = sin (0.01 i), samples 53 to 261 lie above 0.5 and samples 367 to 511 below -0.5, so
    // both limits apply even in the shorter block.
    runBlock (state, [] (Buffers& x, int n) { clampRange (x.a.data(), -0.5f, 0.5f, x.destination.data(), n); });
}

void benchInterpolateTable (benchmark::State& state)
{
    constexpr int tableLength = 2048;
    std::vector<float> table (tableLength);

    for (int i = 0; i < tableLength; ++i)
        table[(size_t) i] = std::sin (6.2831853f * (float) i / (float) tableLength);

    runBlock (state, [&table] (Buffers& x, int n)
    {
        // Positions sweep the table, as a wavetable read does.
        multiplyThenAddConstant (x.a.data(), 1000.0f, 1020.0f, x.c.data(), n);
        // Since a lies within -1 to 1, the positions in c lie within 20 to 2020, clear of both
        // ends of the 2048 entries. Working them out is part of the time measured.
        interpolateTable (x.c.data(), table.data(), tableLength, x.destination.data(), n);
    });
}

void benchBiquadProcessFloat (benchmark::State& state)
{
    const float coefficients[5] { 0.0039f, 0.0078f, 0.0039f, -1.8153f, 0.8310f };
    auto biquad = makeBiquadStateFloat();

    // The filter state is made once, outside the timed loop, and the same one goes into every
    // call.
    runBlock (state, [&] (Buffers& x, int n) { biquadProcessFloat (x.a.data(), coefficients, x.destination.data(), n, biquad.get()); });
}

void benchPowerSpectrum (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    Buffers buffers (n);
    std::vector<float> window ((size_t) n);
    makeScaledHannWindow (window.data(), n);
    auto fft = makeFFTState ((std::uint64_t) n);

    for (auto _ : state)
    {
        powerSpectrum (buffers.a.data(), window.data(), buffers.destination.data(), n, fft.get());
        benchmark::DoNotOptimize (buffers.destination.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * n);
}

} // namespace

BENCHMARK (benchMultiply)->Arg (512)->Arg (4096);
BENCHMARK (benchMultiplyAddSeparate)->Arg (512)->Arg (4096);
BENCHMARK (benchMultiplyAddInPlace)->Arg (512)->Arg (4096);
BENCHMARK (benchAdd)->Arg (512)->Arg (4096);
BENCHMARK (benchMultiplyConstant)->Arg (512)->Arg (4096);
BENCHMARK (benchClampRange)->Arg (512)->Arg (4096);
BENCHMARK (benchInterpolateTable)->Arg (512)->Arg (4096);
BENCHMARK (benchBiquadProcessFloat)->Arg (512)->Arg (4096);
BENCHMARK (benchPowerSpectrum)->Arg (2048);
