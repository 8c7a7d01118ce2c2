#include "framework/units/BiquadFilter.h"

#include "benchmarks/framework/units/UnitBenchmark.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

/*  The biquad unit against a plain single-precision biquad loop over the same stereo block
    (48 kHz, 512 samples), so the ratio is read from one run. */

namespace
{

using namespace Zenket::DSP;
using namespace Zenket::DSP::Benchmarks;

struct StereoBlock
{
    StereoBlock()
    {
        for (std::size_t c = 0; c < numChannels; ++c)
            for (std::size_t i = 0; i < blockSize; ++i)
                samples[c][i] = 0.5f * (float) std::sin ((double) i * 0.031 + (double) c);
    }

    std::vector<std::vector<float>> samples = std::vector<std::vector<float>> (numChannels, std::vector<float> (blockSize));
    std::vector<float*> pointers { samples[0].data(), samples[1].data() };
};

//==============================================================================
/** The baseline: a transposed direct form II in floats, one channel after the other, with
    the low-pass coefficients of 1 kHz at 48 kHz. */
void plainBiquad (benchmark::State& state)
{
    StereoBlock block;
    const float b0 = 0.0039160f, b1 = 0.0078320f, b2 = 0.0039160f, a1 = -1.8153f, a2 = 0.83100f;
    float state1[numChannels] {}, state2[numChannels] {};

    for (auto _ : state)
    {
        for (std::size_t c = 0; c < numChannels; ++c)
        {
            auto* x = block.samples[c].data();
            auto d1 = state1[c], d2 = state2[c];

            for (std::size_t i = 0; i < blockSize; ++i)
            {
                const auto in = x[i];
                const auto y = b0 * in + d1;
                d1 = b1 * in - a1 * y + d2;
                d2 = b2 * in - a2 * y;
                x[i] = y;
            }

            state1[c] = d1;
            state2[c] = d2;
        }

        benchmark::DoNotOptimize (block.samples[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

BENCHMARK (plainBiquad);

/** The unit as the input filter uses it: a 1 kHz low-pass with constant settings. */
void biquadFilter (benchmark::State& state)
{
    BiquadFilter filter (BiquadType::lowPass);
    filter.prepare (numChannels, sampleRate);
    StereoBlock block;

    for (auto _ : state)
    {
        BiquadFilterData data;
        data.inOut = BlockBus (0.0f, nullptr, block.pointers.data());
        data.frequency.set (ValueContainer (1000.0f));
        data.resonance.set (ValueContainer (0.0f));
        data.gain.set (ValueContainer (0.0f));

        filter.process (data, blockSize, { 0, numChannels - 1, false });
        benchmark::DoNotOptimize (block.samples[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

BENCHMARK (biquadFilter);

} // namespace
