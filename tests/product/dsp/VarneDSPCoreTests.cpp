#include "product/dsp/VarneDSPCore.h"

#include "framework/units/BiquadFilter.h"
#include "product/dsp/VarneParamEnum.h"
#include "tests/framework/units/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Zenket::DSP;
using namespace Zenket::DSP::Testing;
namespace P = VarneParamEnum;

namespace
{

/** The core as the processor drives it: one input and one output bus, every parameter's
    value pushed through the parameter path once after prepare, then blocks of any size. */
struct CoreRig
{
    explicit CoreRig (float sampleRate = 48000.0f, std::size_t channelsToUse = 2)
        : channels (channelsToUse)
    {
        core->prepare (channels, sampleRate);
        core->setBusCounts (1, 1, channels);

        for (auto* parameter : core->getParameters()->getParameters())
            core->setParameterValue (*parameter, parameter->getValue());

    }

    /** Runs silence until the settings have ramped and the reset that construction
        schedules (at the end of the first block) is behind. */
    void settle()
    {
        ChannelBuffers silence (channels, 8192);
        run (silence, 512);
    }

    Parameter& parameter (std::int64_t index) const { return *core->getParameters()->getParameter (ParameterId::of (index)); }

    void set (std::int64_t index, float value) { core->setParameterValue (parameter (index), value); }

    ChannelBuffers run (ChannelBuffers input, std::size_t blockSize)
    {
        ChannelBuffers output (channels, input.getNumSamples());

        for (std::size_t start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const auto n = std::min (blockSize, input.getNumSamples() - start);

            for (std::size_t c = 0; c < channels; ++c)
            {
                core->getInputChannels()[0].setChannel (c, input[c] + start);
                core->getOutputChannels()[0].setChannel (c, output[c] + start);
            }

            core->process ({}, n);
        }

        return output;
    }

    std::size_t channels;
    std::unique_ptr<VarneDSPCore> core = std::make_unique<VarneDSPCore>();
};

ChannelBuffers impulses (std::size_t length, float height, std::size_t channels = 2)
{
    ChannelBuffers signal (channels, length);

    for (std::size_t c = 0; c < channels; ++c)
        signal.channel (c)[0] = height;

    return signal;
}

void switchEverythingOn (CoreRig& rig)
{
    for (auto index : { P::DistortionState, P::DustState, P::FeedbackGateState, P::BitcrushState, P::ShifterFrequencyState,
                        P::PitchShifterState, P::RingModulatorState, P::FeedbackDelayState, P::FeedbackUtilityState,
                        P::HighPassState, P::LowPassState, P::BandPassState, P::PeakFilterState, P::InputFilterState,
                        P::PingPongState, P::CascadeShifterOnOff })
        rig.set (index, 1.0f);
}

//==============================================================================
TEST (VarneDSPCore, MixZeroGivesTheInputBitForBit)
{
    CoreRig rig;
    switchEverythingOn (rig);
    rig.set (P::InputGain, rig.parameter (P::InputGain).maxValue);
    rig.set (P::Feedback, rig.parameter (P::Feedback).maxValue);
    rig.set (P::DryWet, 0.0f);

    ChannelBuffers input (2, 9000);
    input.channel (0) = makeNoise (9000, 1, 0.9f);
    input.channel (1) = makeNoise (9000, 2, 0.9f);

    rig.settle();
    const auto output = rig.run (input, 512);
    EXPECT_EQ (output.channel (0), input.channel (0));
    EXPECT_EQ (output.channel (1), input.channel (1));
}

TEST (VarneDSPCore, FullyWetWithoutFeedbackGivesOneEchoAtTheDelayTime)
{
    CoreRig rig;
    rig.set (P::InputFilterState, 0.0f);
    rig.set (P::SyncMode, 0.0f);
    rig.set (P::FreeTime, 10.0f);
    rig.set (P::Feedback, 0.0f);
    rig.set (P::InputGain, -6.0f);
    rig.set (P::DryWet, 1.0f);

    rig.settle();
    const auto output = rig.run (impulses (4800, 1.0f), 256);

    // 10 ms at 48 kHz is 480 samples, plus the delay's 65 samples from write to read. The
    // written signal passes the cascade's fixed 15 Hz high-pass and 22 kHz low-pass, which
    // the reference applies with the filters tested on their own.
    constexpr std::size_t echo = 545;
    const auto halfHeight = (float) std::pow (10.0, -6.0 / 20.0);

    std::vector<float> expected (output.getNumSamples(), 0.0f);
    expected[echo] = halfHeight;
    BiquadFilter highPass (BiquadType::highPass), lowPass (BiquadType::lowPass);
    highPass.prepare (1, 48000.0f);
    lowPass.prepare (1, 48000.0f);

    for (std::size_t start = echo; start < expected.size(); start += 64)
    {
        const auto n = std::min<std::size_t> (64, expected.size() - start);
        BiquadFilterData filter;
        filter.inOut.setValues (ValueContainer (0.0f, expected.data() + start));
        filter.resonance.set (ValueContainer (-3.0f));
        filter.gain.set (ValueContainer (0.0f));
        filter.frequency.set (ValueContainer (15.0f));
        highPass.processChild (filter, n, ChannelRange {});
        filter.frequency.set (ValueContainer (22000.0f));
        lowPass.processChild (filter, n, ChannelRange {});
    }

    for (std::size_t c = 0; c < 2; ++c)
    {
        EXPECT_TRUE (matchesReference (output.channel (c), expected, 1e-5)) << "channel " << c;
        EXPECT_GT (output.channel (c)[echo], 0.3f);
    }
}

TEST (VarneDSPCore, TheLimiterHoldsTheWetSignalToFullScale)
{
    CoreRig rig;
    rig.set (P::InputFilterState, 0.0f);
    rig.set (P::SyncMode, 0.0f);
    rig.set (P::FreeTime, 10.0f);
    rig.set (P::Feedback, 0.5f);
    rig.set (P::DryWet, 1.0f);

    rig.settle();
    const auto output = rig.run (impulses (4800, 4.0f), 256);
    EXPECT_LE (peakOf (output.channel (0)), 1.0);
    EXPECT_GT (peakOf (output.channel (0)), 0.5);
}

TEST (VarneDSPCore, TheParameterHookSwitchesTheUnits)
{
    struct Case
    {
        std::int64_t index;
        float value;
        std::function<bool (const VarneDSPCore&)> observe;
        bool expected;
    };

    const auto blockOn = [] (int block) { return [block] (const VarneDSPCore& core) { return core.cascade->blocks[(std::size_t) block]->isEnabled(); }; };

    const std::vector<Case> cases {
        { P::InputFilterState, 1.0f, [] (const VarneDSPCore& c) { return c.inputFilters->getFilters()[0]->isEnabled() && c.inputFilters->getFilters()[1]->isEnabled(); }, true },
        { P::InputFilterState, 0.0f, [] (const VarneDSPCore& c) { return c.inputFilters->getFilters()[0]->isEnabled(); }, false },
        { P::SyncMode, 1.0f, [] (const VarneDSPCore& c) { return c.getDelay()->isSync(); }, true },
        { P::SyncMode, 0.0f, [] (const VarneDSPCore& c) { return c.getDelay()->isSync(); }, false },
        { P::PingPongState, 1.0f, [] (const VarneDSPCore& c) { return c.getDelay()->isPingPong(); }, true },
        { P::PingPongMode, 1.0f, [] (const VarneDSPCore& c) { return c.getDelay()->getPingPongMode() == Delay::symmetric; }, true },
        { P::PingPongMode, 0.0f, [] (const VarneDSPCore& c) { return c.getDelay()->getPingPongMode() == Delay::classic; }, true },
        { P::InterpolationMode, 1.0f, [] (const VarneDSPCore& c) { return c.getDelay()->getInterpolationMode() == DelayRead::lagrange; }, true },
        { P::InterpolationMode, 0.0f, [] (const VarneDSPCore& c) { return c.getDelay()->getInterpolationMode() == DelayRead::crossfade; }, true },
        { P::DistortionType, 2.0f, [] (const VarneDSPCore& c) { return c.cascade->getDistortionBlock()->getCurveType() == DistortionBlock::pow; }, true },
        { P::FeedbackDelaySyncMode, 1.0f, [] (const VarneDSPCore& c) { return c.cascade->getDelayBlock()->isSync(); }, true },
        { P::DistortionState, 1.0f, blockOn (0), true },
        { P::DustState, 1.0f, blockOn (1), true },
        { P::FeedbackGateState, 1.0f, blockOn (2), true },
        { P::BitcrushState, 1.0f, blockOn (3), true },
        { P::ShifterFrequencyState, 1.0f, blockOn (4), true },
        { P::PitchShifterState, 1.0f, blockOn (5), true },
        { P::RingModulatorState, 1.0f, blockOn (6), true },
        { P::FeedbackDelayState, 1.0f, blockOn (7), true },
        { P::FeedbackUtilityState, 1.0f, blockOn (8), true },
        { P::HighPassState, 1.0f, blockOn (9), true },
        { P::LowPassState, 1.0f, blockOn (10), true },
        { P::BandPassState, 1.0f, blockOn (11), true },
        { P::PeakFilterState, 1.0f, blockOn (12), true },
    };

    for (const auto& c : cases)
    {
        CoreRig rig;
        rig.core->discreteParameterChanged (ParameterId::of (c.index), c.value);
        EXPECT_EQ (c.observe (*rig.core), c.expected) << "index " << c.index << " value " << c.value;
    }

    // Rounding half away from zero: 0.4 is off, 0.5 on.
    CoreRig rig;
    rig.core->discreteParameterChanged (ParameterId::of (P::PitchShifterState), 0.4f);
    EXPECT_FALSE (rig.core->cascade->blocks[5]->isEnabled());
    rig.core->discreteParameterChanged (ParameterId::of (P::PitchShifterState), 0.5f);
    EXPECT_TRUE (rig.core->cascade->blocks[5]->isEnabled());

    // An index the hook does not list changes none of the switches.
    rig.core->discreteParameterChanged (ParameterId::of (P::Feedback), 1.0f);
    EXPECT_FALSE (rig.core->getDelay()->isPingPong());
    EXPECT_FALSE (rig.core->cascade->blocks[0]->isEnabled());
}

TEST (VarneDSPCore, TheOrderParameterReachesTheCascade)
{
    CoreRig rig;
    const auto before = rig.core->cascade->getOrderWord();
    EXPECT_EQ (before, 0x05103081u); // the default list decodes to its first five blocks

    rig.core->stringArrayParameterChanged (ParameterId::of (P::FeedbackEffects), { { 7, "Delay" } });
    EXPECT_EQ (rig.core->cascade->getOrderWord(), 8u);

    rig.core->stringArrayParameterChanged (ParameterId {}, { { 3, "Bitcrush" } });
    rig.core->stringArrayParameterChanged (ParameterId::of (P::Feedback), { { 3, "Bitcrush" } });
    EXPECT_EQ (rig.core->cascade->getOrderWord(), 8u);
}

TEST (VarneDSPCore, HostileSettingsStayFiniteAndBounded)
{
    for (const auto rate : hostSampleRates)
    {
        for (const std::size_t blockSize : { 1, 7, 64, 4096 })
        {
            CoreRig rig (rate);
            switchEverythingOn (rig);
            rig.set (P::InputGain, rig.parameter (P::InputGain).maxValue);
            rig.set (P::Feedback, rig.parameter (P::Feedback).maxValue);
            rig.set (P::FeedbackDelayFeedback, rig.parameter (P::FeedbackDelayFeedback).maxValue);
            rig.set (P::FeedbackUtilityGain, rig.parameter (P::FeedbackUtilityGain).maxValue);
            rig.set (P::SyncMode, 0.0f);
            rig.set (P::FreeTime, 1.0f);
            rig.set (P::DryWet, 1.0f);

            const auto length = blockSize == 1 ? (std::size_t) 2000 : (std::size_t) 12000;
            ChannelBuffers input (2, length);
            input.channel (0) = makeNoise (length, 3, 1.0f);
            input.channel (1) = makeNoise (length, 4, 1.0f);
            input.channel (0)[100] = std::numeric_limits<float>::quiet_NaN();
            input.channel (1)[200] = std::numeric_limits<float>::infinity();

            auto output = rig.run (input, blockSize);
            rig.set (P::Freeze, 1.0f);
            auto frozen = rig.run (input, blockSize);

            for (auto* signal : { &output, &frozen })
            {
                for (std::size_t c = 0; c < 2; ++c)
                {
                    ASSERT_TRUE (allFinite (signal->channel (c))) << rate << " Hz, blocks of " << blockSize;
                    ASSERT_LE (peakOf (signal->channel (c)), 1.0) << rate << " Hz, blocks of " << blockSize;
                }
            }
        }
    }
}

} // namespace
