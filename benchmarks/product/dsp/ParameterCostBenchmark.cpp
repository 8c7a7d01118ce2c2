#include "framework/core/DSPCore.h"
#include "product/dsp/VarneParameterList.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/*  What the parameter system costs per process call: the DSP core with the product's
    parameter list and an empty signal chain, beside a baseline of one relaxed atomic load
    per parameter (what reading every parameter's value once costs at the least).

    The core is built on a thread of its own, so the benchmark's thread is not the core's
    message thread: its changes arrive as host automation does.
*/

namespace
{
using namespace Zenket::DSP;

class EmptyCore final : public DSPCore
{
public:
    explicit EmptyCore (std::shared_ptr<ParameterList> list)
        : DSPCore (std::move (list), makeProperties())
    {
    }

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
    void processCore (std::size_t, std::size_t) override {}

private:
    static Zenket::PluginProperties makeProperties()
    {
        Zenket::PluginProperties properties;
        properties.shortCode = "bnc";
        properties.midi = false;
        return properties;
    }
};

/** Stands in for the processor, so the end of each block looks for displays as in the
    plug-in. */
class SilentListener final : public DSPCore::Listener
{
public:
    void stateChanged (bool, bool) override {}
    void parameterValueChanged (ParameterId, float) override {}
    void stringParameterChanged (ParameterId, std::string) override {}
    void stringArrayParameterChanged (ParameterId, std::vector<DSPCore::StringArrayItem>) override {}
    void visualizerDataReady (ParameterId, const float*, std::size_t, float, float, float) override {}
    void visualizerStopped (ParameterId) override {}
};

SilentListener silentListener;

std::unique_ptr<EmptyCore> makeCore (const std::shared_ptr<ParameterList>& list)
{
    std::unique_ptr<EmptyCore> core;
    std::thread builder ([&] { core = std::make_unique<EmptyCore> (list); });
    builder.join();

    core->setBusCounts (1, 1, 2);
    core->prepare (2, 48000.0f);
    core->setListener (&silentListener);
    return core;
}

enum class Change
{
    nothing,
    oneRamps,
    everyHostParameter
};

void processBlocks (benchmark::State& state, Change change)
{
    const auto numSamples = (std::size_t) state.range (0);
    auto list = std::make_shared<VarneParameterList>();
    auto core = makeCore (list);
    const std::vector<MidiData> midi;

    std::vector<float> bufferLeft (numSamples), bufferRight (numSamples);
    float* channels[2] { bufferLeft.data(), bufferRight.data() };

    for (auto& table : core->getInputChannels())
        for (std::size_t c = 0; c < 2; ++c)
            table.setChannel (c, channels[c]);

    for (auto& table : core->getOutputChannels())
        for (std::size_t c = 0; c < 2; ++c)
            table.setChannel (c, channels[c]);

    auto* ramping = core->getParameter ("InputGain");
    const auto& exposed = list->getExposedParameters();

    // Past start-up: the defaults have settled.
    for (int i = 0; i < 16; ++i)
        core->process (midi, numSamples);

    std::size_t block = 0;

    for (auto _ : state)
    {
        ++block;

        // A new target every block keeps the value ramping all the time.
        if (change == Change::oneRamps)
            core->setParameterValue (*ramping, (block & 1) != 0 ? -24.0f : 0.0f);

        if (change == Change::everyHostParameter)
            for (auto* parameter : exposed)
                core->setParameterValue (*parameter, (block & 1) != 0 ? parameter->minValue : parameter->maxValue);

        core->process (midi, numSamples);
    }

    state.counters["samples"] = (double) numSamples;
}

void baselineLoads (benchmark::State& state)
{
    const auto count = VarneParameterList().getCount();
    std::vector<std::atomic<float>> values (count);

    for (auto& value : values)
        value.store (0.5f);

    for (auto _ : state)
    {
        float sum = 0.0f;

        for (auto& value : values)
            sum += value.load (std::memory_order_relaxed);

        benchmark::DoNotOptimize (sum);
    }

    state.counters["parameters"] = (double) count;
}

void nothingChanges (benchmark::State& state) { processBlocks (state, Change::nothing); }
void oneParameterRamps (benchmark::State& state) { processBlocks (state, Change::oneRamps); }
void everyHostParameterChanges (benchmark::State& state) { processBlocks (state, Change::everyHostParameter); }

} // namespace

BENCHMARK (baselineLoads);
BENCHMARK (nothingChanges)->Arg (64)->Arg (256)->Arg (512);
BENCHMARK (oneParameterRamps)->Arg (64)->Arg (256)->Arg (512);
BENCHMARK (everyHostParameterChanges)->Arg (64)->Arg (256)->Arg (512);
