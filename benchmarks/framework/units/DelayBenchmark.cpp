#include "framework/dsp/BufferPool.h"
#include "framework/dsp/PlayHeadInfo.h"
#include "framework/units/Delay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using namespace Zenket::DSP;

constexpr float sampleRate = 48000.0f;
constexpr std::size_t blockSize = 512;
constexpr std::size_t numChannels = 2;

/** The product's main delay: 5 s of store, two channels, 512-sample host blocks at 48 kHz,
    every parameter supplied as the signal chain does. Arguments: interpolation mode, ping-pong. */
void stereoDelay (benchmark::State& state)
{
    auto delay = Delay::create (5000);
    delay->setInterpolationMode ((std::int32_t) state.range (0));
    delay->setPingPong (state.range (1) != 0);

    PlayHeadInfo transport;
    delay->setPlayHeadInfo (&transport, nullptr);
    delay->prepare (numChannels, sampleRate);

    auto pool = std::make_shared<BufferPool<float>>();
    delay->setBufferPool (pool);
    const auto totals = delay->getTotalBufferRequirements();
    pool->publishSizes (totals.first, totals.second, numChannels);
    pool->update();

    std::vector<std::vector<float>> input (numChannels, std::vector<float> (blockSize));
    std::vector<std::vector<float>> output (numChannels, std::vector<float> (blockSize));
    std::vector<float*> inputs { input[0].data(), input[1].data() };
    std::vector<float*> outputs { output[0].data(), output[1].data() };

    for (std::size_t i = 0; i < blockSize; ++i)
        input[0][i] = input[1][i] = (float) std::sin ((double) i * 0.05);

    for (auto _ : state)
    {
        DelayData data;
        data.input = BlockBus (0.0f, nullptr, inputs.data());
        data.output = BlockBus (0.0f, nullptr, outputs.data());
        data.freeTime.set (ValueContainer (375.0f));
        data.syncedTime.set (ValueContainer (0.25f));
        data.timeOffset.set (ValueContainer (0.0f));
        data.feedback.set (ValueContainer (0.6f));
        data.pingPongStereo.set (ValueContainer (0.8f));
        data.inertia.set (ValueContainer (50.0f));
        data.freeze.set (ValueContainer (0.0f));
        data.kill.set (ValueContainer (0.0f));
        data.mix.set (ValueContainer (0.5f));

        delay->process (data, blockSize, { 0, numChannels - 1, false });
        benchmark::DoNotOptimize (output[0].data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed ((std::int64_t) (state.iterations() * blockSize));
    state.counters["realtime x"] = benchmark::Counter ((double) blockSize / sampleRate * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
}

BENCHMARK (stereoDelay)
    ->ArgNames ({ "mode", "pingpong" })
    ->Args ({ 2, 0 })
    ->Args ({ 2, 1 })
    ->Args ({ 0, 0 })
    ->Args ({ 3, 0 })
    ->Args ({ 3, 1 });

} // namespace
