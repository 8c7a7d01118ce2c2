#include "framework/units/DryWet.h"
#include "framework/units/Gain.h"
#include "framework/units/Limiter.h"
#include "framework/units/Waveshapers.h"

#include "benchmarks/framework/units/UnitBenchmark.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

/*  The limiter and the waveshapers against a plain clamp loop over the same stereo block
    (48 kHz, 512 samples), so the ratio to the clamp is read from one run. */

namespace
{

using namespace Zenket::DSP;
using namespace Zenket::DSP::Benchmarks;

/** Two channels of a sine at the given peak, and the pointer table a bus takes. */
struct StereoBlock
{
    explicit StereoBlock (float peak)
    {
        for (std::size_t c = 0; c < numChannels; ++c)
            for (std::size_t i = 0; i < blockSize; ++i)
                source[c][i] = peak * (float) std::sin ((double) i * 0.031 + (double) c);
    }

    /** Restores the block a unit processed in place. */
    void refill() noexcept
    {
        for (std::size_t c = 0; c < numChannels; ++c)
            std::copy (source[c].begin(), source[c].end(), samples[c].begin());
    }

    std::vector<std::vector<float>> source = std::vector<std::vector<float>> (numChannels, std::vector<float> (blockSize));
    std::vector<std::vector<float>> samples = std::vector<std::vector<float>> (numChannels, std::vector<float> (blockSize));
    std::vector<float*> pointers { samples[0].data(), samples[1].data() };
};

//==============================================================================
/** The baseline: refill, then hold every sample to [-1, 1]. */
void plainClamp (benchmark::State& state)
{
    StereoBlock block (0.5f);

    for (auto _ : state)
    {
        block.refill();

        for (std::size_t c = 0; c < numChannels; ++c)
        {
            auto* x = block.samples[c].data();

            for (std::size_t i = 0; i < blockSize; ++i)
                x[i] = std::clamp (x[i], -1.0f, 1.0f);
        }

        benchmark::DoNotOptimize (block.samples[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

BENCHMARK (plainClamp);

//==============================================================================
/** The product's output limiter (0 dB, 100 ms release). Arguments: look-ahead in samples,
    and the signal's peak in hundredths (50: below the threshold, 200: limited; 51: below,
    but for a first sample at 1.2 that sets off a release across the block, as a rare
    peak of the product's wet signal does). With the
    threshold as a buffer (limiterThresholdAsBuffer) every peak takes the logarithm: the
    baseline of the single threshold's, which takes it only for peaks above the ceiling. */
template <bool thresholdAsBuffer>
void limiter (benchmark::State& state)
{
    std::vector<float> thresholds (blockSize, 0.0f);

    Limiter unit;
    unit.prepare (numChannels, sampleRate);
    unit.ensureBufferPool();

    StereoBlock block ((float) state.range (1) / 100.0f);

    if (state.range (1) == 51)
        block.source[0][0] = 1.2f;

    for (auto _ : state)
    {
        block.refill();

        LimiterData data;
        data.inOut = BlockBus (0.0f, nullptr, block.pointers.data());
        data.threshold.set (thresholdAsBuffer ? ValueContainer (0.0f, thresholds.data()) : ValueContainer (0.0f));
        data.release.set (ValueContainer (100.0f));
        data.lookAhead = state.range (0);

        unit.process (data, blockSize, { 0, numChannels - 1, false });
        benchmark::DoNotOptimize (block.samples[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

BENCHMARK (limiter<false>)
    ->Name ("limiter")
    ->ArgNames ({ "lookAhead", "peak%" })
    ->Args ({ 0, 50 })
    ->Args ({ 0, 51 })
    ->Args ({ 0, 120 })
    ->Args ({ 0, 200 })
    ->Args ({ 64, 50 })
    ->Args ({ 64, 200 })
    ->Args ({ 256, 200 });

BENCHMARK (limiter<true>)->Name ("limiterThresholdAsBuffer")->ArgNames ({ "lookAhead", "peak%" })->Args ({ 0, 120 })->Args ({ 0, 200 });

//==============================================================================
/** The release of a loud signal's reductions (one in eight samples a peak up to 3 dB over,
    none in between) at 100 ms: the release for gain (releaseForGain, 1) against the plain
    one it stands for (releaseConstant, 0), the baseline. */
void limiterRelease (benchmark::State& state)
{
    std::vector<float> reductions (blockSize, 0.0f), work (blockSize);

    for (std::size_t i = 0; i < blockSize; i += 8)
        reductions[i] = -3.0f * (float) ((i * 37) % 101) / 100.0f;

    const auto coefficient = 1000.0f / (100.0f * sampleRate);
    auto releaseState = -2.0f;

    for (auto _ : state)
    {
        std::copy (reductions.begin(), reductions.end(), work.begin());
        releaseState = state.range (0) != 0 ? LimiterPasses::releaseForGain (work.data(), coefficient, releaseState, blockSize)
                                            : LimiterPasses::releaseConstant (work.data(), coefficient, releaseState, blockSize);
        benchmark::DoNotOptimize (work.data());
        benchmark::DoNotOptimize (releaseState);
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

BENCHMARK (limiterRelease)->ArgName ("forGain")->Arg (0)->Arg (1);

//==============================================================================
/** A waveshaper at amount 0.5 on a full-scale block. */
template <typename Shaper>
void waveshaper (benchmark::State& state)
{
    Shaper unit;
    unit.prepare (numChannels, sampleRate);
    unit.ensureBufferPool();

    StereoBlock block (1.0f);

    for (auto _ : state)
    {
        block.refill();

        typename Shaper::DataType data;
        data.bus = BlockBus (0.0f, nullptr, block.pointers.data());
        data.amount.set (ValueContainer (0.5f));

        unit.process (data, blockSize, { 0, numChannels - 1, false });
        benchmark::DoNotOptimize (block.samples[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

/** The tanh shaper's curve written the plain way, with the library's tanh per sample. */
void plainTanhShaper (benchmark::State& state)
{
    StereoBlock block (1.0f);
    const auto k = 0.5f * 10.0f + 0.5f;
    const auto scale = std::tanh (k);

    for (auto _ : state)
    {
        block.refill();

        for (auto& channel : block.samples)
            for (auto& x : channel)
                x = std::tanh (k * x) / scale;

        benchmark::DoNotOptimize (block.samples[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

BENCHMARK (plainTanhShaper)->Name ("plainTanhShaper");
BENCHMARK (waveshaper<TanH>)->Name ("tanhShaper");
BENCHMARK (waveshaper<Exp>)->Name ("expShaper");
BENCHMARK (waveshaper<Pow>)->Name ("powShaper");

//==============================================================================
/** The steady gain stages of the signal chain: the input gain (argument 0: in dB) and the
    factory dry/wet mix (argument 1: in hundredths; 50 passes both sides at full level). */
void steadyGainStages (benchmark::State& state)
{
    auto gain = Gain::create();
    auto mixer = DryWet::create();

    for (auto* unit : { (ProcessBlock*) gain.get(), (ProcessBlock*) mixer.get() })
    {
        unit->prepare (numChannels, sampleRate);
        unit->ensureBufferPool();
    }

    StereoBlock block (0.5f), dry (0.25f);
    dry.refill();

    for (auto _ : state)
    {
        block.refill();

        GainData scaled;
        scaled.bus = BlockBus (0.0f, nullptr, block.pointers.data());
        scaled.gain.set (ValueContainer ((float) state.range (0)));
        gain->process (scaled, blockSize, { 0, numChannels - 1, false });

        DryWetData mix;
        mix.dry = BlockBus (0.0f, nullptr, dry.pointers.data());
        mix.wet = BlockBus (0.0f, nullptr, block.pointers.data());
        mix.output = BlockBus (0.0f, nullptr, block.pointers.data());
        mix.mix.set (ValueContainer ((float) state.range (1) / 100.0f));
        mixer->process (mix, blockSize, { 0, numChannels - 1, false });

        benchmark::DoNotOptimize (block.samples[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

BENCHMARK (steadyGainStages)->ArgNames ({ "dB", "mix%" })->Args ({ 0, 50 })->Args ({ -6, 30 });

} // namespace
