/*
 * Checks the random impulses that Dust scatters over audio: how often they fire, how large they
 * are, what each mode does with the input, and how channels and block sizes affect them. Each test
 * gets a seeded, prepared unit from makeDust. Most then push a buffer through it with sprinkle,
 * which cuts the buffer into the blocks of a partition, while the two-channel tests call process
 * directly. Comparisons with tolerance 0.0 rest on the seed: equal seeds must give equal sequences
 * however the calls are cut.
 */
#include "framework/dsp/Conversions.h"
#include "framework/dsp/Random.h"
#include "framework/units/Dust.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

constexpr unsigned fixedSeed = 20261216;

// Seeds the shared generator before the unit is made and prepared, so two calls with equal
// arguments give units that draw the same impulses. Seeding after prepare could leave the unit
// started from whatever an earlier test drew.
std::shared_ptr<Dust> makeDust (int mode, std::size_t channels = 1, unsigned seed = fixedSeed)
{
    Random::seed (seed);
    auto dust = std::make_shared<Dust>();
    dust->setDustMode (mode);
    dust->prepare (channels, 48000.0f);
    attachPool (*dust);
    return dust;
}

// Takes x by value and processes that copy in place, so the caller's vector stays untouched and
// can serve as the reference. The same number is both first and last channel, which makes each
// call handle exactly one channel.
std::vector<float> sprinkle (Dust& dust, std::vector<float> x, float density, float gain, const BlockPartition& partition,
                             std::size_t channel = 0)
{
    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        DustData data;
        data.inOut = BlockBus (0.0f, x.data() + offset);
        data.density.set (ValueContainer (density));
        data.gain.set (ValueContainer (gain));
        dust.process (data, n, { channel, channel, false });
    });

    return x;
}

// No impulse may fire at density 0, so the mode alone decides the output: writeIntoSilence drops
// the input and leaves zeros, while the other two modes must return the noise bit for bit.
TEST (Dust, DensityZeroNeverFires)
{
    const auto input = makeNoise (20000, 2);

    for (auto mode : { Dust::writeIntoSilence, Dust::writeOverInput, Dust::modulateInput })
    {
        auto dust = makeDust (mode);
        const auto out = sprinkle (*dust, input, 0.0f, 0.0f, fixedPartition (64, input.size()));

        if (mode == Dust::writeIntoSilence)
            EXPECT_EQ (peakOf (out), 0.0) << "mode " << mode;
        else
            EXPECT_TRUE (matchesReference (out, input, 0.0)) << "mode " << mode;
    }
}

TEST (Dust, DensityOneFiresOnAboutAQuarterOfTheSamplesWithinBounds)
{
    constexpr std::size_t length = 200000;
    auto dust = makeDust (Dust::writeIntoSilence);
    // The constant 0.7 input must vanish in this mode. If it leaked through, every sample would be
    // nonzero and the fired ratio would be 1 instead of 0.25.
    const auto out = sprinkle (*dust, std::vector<float> (length, 0.7f), 1.0f, 0.0f, fixedPartition (512, length));

    std::size_t fired = 0;
    double sum = 0.0;
    float low = 1.0f, high = -1.0f;

    for (auto x : out)
    {
        if (x != 0.0f)
        {
            ++fired;
            sum += x;
            low = std::min (low, x);
            high = std::max (high, x);
        }
    }

    // An impulse is (0.5 - g / e) 2 with g uniform below e: uniform in (-1, 1].
    EXPECT_NEAR ((double) fired / (double) length, 0.25, 0.005);
    // About 50000 impulses with a spread of 0.577 put the error of the mean near 0.0026, so 0.02
    // leaves ample room.
    EXPECT_NEAR (sum / (double) fired, 0.0, 0.02);
    EXPECT_GT (low, -1.0f);
    EXPECT_LE (high, 1.0f);
    // The two bounds above would also hold for impulses that are too small. These two require the
    // draws to come close to both ends.
    EXPECT_LT (low, -0.99f);
    EXPECT_GT (high, 0.99f);
}

TEST (Dust, ModulationScalesTheInputByTheImpulse)
{
    constexpr std::size_t length = 50000;
    const std::vector<float> input (length, 0.5f);

    struct Case
    {
        float gain;
        double largestFactor;
    };

    // The largest factor is 1 + w, with w the linear gain: 0 dB gives 2 and a peak of up to 1.0 on
    // the 0.5 input, -6 dB gives about 1.501 and a peak of up to about 0.751.
    for (const auto& c : { Case { 0.0f, 2.0 }, Case { -6.0f, 1.0 + decibelsToGain (-6.0f) }, Case { minusInfinityDecibels, 1.0 } })
    {
        auto dust = makeDust (Dust::modulateInput);
        const auto out = sprinkle (*dust, input, 0.8f, c.gain, fixedPartition (64, length));

        // Each sample is 0.5 (w t + 1) with t in (-1, 1]: within 0.5 (1 +- w).
        EXPECT_LE (peakOf (out), 0.5 * c.largestFactor + 1.0e-6) << c.gain << " dB";

        if (c.gain == minusInfinityDecibels)
            EXPECT_TRUE (matchesReference (out, input, 0.0)) << "the lowest float adds nothing";
        else
            EXPECT_GT (peakOf (out), 0.5 * c.largestFactor - 0.01) << c.gain << " dB";
    }
}

// One block of 30000 samples is the reference, and each host partition must reproduce it exactly,
// so the draws may depend only on the sample position and not on where a block starts.
TEST (Dust, AFixedSeedRepeatsInEveryPartition)
{
    constexpr std::size_t length = 30000;
    const std::vector<float> silence (length, 0.0f);

    auto reference = makeDust (Dust::writeIntoSilence);
    const auto expected = sprinkle (*reference, silence, 0.6f, 0.0f, fixedPartition (length, length));

    for (const auto& partition : hostPartitions (length))
    {
        auto dust = makeDust (Dust::writeIntoSilence);
        EXPECT_TRUE (matchesReference (sprinkle (*dust, silence, 0.6f, 0.0f, partition), expected, 0.0)) << partition.name;
    }

    // A different seed must give a different result. Without this check, a unit that ignored the
    // seed or stayed silent would pass the loop above.
    auto other = makeDust (Dust::writeIntoSilence, 1, fixedSeed + 1);
    EXPECT_FALSE (matchesReference (sprinkle (*other, silence, 0.6f, 0.0f, fixedPartition (64, length)), expected, 0.0));
}

TEST (Dust, ChannelsDrawTheirOwnSequences)
{
    constexpr std::size_t length = 4000;

    // Channel by channel in any order gives what one call over both channels gives, and
    // the two channels differ.
    auto a = makeDust (Dust::writeIntoSilence, 2);
    auto b = makeDust (Dust::writeIntoSilence, 2);
    ChannelBuffers together (2, length), apart (2, length);

    for (std::size_t offset = 0; offset < length; offset += 100)
    {
        DustData data;
        data.inOut = BlockBus (0.0f, nullptr, together.table(), offset);
        data.density.set (ValueContainer (0.5f));
        data.gain.set (ValueContainer (0.0f));
        // The last argument alternates between true and false from block to block, and the output
        // must not depend on it here.
        a->process (data, 100, { 0, 1, offset % 200 == 0 });

        // Channel 1 goes before channel 0, the reverse of the joint call. Draws taken from one
        // sequence shared by both channels would land on the wrong channel and fail the
        // comparison.
        for (std::size_t channel : { 1u, 0u })
        {
            DustData single;
            single.inOut = BlockBus (0.0f, apart[channel] + offset);
            single.density.set (ValueContainer (0.5f));
            single.gain.set (ValueContainer (0.0f));
            b->process (single, 100, { channel, channel, false });
        }
    }

    for (std::size_t channel = 0; channel < 2; ++channel)
        EXPECT_TRUE (matchesReference (together.channel (channel), apart.channel (channel), 0.0)) << channel;

    EXPECT_FALSE (matchesReference (together.channel (0), together.channel (1), 0.0));
}

TEST (Dust, LinkedChannelsCopyTheFirstOneVisited)
{
    auto dust = makeDust (Dust::writeOverInput, 2);
    dust->setLinkChannels (true);

    // Both channels start from the same 0.25, so only differing impulses could make them unequal.
    ChannelBuffers x (2, 1000, 0.25f);
    DustData data;
    data.inOut = BlockBus (0.0f, nullptr, x.table());
    data.density.set (ValueContainer (1.0f));
    data.gain.set (ValueContainer (0.0f));
    dust->process (data, 1000, { 0, 1, true });

    EXPECT_TRUE (matchesReference (x.channel (0), x.channel (1), 0.0));
    // Equality alone would also hold if nothing had fired. A peak above 0.5 can't come from the
    // 0.25 input, so it shows that impulses reached the second channel.
    EXPECT_GT (peakOf (x.channel (1)), 0.5);
}

} // namespace
} // namespace Zenket::DSP
