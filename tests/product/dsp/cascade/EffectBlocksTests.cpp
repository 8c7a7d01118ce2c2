#include "tests/product/dsp/cascade/CascadeTestRig.h"

#include <gtest/gtest.h>

#include "framework/dsp/Random.h"

#include <cmath>

using namespace Zenket::DSP;
using namespace Zenket::DSP::Testing;
using namespace CascadeTesting;
namespace P = VarneParamEnum;

namespace
{
    constexpr std::size_t length = 2048;

    /** Runs block i alone over the channels, as the cascade does: pass by pass, channel by
        channel within a pass. Channels listed in skip are not processed. */
    void runBlock (CascadeRig& rig, int index, ChannelBuffers& signal, std::vector<std::size_t> skip = {})
    {
        auto& block = *rig.cascade->blocks[(std::size_t) index];

        for (std::size_t start = 0; start < signal.getNumSamples(); start += 64)
        {
            for (std::size_t c = 0; c < signal.getNumChannels(); ++c)
            {
                if (std::find (skip.begin(), skip.end(), c) != skip.end())
                    continue;

                block.setPassOffset (0);
                block.process (BlockBus (0.0f, signal[c] + start), 64, ChannelRange { c, c, false });
            }
        }
    }

    ChannelBuffers noise (std::size_t channels, std::uint32_t seed = 7)
    {
        ChannelBuffers signal (channels, length);

        for (std::size_t c = 0; c < channels; ++c)
            signal.channel (c) = makeNoise (length, seed + (std::uint32_t) c, 0.5f);

        return signal;
    }

    const char* blockNames[] { "distortion", "dust", "gate", "bitcrush", "frequency shifter", "pitch shifter",
                               "ring modulator", "delay", "utility", "high-pass", "low-pass", "band-pass", "peak" };
}

class EveryEffectBlock : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        setLoudSettings (*rig.parameters);
        rig.cascade->getDistortionBlock()->setCurveType (DistortionBlock::pow);
    }

    CascadeRig rig;
};

TEST_P (EveryEffectBlock, DisabledLeavesTheBusBitIdentical)
{
    auto signal = noise (2);
    const auto before = signal.channel (0);
    runBlock (rig, GetParam(), signal);
    EXPECT_EQ (signal.channel (0), before);
}

TEST_P (EveryEffectBlock, EnabledChangesTheSignal)
{
    rig.cascade->setBlockEnabled (GetParam(), true);
    auto signal = noise (2);
    const auto before = signal.channel (1);
    runBlock (rig, GetParam(), signal);
    EXPECT_NE (signal.channel (1), before);
    EXPECT_TRUE (allFinite (signal.channel (1)));
}

TEST_P (EveryEffectBlock, IdenticalChannelsGiveIdenticalOutputs)
{
    rig.cascade->setBlockEnabled (GetParam(), true);
    ChannelBuffers signal (2, length);
    signal.channel (0) = makeNoise (length, 3, 0.5f);
    signal.channel (1) = signal.channel (0);
    runBlock (rig, GetParam(), signal);

    // The pan treats the two sides differently by design, and each dust channel draws its
    // own impulses.
    if (GetParam() == (int) EffectBlockIndex::utility || GetParam() == (int) EffectBlockIndex::dust)
        return;

    EXPECT_EQ (signal.channel (0), signal.channel (1));
}

TEST_P (EveryEffectBlock, EachChannelKeepsItsOwnState)
{
    // Dust channels seed their own sequences when prepared: both rigs start from one seed.
    Random::seed (11);
    CascadeRig both;
    setLoudSettings (*both.parameters);
    both.cascade->getDistortionBlock()->setCurveType (DistortionBlock::pow);
    both.cascade->setBlockEnabled (GetParam(), true);
    auto together = noise (2);
    runBlock (both, GetParam(), together);

    Random::seed (11);
    CascadeRig alone;
    setLoudSettings (*alone.parameters);
    alone.cascade->getDistortionBlock()->setCurveType (DistortionBlock::pow);
    alone.cascade->setBlockEnabled (GetParam(), true);
    auto single = noise (2);
    runBlock (alone, GetParam(), single, { 1 });

    EXPECT_EQ (together.channel (0), single.channel (0));
}

INSTANTIATE_TEST_SUITE_P (Blocks, EveryEffectBlock, ::testing::Range (0, 13),
                          [] (const auto& blockInfo) {
                              std::string name = blockNames[blockInfo.param];
                              std::replace_if (name.begin(), name.end(), [] (char ch) { return ! std::isalnum ((unsigned char) ch); }, '_');
                              return name;
                          });

//==============================================================================
TEST (EffectBlocks, NeutralSettingsPassTheSignal)
{
    struct Case
    {
        EffectBlockIndex block;
        std::int64_t parameter;
        float value;
    };

    for (const auto& c : { Case { EffectBlockIndex::ringModulator, P::RingModulatorAmount, 0.0f },
                           Case { EffectBlockIndex::delay, P::FeedbackDelayDryWet, 0.0f } })
    {
        CascadeRig rig;
        setLoudSettings (*rig.parameters);
        rig.parameters->set (c.parameter, c.value);
        rig.cascade->setBlockEnabled ((int) c.block, true);

        auto signal = noise (2);
        const auto before = signal.channel (0);
        runBlock (rig, (int) c.block, signal);
        EXPECT_TRUE (matchesReference (signal.channel (0), before, 1e-6)) << (int) c.block;
    }
}

TEST (EffectBlocks, DistortionScalesTheAmountByCurve)
{
    struct Case
    {
        std::int32_t type;
        double expectedAtHalf;
    };

    // Pow at amount 0.4: |x|^0.62. TanH at amount 0.2: tanh (2.5 x) / tanh (2.5).
    const Case cases[] { { DistortionBlock::pow, std::pow (0.5, 1.0 - 0.95 * 0.4) },
                         { DistortionBlock::tanH, std::tanh (2.5 * 0.5) / std::tanh (2.5) } };

    for (const auto& c : cases)
    {
        CascadeRig rig;
        rig.parameters->set (P::DistortionAmount, 1.0f);
        rig.cascade->getDistortionBlock()->setCurveType (c.type);
        rig.cascade->setBlockEnabled ((int) EffectBlockIndex::distortion, true);

        ChannelBuffers signal (1, 64, 0.5f);
        runBlock (rig, (int) EffectBlockIndex::distortion, signal);
        EXPECT_NEAR (signal.channel (0)[10], c.expectedAtHalf, 1e-4) << c.type;
    }
}

TEST (EffectBlocks, AnUnknownDistortionTypeProcessesNothing)
{
    CascadeRig rig;
    rig.parameters->set (P::DistortionAmount, 1.0f);
    rig.cascade->getDistortionBlock()->setCurveType (7);
    rig.cascade->setBlockEnabled ((int) EffectBlockIndex::distortion, true);

    ChannelBuffers signal (1, 64, 0.5f);
    runBlock (rig, (int) EffectBlockIndex::distortion, signal);
    EXPECT_EQ (signal.channel (0)[10], 0.5f);
}
