#include "framework/dsp/BufferPool.h"
#include "framework/modulation/LfoModulator.h"
#include "framework/modulation/Modulation.h"
#include "framework/parameters/NormalisedMapping.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace
{

using namespace Zenket::DSP;

constexpr float sampleRate = 48000.0f;
constexpr std::size_t blockSize = 512;
constexpr std::size_t numChannels = 2;

/** A source like an LFO's output and a destination at rest, both per channel. */
struct Signals
{
    Signals()
    {
        for (std::size_t i = 0; i < blockSize; ++i)
            source[i] = 0.5f + 0.5f * (float) std::sin ((double) i * 0.01);
    }

    void resetDestination (float start)
    {
        for (auto& channel : destination)
            std::fill (channel.begin(), channel.end(), start);
    }

    std::vector<float> source = std::vector<float> (blockSize);
    std::vector<std::vector<float>> destination { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    float* table[numChannels] { destination[0].data(), destination[1].data() };
};

DestinationMapping makeMapping (std::int64_t kind)
{
    DestinationMapping mapping;

    if (kind >= 1)
    {
        mapping.minimum = -24.0f;
        mapping.maximum = 24.0f;
    }

    if (kind == 2)
    {
        mapping.snapToLegalValue = roundValues;
        mapping.rampTimeMs = 20.0f;
    }

    return mapping;
}

/** One slot over a two-channel destination, 512 samples. Argument: 0 a 0..1 destination,
    1 a -24..24 one, 2 the same in whole steps with a 20 ms glide. */
void modulationUnit (benchmark::State& state)
{
    Modulation unit;
    unit.prepare (numChannels, sampleRate);
    auto pool = std::make_shared<BufferPool<float>>();
    unit.setBufferPool (pool);
    const auto totals = unit.getTotalBufferRequirements();
    pool->publishSizes (totals.first, totals.second, numChannels);
    pool->update();
    unit.setDestinationMapping (makeMapping (state.range (0)));
    unit.setStereo (true);

    Signals signals;
    const auto start = state.range (0) == 0 ? 0.5f : 0.0f;

    for (auto _ : state)
    {
        signals.resetDestination (start);

        ModulationData data;
        data.input = BlockBus (0.0f, signals.source.data());
        data.output.channelBuffers = signals.table;
        data.amount = BlockParameter<1> (0.7f, true);
        data.curve = BlockParameter<1> (0.0f, true);
        unit.process (data, blockSize, { 0, numChannels - 1, false });
        benchmark::DoNotOptimize (signals.destination[0].data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * (std::int64_t) (blockSize * numChannels));
}

/** The same arithmetic written as one plain loop per channel: the floor to compare with. */
void plainBaseline (benchmark::State& state)
{
    const auto mapping = makeMapping (state.range (0));
    const auto width = mapping.maximum - mapping.minimum;
    Signals signals;
    const auto start = state.range (0) == 0 ? 0.5f : 0.0f;

    for (auto _ : state)
    {
        signals.resetDestination (start);

        for (std::size_t c = 0; c < numChannels; ++c)
        {
            auto* d = signals.table[c];
            const auto sign = c % 2 == 1 ? -0.7f : 0.7f;

            for (std::size_t i = 0; i < blockSize; ++i)
            {
                auto n = (d[i] - mapping.minimum) / width + (signals.source[i] - 0.5f) * sign;
                n = std::clamp (n, 0.0f, 1.0f) * width + mapping.minimum;
                d[i] = mapping.snapToLegalValue ? std::round (n) : n;
            }
        }

        benchmark::DoNotOptimize (signals.destination[0].data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * (std::int64_t) (blockSize * numChannels));
}

/** A moving cubic destination mapped back from 0..1, two channels of 512 samples: argument 0
    by the parameter's own mapping (the double-precision power, the baseline), 1 by the float
    power that modulation takes. */
void skewBack (benchmark::State& state)
{
    const auto approximate = state.range (0) == 1;
    const auto mapping = approximate ? approximateSkewFromNormalised (SkewFromNormalised { 3.0f, false })
                                     : skewFromNormalised (3.0f);
    Signals signals;

    for (auto _ : state)
    {
        for (auto* d : signals.table)
        {
            std::copy (signals.source.begin(), signals.source.end(), d);
            mapping (0.015625f, 40.0f, d, blockSize);
        }

        benchmark::DoNotOptimize (signals.destination[0].data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * (std::int64_t) (blockSize * numChannels));
}

/** Constant LFO parameters by index, as a settled parameter list hands them out. */
class LfoValues : public ParameterValueSource
{
public:
    ValueContainer getBlockValue (ParameterId parameterId, VoiceKey) override { return ValueContainer (values.at (parameterId.index)); }

    std::map<std::int64_t, float> values { { 1, 1.0f }, { 2, 0.5f }, { 3, 0.0f }, { 4, 0.0f }, { 5, 0.0f }, { 6, 0.0f } };
};

/** One LFO source (a 1 Hz cosine) over two channels, 512 samples, as the product lays out its
    parameters. Argument: the stereo spread in hundredths; at 0 the channels compute alike and
    run as one, at 25 each runs on its own, so the two read as the shortcut against the
    general path. */
void lfoSource (benchmark::State& state)
{
    const auto id = [] (std::int64_t index) { return ParameterId::of (index); };
    LfoModulator source ("LFO", { id (0), id (1), id (2), id (4), id (5), ParameterId {}, id (3), id (6), ParameterId {},
                                  id (7), ParameterId {}, id (8), id (9) });
    auto values = std::make_shared<LfoValues>();
    values->values[4] = (float) state.range (0) / 100.0f;
    source.setParameterList (values);
    source.prepare (numChannels, sampleRate);
    source.ensureBufferPool();

    Signals signals;

    for (auto _ : state)
    {
        ModulatorData record;
        record.output = BlockBus (0.0f, nullptr, signals.table);
        source.process (record, blockSize, { 0, numChannels - 1, false });
        benchmark::DoNotOptimize (signals.destination[0].data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * (std::int64_t) (blockSize * numChannels));
}

BENCHMARK (lfoSource)->ArgName ("spread")->Arg (0)->Arg (25);
BENCHMARK (modulationUnit)->ArgName ("mapping")->Arg (0)->Arg (1)->Arg (2);
BENCHMARK (plainBaseline)->ArgName ("mapping")->Arg (0)->Arg (1)->Arg (2);
BENCHMARK (skewBack)->ArgName ("float")->Arg (0)->Arg (1);

} // namespace
