/*
 * Multiplies test signals by the modulator's cosine carrier and compares the result with the same
 * product worked out in double precision. A test builds a prepared modulator, sends a signal
 * through it block by block and checks the joined output sample by sample. The carrier phase is
 * the state that runs on from block to block, so blocks must go in signal order and each run
 * starts with a new modulator. The last test splits the work by channel as well as by time.
 */
#include "framework/units/CosOscillator.h"
#include "framework/units/RingModulator.h"

#include "tests/support/ReferenceHarness.h"
#include "tests/framework/units/support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

constexpr double twoPi = 6.283185307179586476925;

std::shared_ptr<RingModulator> makeModulator (std::size_t channels, float sampleRate)
{
    auto modulator = std::make_shared<RingModulator>();
    modulator->prepare (channels, sampleRate);
    attachPool (*modulator, channels);
    return modulator;
}

// The modulator writes over its input, so x is taken by value: the caller's signal stays intact
// for the next partition and the changed copy is returned.
std::vector<float> modulate (RingModulator& modulator, std::vector<float> x, const ValueContainer& frequency,
                             const BlockPartition& partition)
{
    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        RingModulatorData data;
        data.inOut = BlockBus (0.0f, x.data() + offset);
        data.frequency.set (frequency);
        // The frequency container spans the whole signal while the bus pointer is already moved to
        // the block. Without this offset a per-sample frequency would start again from its first
        // value in each block.
        data.frequency.sampleOffset = offset;
        modulator.process (data, n, { 0, 0, false });
    });

    return x;
}

TEST (RingModulator, ProducesTheSidebandsAtPlusAndMinusTheFrequency)
{
    struct Case
    {
        double input;
        float frequency;
        float sampleRate;
    };

    // The sidebands lie at 1300 and 700 Hz, at 1440 and -560 Hz, and at 5037 and 4963 Hz. The
    // second case has the modulator above the input, so its difference is negative.
    for (const auto& c : { Case { 1000.0, 300.0f, 48000.0f }, Case { 440.0, 1000.0f, 44100.0f }, Case { 5000.0, 37.0f, 192000.0f } })
    {
        const auto length = (std::size_t) c.sampleRate;
        const auto x = makeSine (length, c.input, c.sampleRate);

        for (const auto& partition : hostPartitions (length))
        {
            auto modulator = makeModulator (1, c.sampleRate);
            const auto out = modulate (*modulator, x, ValueContainer (c.frequency), partition);

            // sin (a) cos (b) = (sin (a + b) + sin (a - b)) / 2, sample by sample.
            std::vector<double> expected (length);

            for (std::size_t i = 0; i < length; ++i)
            {
                const auto t = (double) i / (double) c.sampleRate;
                expected[i] = 0.5 * (std::sin (twoPi * (c.input + c.frequency) * t) + std::sin (twoPi * (c.input - c.frequency) * t));
            }

            ASSERT_TRUE (matchesReference (out, expected, 2.0e-5)) << c.input << " Hz by " << c.frequency << ", " << partition.name;
        }

        auto modulator = makeModulator (1, c.sampleRate);
        const auto out = modulate (*modulator, x, ValueContainer (c.frequency), fixedPartition (512, length));
        // The middle half, samples 12000 to 36000 at 48 kHz, keeps the measurement away from both
        // ends of the signal.
        const auto from = length / 4, to = 3 * length / 4;

        EXPECT_NEAR (amplitudeAt (out, c.input + c.frequency, c.sampleRate, from, to), 0.5, 0.005);
        // A real signal has the same amplitude at -560 Hz as at 560 Hz, so the negative difference
        // needs no special case.
        EXPECT_NEAR (amplitudeAt (out, c.input - c.frequency, c.sampleRate, from, to), 0.5, 0.005);
        // The input tone itself must vanish. A carrier with a constant part added would let it
        // through.
        EXPECT_LT (amplitudeAt (out, c.input, c.sampleRate, from, to), 1.0e-4);
    }
}

TEST (RingModulator, AtZeroHertzPassesTheInputBitForBit)
{
    const auto x = makeNoise (5000, 3);
    auto modulator = makeModulator (1, 48000.0f);
    const auto out = modulate (*modulator, x, ValueContainer (0.0f), randomPartition (5000, 9));

    // The cosine of phase 0 is exactly 1, so a tolerance of 0 is fair.
    EXPECT_TRUE (matchesReference (out, x, 0.0));
    EXPECT_EQ (modulator->getOscillator().getPhasor().getPhase (0), 0.0);
}

TEST (RingModulator, FollowsAPerSampleFrequency)
{
    // A glide of the modulator: the carrier is the cosine of the running sum of the frequency.
    constexpr std::size_t length = 6000;
    constexpr double sampleRate = 48000.0;
    std::vector<float> frequency (length);

    for (std::size_t i = 0; i < length; ++i)
        frequency[i] = (float) (50.0 + 2000.0 * (double) i / (double) length);

    // With an input of ones the output is the carrier itself.
    const std::vector<float> ones (length, 1.0f);
    std::vector<double> expected (length);
    double phase = 0.0;

    for (std::size_t i = 0; i < length; ++i)
    {
        // The cosine is taken before the phase moves on, so sample 0 is exactly 1 and frequency[i]
        // first shows at sample i + 1.
        expected[i] = std::cos (twoPi * phase);
        phase += (double) frequency[i] / sampleRate;
    }

    for (const auto& partition : hostPartitions (length))
    {
        auto modulator = makeModulator (1, (float) sampleRate);
        const auto out = modulate (*modulator, ones, ValueContainer (0.0f, frequency.data()), partition);
        EXPECT_TRUE (matchesReference (out, expected, 1.0e-5)) << partition.name;
    }
}

TEST (RingModulator, ChannelsKeepTheirOwnPhase)
{
    // Channel by channel, as the cascade calls it, gives what one call over both gives.
    constexpr std::size_t length = 2000;
    ChannelBuffers together (2, length, 1.0f), apart (2, length, 1.0f);

    auto a = makeModulator (2, 48000.0f);
    auto b = makeModulator (2, 48000.0f);

    for (std::size_t offset = 0; offset < length; offset += 100)
    {
        RingModulatorData data;
        data.inOut = BlockBus (0.0f, nullptr, together.table(), offset);
        data.frequency.set (ValueContainer (440.0f));
        a->process (data, 100, { 0, 1, false });

        // Channel 1 goes before channel 0 on purpose: a phase shared between channels, or one tied
        // to their order, would make the two results differ.
        for (std::size_t channel : { 1u, 0u })
        {
            RingModulatorData single;
            single.inOut = BlockBus (0.0f, apart[channel] + offset);
            single.frequency.set (ValueContainer (440.0f));
            b->process (single, 100, { channel, channel, false });
        }
    }

    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        EXPECT_TRUE (matchesReference (together.channel (channel), apart.channel (channel), 0.0)) << channel;
        // A sine started a quarter turn ahead is a cosine, which is what an input of ones must
        // become.
        EXPECT_TRUE (matchesReference (apart.channel (channel), makeSine (length, 440.0, 48000.0, 1.0, twoPi / 4.0), 2.0e-6));
    }
}

} // namespace
} // namespace Zenket::DSP
