#include "framework/modulation/ModulationManager.h"
#include "product/dsp/VarneDSPCore.h"
#include "product/dsp/VarneParamEnum.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

/*  The product's whole DSP core at 48 kHz stereo, driven as the processor drives it, beside
    a plain integer-tap stereo feedback delay with a fixed mix over the same blocks.
*/

namespace
{

using namespace Zenket::DSP;
namespace P = VarneParamEnum;

constexpr float sampleRate = 48000.0f;

/** The plain baseline: a ring-buffer feedback delay of 375 ms per channel, mixed 50 %. */
void plainStereoDelay (benchmark::State& state)
{
    const auto blockSize = (std::size_t) state.range (0);
    const std::size_t delaySamples = 18000;
    std::vector<std::vector<float>> stores (2, std::vector<float> (delaySamples, 0.0f));
    std::vector<std::vector<float>> block (2, std::vector<float> (blockSize));
    std::size_t position = 0;

    for (std::size_t i = 0; i < blockSize; ++i)
        block[0][i] = block[1][i] = (float) std::sin ((double) i * 0.05);

    for (auto _ : state)
    {
        for (std::size_t c = 0; c < 2; ++c)
        {
            auto p = position;

            for (auto& x : block[c])
            {
                const auto delayed = stores[c][p];
                stores[c][p] = x + 0.5f * delayed;
                x = 0.5f * x + 0.5f * delayed;
                p = p + 1 == delaySamples ? 0 : p + 1;
            }
        }

        position = (position + blockSize) % delaySamples;
        benchmark::DoNotOptimize (block[0].data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * (benchmark::IterationCount) blockSize);
}
BENCHMARK (plainStereoDelay)->Arg (64)->Arg (512);

/** Arguments: block size, patch (0 the default patch, 1 the heavy one: both input
    filters, the five most expensive blocks, the cascade shifter, ping-pong, and all eight
    modulation sources each driving four slots; 2 the default patch on the general path,
    every record read afresh in every block, beside the constant settings' fast path). */
void productCore (benchmark::State& state)
{
    const auto blockSize = (std::size_t) state.range (0);
    const auto heavy = state.range (1) == 1;

    auto core = std::make_unique<VarneDSPCore>();
    core->setRecordsReused (state.range (1) != 2);
    core->prepare (2, sampleRate);
    core->setBusCounts (1, 1, 2);

    const auto set = [&] (std::int64_t index, float value)
    {
        core->setParameterValue (*core->getParameters()->getParameter (ParameterId::of (index)), value);
    };

    for (auto* parameter : core->getParameters()->getParameters())
        core->setParameterValue (*parameter, parameter->getValue());

    if (heavy)
    {
        for (auto index : { P::InputFilterState, P::PingPongState, P::CascadeShifterOnOff, P::ShifterFrequencyState,
                            P::PitchShifterState, P::RingModulatorState, P::FeedbackDelayState, P::PeakFilterState })
            set (index, 1.0f);

        core->stringArrayParameterChanged (ParameterId::of (P::FeedbackEffects),
                                           { { 4, "" }, { 5, "" }, { 6, "" }, { 7, "" }, { 12, "" } });

        // Every slot of every source drives a destination of its own where there are enough,
        // skipping the freeze and kill switches, which would silence the patch.
        const auto& destinations = core->getModulationManager()->getDestinations();
        std::vector<std::size_t> usable;

        for (std::size_t k = 1; k < destinations.size(); ++k)
            if (destinations[k] != nullptr && destinations[k]->id != ParameterId::of (P::Freeze)
                && destinations[k]->id != ParameterId::of (P::Kill))
                usable.push_back (k);

        constexpr std::int64_t firstSlotParameters[] { 67, 96, 134, 172, 210, 243, 276, 309 };
        std::size_t next = 0;

        for (const auto b : firstSlotParameters)
            for (std::int64_t k = 0; k < 4; ++k)
            {
                set (b + 7 * k, 0.3f);
                set (b + 7 * k + 6, (float) usable[next++ % usable.size()]);
            }

        for (auto index : { P::Lfo1FreeRate, P::Lfo2FreeRate, P::Lfo3FreeRate })
            set (index, 3.0f);
    }

    std::vector<std::vector<float>> input (2, std::vector<float> (blockSize));
    std::vector<std::vector<float>> output (2, std::vector<float> (blockSize));

    for (std::size_t i = 0; i < blockSize; ++i)
        input[0][i] = input[1][i] = 0.5f * (float) std::sin ((double) i * 0.05);

    for (std::size_t c = 0; c < 2; ++c)
    {
        core->getInputChannels()[0].setChannel (c, input[c].data());
        core->getOutputChannels()[0].setChannel (c, output[c].data());
    }

    // Past the first block's reset and the settings' ramps.
    for (int i = 0; i < 200; ++i)
        core->process ({}, blockSize);

    for (auto _ : state)
    {
        core->process ({}, blockSize);
        benchmark::DoNotOptimize (output[0].data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * (benchmark::IterationCount) blockSize);
}
BENCHMARK (productCore)->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 2 })->Args ({ 512, 2 })->Args ({ 64, 1 })->Args ({ 512, 1 });

} // namespace
