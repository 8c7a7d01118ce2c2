#include "framework/dsp/BufferPool.h"
#include "framework/dsp/PlayHeadInfo.h"
#include "framework/units/Delay.h"
#include "framework/units/DryWet.h"

#include "benchmarks/framework/units/UnitBenchmark.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

/*  The stereo delay and the dry/wet stage against a plain integer-tap ring-buffer delay
    with a fixed mix, all at 48 kHz in 512-sample stereo blocks: the ratio of a unit to the
    plain delay is read from one run. */

namespace
{

using namespace Zenket::DSP;
using namespace Zenket::DSP::Benchmarks;
constexpr float delayMs = 375.0f;

struct StereoSignal
{
    StereoSignal()
    {
        for (std::size_t i = 0; i < blockSize; ++i)
            input[0][i] = input[1][i] = (float) std::sin ((double) i * 0.05);
    }

    std::vector<std::vector<float>> input = std::vector<std::vector<float>> (numChannels, std::vector<float> (blockSize));
    std::vector<std::vector<float>> output = std::vector<std::vector<float>> (numChannels, std::vector<float> (blockSize));
    std::vector<float*> inputs { input[0].data(), input[1].data() };
    using Outputs = std::vector<float*>;
    Outputs outputs { output[0].data(), output[1].data() };
};

/** Counts the subnormal samples of the signals: a benchmark whose signal fades into them
    measures the processor's slow path, not the unit, so both sides report the count. */
void reportSubnormals (benchmark::State& state, std::initializer_list<std::pair<const float*, std::size_t>> signals)
{
    std::size_t count = 0;

    for (const auto& [samples, length] : signals)
        for (std::size_t i = 0; i < length; ++i)
            if (std::fpclassify (samples[i]) == FP_SUBNORMAL)
                ++count;

    state.counters["subnormals"] = (double) count;
}

//==============================================================================
/** One block of the baseline: each channel's ring read at a whole-sample delay, feedback
    0.6, dry and wet at full level. Out of line, so that an instruction count of the
    benchmark shows one call per block, as it does for the units. */
[[gnu::noinline]] void plainDelayBlock (std::vector<std::vector<float>>& rings, const StereoSignal& signal,
                                        StereoSignal::Outputs& outputs, std::size_t writePosition, std::size_t delay)
{
    const auto length = rings[0].size();

    for (std::size_t c = 0; c < numChannels; ++c)
    {
        auto* ring = rings[c].data();
        const auto* x = signal.input[c].data();
        auto* y = outputs[c];
        auto w = writePosition;
        auto r = (writePosition + length - delay) % length;

        for (std::size_t i = 0; i < blockSize; ++i)
        {
            const auto delayed = ring[r];
            ring[w] = x[i] + 0.6f * delayed;
            y[i] = x[i] + delayed;

            w = w + 1 == length ? 0 : w + 1;
            r = r + 1 == length ? 0 : r + 1;
        }
    }
}

/** The baseline: a 5 s ring buffer per channel read at a whole-sample delay, feedback 0.6,
    dry and wet at full level. */
void plainDelay (benchmark::State& state)
{
    StereoSignal signal;
    const auto length = (std::size_t) (5.0f * sampleRate);
    const auto delay = (std::size_t) (delayMs * 0.001f * sampleRate);
    std::vector<std::vector<float>> rings (numChannels, std::vector<float> (length));
    std::size_t writePosition = 0;

    for (auto _ : state)
    {
        plainDelayBlock (rings, signal, signal.outputs, writePosition, delay);
        writePosition = (writePosition + blockSize) % length;
        benchmark::DoNotOptimize (signal.output[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
    reportSubnormals (state, { { rings[0].data(), length }, { rings[1].data(), length }, { signal.output[0].data(), blockSize },
                               { signal.output[1].data(), blockSize } });
}

BENCHMARK (plainDelay);

//==============================================================================
/** The product's main delay: 5 s of store, two channels, every parameter supplied as the
    signal chain does. Arguments: interpolation mode (2 tape, 3 crossfade), ping-pong, and
    whether the time is modulated (a per-sample time buffer that moves every sample; 2 for a
    deep, fast vibrato). */
void stereoDelay (benchmark::State& state)
{
    auto delay = Delay::create (5000);
    delay->setInterpolationMode ((std::int32_t) state.range (0));
    delay->setPingPong (state.range (1) != 0);
    const auto modulated = state.range (2) != 0;

    PlayHeadInfo transport;
    delay->setPlayHeadInfo (&transport, nullptr);
    delay->prepare (numChannels, sampleRate);

    auto pool = std::make_shared<BufferPool<float>>();
    delay->setBufferPool (pool);
    const auto totals = delay->getTotalBufferRequirements();
    pool->publishSizes (totals.first, totals.second, numChannels);
    pool->update();

    StereoSignal signal;

    // A vibrato of +-2 ms at 0.5 Hz, as an LFO on the time gives, computed before the timing;
    // modulated 2: +-20 ms at 2 Hz, a read that crosses whole samples every few samples.
    constexpr std::size_t lfoLength = 96000;
    const auto deep = state.range (2) == 2;
    const auto depthMs = deep ? 20.0 : 2.0;
    const auto cycles = deep ? 4.0 : 1.0;
    std::vector<float> lfo (lfoLength);

    for (std::size_t i = 0; i < lfoLength; ++i)
        lfo[i] = delayMs + (float) (depthMs * std::sin (2.0 * 3.141592653589793 * cycles * (double) i / (double) lfoLength));

    std::size_t lfoPosition = 0;

    for (auto _ : state)
    {
        auto* times = lfo.data() + lfoPosition;
        lfoPosition = lfoPosition + 2 * blockSize <= lfoLength ? lfoPosition + blockSize : 0;

        DelayData data;
        data.input = BlockBus (0.0f, nullptr, signal.inputs.data());
        data.output = BlockBus (0.0f, nullptr, signal.outputs.data());

        if (modulated)
            data.freeTime.set (ValueContainer (0.0f, times));
        else
            data.freeTime.set (ValueContainer (delayMs));

        data.syncedTime.set (ValueContainer (0.25f));
        data.timeOffset.set (ValueContainer (0.0f));
        data.feedback.set (ValueContainer (0.6f));
        data.pingPongStereo.set (ValueContainer (0.8f));
        data.inertia.set (ValueContainer (50.0f));
        data.freeze.set (ValueContainer (0.0f));
        data.kill.set (ValueContainer (0.0f));
        data.mix.set (ValueContainer (0.5f));

        delay->process (data, blockSize, { 0, numChannels - 1, false });
        benchmark::DoNotOptimize (signal.output[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);

    const auto& store = delay->getLines()[0]->getWriter (0);
    reportSubnormals (state, { { store.getSamples(), (std::size_t) store.getAllocatedLength() },
                               { signal.output[0].data(), blockSize }, { signal.output[1].data(), blockSize } });
}

BENCHMARK (stereoDelay)
    ->ArgNames ({ "mode", "pingpong", "modulated" })
    ->Args ({ 2, 0, 0 })
    ->Args ({ 2, 0, 1 })
    ->Args ({ 2, 0, 2 })
    ->Args ({ 3, 0, 0 })
    ->Args ({ 3, 0, 1 })
    ->Args ({ 2, 1, 0 })
    ->Args ({ 3, 1, 0 });

//==============================================================================
/** The factory dry/wet stage on a stereo block. Argument: whether the mix is per-sample. */
void dryWet (benchmark::State& state)
{
    auto mixer = DryWet::create();
    mixer->prepare (numChannels, sampleRate);
    mixer->ensureBufferPool();

    StereoSignal dry, wet;
    std::vector<float> mixes (blockSize);

    for (std::size_t i = 0; i < blockSize; ++i)
        mixes[i] = 0.3f + 0.4f * (float) i / (float) blockSize;

    for (auto _ : state)
    {
        DryWetData data;
        data.dry = BlockBus (0.0f, nullptr, dry.inputs.data());
        data.wet = BlockBus (0.0f, nullptr, wet.inputs.data());
        data.output = BlockBus (0.0f, nullptr, dry.outputs.data());

        if (state.range (0) != 0)
            data.mix.set (ValueContainer (0.0f, mixes.data()));
        else
            data.mix.set (ValueContainer (0.3f));

        mixer->process (data, blockSize, { 0, numChannels - 1, false });
        benchmark::DoNotOptimize (dry.output[0].data());
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

BENCHMARK (dryWet)->ArgName ("perSample")->Arg (0)->Arg (1);

} // namespace
