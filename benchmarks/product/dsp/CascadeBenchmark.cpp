#include "framework/dsp/BufferPool.h"
#include "framework/dsp/PlayHeadInfo.h"
#include "product/dsp/VarneParamEnum.h"
#include "product/dsp/cascade/FeedbackProcessBlock.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

/*  One 64-sample pass of the feedback cascade on one channel at 48 kHz, as the main delay
    runs it, beside a plain single-precision biquad pass over the same samples.
*/

namespace
{

using namespace Zenket::DSP;
namespace P = VarneParamEnum;

constexpr float sampleRate = 48000.0f;
constexpr std::size_t pass = 64;

class ConstantParameters final : public ParameterValueSource
{
public:
    ValueContainer getBlockValue (ParameterId id, VoiceKey) override
    {
        const auto found = values.find (id.index);
        return found != values.end() ? found->second : ValueContainer {};
    }

    std::map<std::int64_t, ValueContainer> values;
};

/** The plain baseline: a direct-form biquad low-pass in float over one pass. */
void plainBiquadPass (benchmark::State& state)
{
    std::vector<float> samples (pass);

    for (std::size_t i = 0; i < pass; ++i)
        samples[i] = (float) std::sin ((double) i * 0.05);

    const float b0 = 0.0675f, b1 = 0.135f, b2 = 0.0675f, a1 = -1.143f, a2 = 0.413f;
    float z1 = 0.0f, z2 = 0.0f;

    for (auto _ : state)
    {
        for (auto& x : samples)
        {
            const auto y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            x = y;
        }

        benchmark::DoNotOptimize (samples.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (plainBiquadPass);

/** A cascade with its parameters, pool and order; heavy: the five most expensive blocks
    and the cascade shifter on, else no block on (filters and clip only). */
struct CascadeSetup
{
    explicit CascadeSetup (bool heavy);

    std::shared_ptr<ConstantParameters> parameters = std::make_shared<ConstantParameters>();
    std::vector<float> onOff;
    PlayHeadInfo transport;
    std::shared_ptr<FeedbackProcessBlock> cascade = std::make_shared<FeedbackProcessBlock>();
    std::shared_ptr<BufferPool<float>> pool = std::make_shared<BufferPool<float>>();
};

CascadeSetup::CascadeSetup (bool heavy)
{
    auto& v = parameters->values;
    v[P::CascadeShifter] = ValueContainer (120.0f);
    v[P::ShifterFrequency] = ValueContainer (150.0f);
    v[P::PitchShifterGrainSize] = ValueContainer (60.0f);
    v[P::PitchShifterPitch] = ValueContainer (7.0f);
    v[P::RingModulatorFrequency] = ValueContainer (300.0f);
    v[P::RingModulatorAmount] = ValueContainer (0.5f);
    v[P::FeedbackDelayFreeTime] = ValueContainer (120.0f);
    v[P::FeedbackDelaySyncTime] = ValueContainer (0.25f);
    v[P::FeedbackDelayFeedback] = ValueContainer (0.4f);
    v[P::FeedbackDelayDryWet] = ValueContainer (0.5f);
    v[P::PeakFilterFrequency] = ValueContainer (1200.0f);
    v[P::PeakFilterResonance] = ValueContainer (2.0f);
    v[P::PeakFilterGain] = ValueContainer (6.0f);

    // The switch is a continuous boolean: the product's list always hands out a buffer.
    // Over a whole host block, as the delay's passes read it from their offsets.
    onOff.assign (4 * pass, heavy ? 1.0f : 0.0f);
    v[P::CascadeShifterOnOff] = ValueContainer (0.0f, onOff.data());

    cascade->setPlayHeadInfo (&transport, nullptr);
    cascade->setParameterList (parameters);
    cascade->prepare (2, sampleRate);

    cascade->setBufferPool (pool);
    const auto totals = cascade->getTotalBufferRequirements();
    pool->publishSizes (totals.first, totals.second, 2);
    pool->update();

    if (heavy)
    {
        for (const auto index : { EffectBlockIndex::frequencyShifter, EffectBlockIndex::pitchShifter,
                                  EffectBlockIndex::ringModulator, EffectBlockIndex::delay, EffectBlockIndex::peak })
            cascade->setBlockEnabled ((int) index, true);

        cascade->setEffectOrder ({ { 4, "" }, { 5, "" }, { 6, "" }, { 7, "" }, { 12, "" } });
    }
    else
    {
        cascade->setEffectOrder ({});
    }
}

/** Argument: 0 light, 1 heavy (see CascadeSetup). One pass at a fixed offset. */
void cascadePass (benchmark::State& state)
{
    CascadeSetup setup (state.range (0) != 0);
    auto& cascade = setup.cascade;
    std::vector<float> samples (pass);

    for (std::size_t i = 0; i < pass; ++i)
        samples[i] = 0.5f * (float) std::sin ((double) i * 0.05);

    for (auto _ : state)
    {
        BlockDataWithInOut data;
        data.inOut.setValues (ValueContainer (0.0f, samples.data()));
        cascade->processChild (data, pass, ChannelRange { 0, 0, false });
        benchmark::DoNotOptimize (samples.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (cascadePass)->Arg (0)->Arg (1);

/** The four passes of a 256-sample host block on both channels, each given its offset
    first as the main delay does; per iteration, so divide by eight for one pass. */
void cascadePassesOfAHostBlock (benchmark::State& state)
{
    CascadeSetup setup (state.range (0) != 0);
    auto& cascade = setup.cascade;
    std::vector<float> samples (4 * pass);

    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * (float) std::sin ((double) i * 0.05);

    for (auto _ : state)
    {
        for (std::size_t start = 0; start < samples.size(); start += pass)
        {
            cascade->setSampleOffset (start);

            for (std::size_t channel = 0; channel < 2; ++channel)
            {
                BlockDataWithInOut data;
                data.inOut.setValues (ValueContainer (0.0f, samples.data() + start));
                cascade->processChild (data, pass, ChannelRange { channel, channel, false });
            }
        }

        benchmark::DoNotOptimize (samples.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (cascadePassesOfAHostBlock)->Arg (0)->Arg (1);

} // namespace

namespace
{

/** The four filter blocks in the cascade, one pass of both channels in one call as the
    main delay sends them. Argument: 0 every block one channel per call (the general path),
    1 the filter blocks taking both channels at once. Beside plainBiquadPass: eight
    biquads of a pass here against one there. */
void cascadeFilterBlocksStereoPass (benchmark::State& state)
{
    CascadeSetup setup (false);
    auto& cascade = setup.cascade;
    auto& v = setup.parameters->values;
    v[P::HighPassFrequency] = ValueContainer (80.0f);
    v[P::HighPassResonance] = ValueContainer (0.0f);
    v[P::LowPassFrequency] = ValueContainer (6000.0f);
    v[P::LowPassResonance] = ValueContainer (0.0f);
    v[P::BandPassFrequency] = ValueContainer (900.0f);
    v[P::BandPassResonance] = ValueContainer (-3.0f);

    for (const auto index : { EffectBlockIndex::highPass, EffectBlockIndex::lowPass, EffectBlockIndex::bandPass,
                              EffectBlockIndex::peak })
        cascade->setBlockEnabled ((int) index, true);

    cascade->setEffectOrder ({ { 9, "" }, { 10, "" }, { 11, "" }, { 12, "" } });
    cascade->setChannelsJoined (state.range (0) != 0);

    std::vector<float> left (pass), right (pass);

    for (std::size_t i = 0; i < pass; ++i)
    {
        left[i] = 0.5f * (float) std::sin ((double) i * 0.05);
        right[i] = 0.5f * (float) std::sin ((double) i * 0.07);
    }

    float* channels[] { left.data(), right.data() };

    for (auto _ : state)
    {
        BlockDataWithInOut data;
        data.inOut.setValues (ValueContainer (0.0f, nullptr, channels));
        cascade->processChild (data, pass, ChannelRange { 0, 1, false });
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (cascadeFilterBlocksStereoPass)->Arg (0)->Arg (1);

} // namespace
