#include "framework/units/BiquadFilter.h"

#include "benchmarks/framework/units/UnitBenchmark.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
                source[c][i] = 0.5f * (float) std::sin ((double) i * 0.031 + (double) c);

        refill();
    }

    /** The same input again: a block filtered in place over and over would fade into
        denormals, which the unit stops and a plain loop does not, and the ratio would
        measure that. */
    void refill()
    {
        for (std::size_t c = 0; c < numChannels; ++c)
            std::copy (source[c].begin(), source[c].end(), samples[c].begin());
    }

    std::vector<std::vector<float>> source = std::vector<std::vector<float>> (numChannels, std::vector<float> (blockSize));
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
        block.refill();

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

/** The unit over the stereo block with a constant 1 kHz low-pass. */
void runLowPass (benchmark::State& state, BiquadFilter& filter, float resonance)
{
    filter.prepare (numChannels, sampleRate);
    StereoBlock block;

    for (auto _ : state)
    {
        block.refill();
        BiquadFilterData data;
        data.inOut = BlockBus (0.0f, nullptr, block.pointers.data());
        data.frequency.set (ValueContainer (1000.0f));
        data.resonance.set (ValueContainer (resonance));
        data.gain.set (ValueContainer (0.0f));

        filter.process (data, blockSize, { 0, numChannels - 1, false });
        benchmark::DoNotOptimize (block.samples[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

/** The unit as the input filter uses it: a 1 kHz low-pass with constant settings. */
void biquadFilter (benchmark::State& state)
{
    BiquadFilter filter (BiquadType::lowPass);
    runLowPass (state, filter, 0.0f);
}

BENCHMARK (biquadFilter);

/** The LFO's anti-click filter (1 kHz, -3 dB) over both channels: argument 0 sample by
    sample, 1 looking ahead four samples a step, as the LFO runs it. */
void lfoLowPass (benchmark::State& state)
{
    BiquadFilter filter (BiquadType::lowPass);
    filter.setLookAhead (state.range (0) == 1);
    runLowPass (state, filter, -3.0f);
}

BENCHMARK (lfoLowPass)->ArgName ("lookAhead")->Arg (0)->Arg (1);

} // namespace

namespace
{

/*  The cascade's fixed pair, as the feedback path runs it: a 15 Hz high-pass and a 22 kHz
    low-pass in series on two channels in passes of the argument's length (64 in the
    feedback path; 512 shows the loop without the per-call work), one channel per call or
    both in one. */

/** The baseline: both sections in the textbook transposed direct form II in doubles,
    narrowed to float between them. */
void plainFixedPair (benchmark::State& state)
{
    const auto passSize = (std::size_t) state.range (0);
    StereoBlock block;
    BiquadCoefficients high, low;
    high.update ({ 15.0f, -3.0f, 0.0f, (std::int32_t) BiquadType::highPass, (double) sampleRate });
    low.update ({ 22000.0f, -3.0f, 0.0f, (std::int32_t) BiquadType::lowPass, (double) sampleRate });
    double memory[numChannels][4] {};

    for (auto _ : state)
    {
        for (std::size_t start = 0; start < blockSize; start += passSize)
        {
            for (std::size_t c = 0; c < numChannels; ++c)
            {
                auto* x = block.samples[c].data() + start;
                auto [d1, d2, e1, e2] = memory[c];

                for (std::size_t i = 0; i < passSize; ++i)
                {
                    const auto in = (double) x[i];
                    const auto y = high.b0 * in + d1;
                    d1 = high.b1 * in - high.a1 * y + d2;
                    d2 = high.b2 * in - high.a2 * y;

                    const auto between = (double) (float) y;
                    const auto z = low.b0 * between + e1;
                    e1 = low.b1 * between - low.a1 * z + e2;
                    e2 = low.b2 * between - low.a2 * z;
                    x[i] = (float) z;
                }

                memory[c][0] = d1;
                memory[c][1] = d2;
                memory[c][2] = e1;
                memory[c][3] = e2;
            }
        }

        benchmark::DoNotOptimize (block.samples[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

BENCHMARK (plainFixedPair)->Arg (64)->Arg (512);

/** The unit's series call on the same passes: one call per channel, or (with
    bothChannels) both channels in each call, as the feedback path runs it when the delay
    hands it both channels of a pass. */
void runFixedPairSeries (benchmark::State& state, bool bothChannels)
{
    const auto passSize = (std::size_t) state.range (0);
    StereoBlock block;
    BiquadFilter high (BiquadType::highPass), low (BiquadType::lowPass);
    high.prepare (numChannels, sampleRate);
    low.prepare (numChannels, sampleRate);

    const auto call = [&] (std::size_t start, ChannelRange range)
    {
        BiquadFilterData highData, lowData;

        for (auto* data : { &highData, &lowData })
        {
            data->inOut = BlockBus (0.0f, nullptr, block.pointers.data(), start);
            data->resonance.set (ValueContainer (-3.0f));
            data->gain.set (ValueContainer (0.0f));
        }

        highData.frequency.set (ValueContainer (15.0f));
        lowData.frequency.set (ValueContainer (22000.0f));
        high.processSeries (highData, low, lowData, passSize, range);
    };

    for (auto _ : state)
    {
        for (std::size_t start = 0; start < blockSize; start += passSize)
        {
            if (bothChannels)
                call (start, { 0, numChannels - 1, false });
            else
                for (std::size_t c = 0; c < numChannels; ++c)
                    call (start, { c, c, false });
        }

        benchmark::DoNotOptimize (block.samples[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

void fixedPairSeries (benchmark::State& state) { runFixedPairSeries (state, false); }
void fixedPairSeriesBothChannels (benchmark::State& state) { runFixedPairSeries (state, true); }

/** The baseline of the one above: the same calls with the wide series kernel held off, so
    that the four lanes run in the form the compiler builds from their vector code (on a
    processor with AVX2, its AVX2 clone: what the unit ran before the wide kernel). */
void fixedPairSeriesBothChannelsCompilerKernel (benchmark::State& state)
{
    BiquadFilter::setWideKernelsAllowed (false);
    runFixedPairSeries (state, true);
    BiquadFilter::setWideKernelsAllowed (true);
}

BENCHMARK (fixedPairSeries)->Arg (64)->Arg (512);
BENCHMARK (fixedPairSeriesBothChannelsCompilerKernel)->Arg (64)->Arg (512);
BENCHMARK (fixedPairSeriesBothChannels)->Arg (64)->Arg (512);

} // namespace
