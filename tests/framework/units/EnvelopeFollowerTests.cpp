/*
 * Checks the envelope follower against closed formulas: a one-pole rise and fall, the snap to zero
 * at the floor, and the gain, curve, scale and clamp applied to the result. Tests describe a run
 * with Settings, and follow turns these into fresh processing data for each block of a partition,
 * with followMono as the shortcut for one channel. The follower keeps its envelope between blocks
 * and between calls, so tests make a new one for each case unless the carried state is what they
 * examine. Many tests set the attack to 0, which brings the envelope to its target on the first
 * sample and allows exact comparisons.
 */
#include "framework/units/EnvelopeFollower.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

constexpr float rate = 48000.0f;
// At or below this level the envelope becomes exactly zero, provided its target is at or below it
// too.
constexpr double floorLevel = 5.0e-5;

// The has flags decide whether a parameter is set at all; without one, the default in
// EnvelopeFollowerData stays in force. Tests fill this struct by position, as in { 0.0f, 100.0f,
// true, 6.0206f } for attack, release, hasGain and gainDb, so a new field belongs at the end.
struct Settings
{
    float attackMs = 1.0f;
    float releaseMs = 10.0f;
    bool hasGain = false;
    float gainDb = 0.0f;
    bool hasCurve = false;
    float curve = 0.0f;
    bool hasScale = false;
    float scale = 1.0f;
};

std::shared_ptr<EnvelopeFollower> makeFollower (std::size_t numChannels = 1, float sampleRate = rate)
{
    auto follower = std::make_shared<EnvelopeFollower>();
    follower->prepare (numChannels, sampleRate);
    attachPool (*follower, numChannels);
    return follower;
}

/** Runs follower over the channels of input in the blocks of partition; returns every
    output channel. */
std::vector<std::vector<float>> follow (EnvelopeFollower& follower, ChannelBuffers& input, const Settings& s,
                                        const BlockPartition& partition)
{
    const auto numChannels = input.getNumChannels();
    // The expected envelopes lie between 0 and 1, so a sample the follower fails to write keeps -9
    // and fails the comparison.
    ChannelBuffers output (numChannels, input.getNumSamples(), -9.0f);

    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        EnvelopeFollowerData data;
        // The tables are taken at the block's offset, so sample 0 of this call is sample offset of
        // the whole signal, for input and output alike.
        data.input = BlockBus (0.0f, nullptr, input.tableAt (offset));
        data.output = BlockBus (0.0f, nullptr, output.tableAt (offset));
        data.attack.set (ValueContainer (s.attackMs));
        data.release.set (ValueContainer (s.releaseMs));

        if (s.hasGain)
            data.gain.set (ValueContainer (s.gainDb));

        if (s.hasCurve)
            data.curve.set (ValueContainer (s.curve));

        if (s.hasScale)
            data.scale.set (ValueContainer (s.scale));

        // The channel range includes its last channel, hence numChannels - 1; the input needs at
        // least one channel or this would wrap around.
        follower.process (data, n, { 0, numChannels - 1, false });
    });

    std::vector<std::vector<float>> result;

    for (std::size_t c = 0; c < numChannels; ++c)
        result.push_back (output.channel (c));

    return result;
}

// Runs one channel through follow. The follower isn't reset here, so a second call on the same one
// continues from the envelope the first call left.
std::vector<float> followMono (EnvelopeFollower& follower, const std::vector<float>& x, const Settings& s,
                               std::size_t block = 512)
{
    ChannelBuffers input (1, x.size());
    input.channel (0) = x;
    return follow (follower, input, s, fixedPartition (block, x.size()))[0];
}

/** The per-sample coefficient of a time in ms: 1000 / (t x rate), at most 1. */
double coefficientOf (double ms, double sampleRate = rate)
{
    // For example, 1 ms at 48 kHz gives 1000 / 48000 = 0.0208. A time of zero or less gives 1, an
    // immediate jump, and the minimum does the same for times shorter than one sample.
    return ms <= 0.0 ? 1.0 : std::min (1.0, 1000.0 / (ms * sampleRate));
}

//==============================================================================
TEST (EnvelopeFollower, AStepRisesAlongTheOnePoleCurve)
{
    struct Case
    {
        float level;
        float attackMs;
        float sampleRate;
    };

    const std::vector<Case> cases {
        { 0.5f, 1.0f, 48000.0f }, { 0.5f, 10.0f, 48000.0f }, { 0.9f, 3.0f, 44100.0f }, { 0.25f, 50.0f, 192000.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.attackMs) + " ms at " + std::to_string (c.sampleRate));
        auto follower = makeFollower (1, c.sampleRate);
        const std::vector<float> step (4000, c.level);
        // The input stays above the rising envelope, so the release of 10 ms has no influence on
        // the result.
        const auto out = followMono (*follower, step, { c.attackMs, 10.0f });

        // y[i] = level x (1 - (1 - a)^(i + 1)).
        const auto a = coefficientOf (c.attackMs, c.sampleRate);
        std::vector<double> expected (step.size());

        // At level 0.5 with 1 ms and 48 kHz, the first expected value is 0.5 x 0.0208 = 0.0104:
        // the envelope already moves on the first sample, hence the exponent i + 1.
        for (std::size_t i = 0; i < step.size(); ++i)
            expected[i] = c.level * (1.0 - std::pow (1.0 - a, (double) (i + 1)));

        // Single precision stalls a few ulps short of the level, where a step rounds away.
        EXPECT_TRUE (matchesReference (out, expected, 1.0e-5));
    }
}

// Four samples cover three rules: a rise is taken over whole, -0.8 counts by its magnitude, and
// the fall to 0.1 uses the release even though the attack is 0. With 1000 ms the last step is only
// 0.7 / 48000, about 1.5e-5.
TEST (EnvelopeFollower, AnAttackOfZeroJumpsToThePeakAtOnce)
{
    auto follower = makeFollower();
    const auto out = followMono (*follower, { 0.0f, 0.3f, -0.8f, 0.1f }, { 0.0f, 1000.0f });

    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 0.3f);
    EXPECT_EQ (out[2], 0.8f);

    // Then the release, at its own rate, from 0.8 towards 0.1.
    EXPECT_NEAR (out[3], 0.8 - 0.7 * coefficientOf (1000.0), 1.0e-7);
}

TEST (EnvelopeFollower, AnAttackOfZeroAsABufferJumpsToThePeakAtOnceAtEveryRate)
{
    // The host's split decides whether the attack comes as one value or as a buffer.
    for (const auto sampleRate : { 48000.0f, 192000.0f })
    {
        auto follower = makeFollower (1, sampleRate);
        ChannelBuffers input (1, 4), output (1, 4, -9.0f);
        // The magnitudes rise from sample to sample, so each one is an attack and the release
        // buffer doesn't affect the expected values.
        input.channel (0) = { 0.0f, 0.3f, -0.8f, 0.9f };
        std::vector<float> attacks (4, 0.0f), releases (4, 1000.0f);

        EnvelopeFollowerData data;
        data.input = BlockBus (0.0f, nullptr, input.tableAt (0));
        data.output = BlockBus (0.0f, nullptr, output.tableAt (0));
        // The second argument supplies one value per sample, unlike follow, which passes a single
        // value for the block.
        data.attack.set (ValueContainer (0.0f, attacks.data()));
        data.release.set (ValueContainer (0.0f, releases.data()));
        follower->process (data, 4, { 0, 0, false });

        const auto out = output.channel (0);
        EXPECT_EQ (out[1], 0.3f) << sampleRate;
        EXPECT_EQ (out[2], 0.8f) << sampleRate;
        EXPECT_EQ (out[3], 0.9f) << sampleRate;
    }
}

TEST (EnvelopeFollower, ReleaseFallsAlongItsCurveAndEndsAtExactlyZero)
{
    const float releaseMs = 5.0f;
    auto follower = makeFollower();

    // 1000 samples at 0.6 are followed by silence. The attack of 0 holds the envelope at exactly
    // 0.6 until the fall starts, so the formula below has a known starting point.
    std::vector<float> x (6000, 0.0f);
    std::fill (x.begin(), x.begin() + 1000, 0.6f);
    const auto out = followMono (*follower, x, { 0.0f, releaseMs }, 256);

    ASSERT_EQ (out[999], 0.6f);

    // y[1000 + j] = 0.6 (1 - r)^(j + 1), until it reaches the floor.
    const auto r = coefficientOf (releaseMs);
    std::size_t expectedZero = 0;

    // Here r is 1 / 240, and 0.6 (1 - r)^(j + 1) first drops to 5e-5 at j = 2249, so the zeros are
    // expected from sample 3249 on.
    for (std::size_t j = 0; 1000 + j < x.size(); ++j)
    {
        const auto y = 0.6 * std::pow (1.0 - r, (double) (j + 1));

        if (y <= floorLevel)
        {
            expectedZero = 1000 + j;
            break;
        }

        EXPECT_NEAR (out[1000 + j], y, 1.0e-6) << j;
    }

    // expectedZero stays 0 if the curve doesn't reach the floor within the buffer. Stopping here
    // keeps the next loop from demanding zeros from the very first sample.
    ASSERT_GT (expectedZero, 1000u);

    for (auto i = expectedZero; i < x.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;

    // The stored envelope must be zero too, not just the output, so nothing is left to decay in
    // later blocks.
    EXPECT_EQ (follower->getEnvelope(), 0.0f);
}

TEST (EnvelopeFollower, ASlowAttackRisesFromNothing)
{
    // A 1000 ms attack at 48 kHz moves about 2e-5 of the distance per sample: below the
    // silence floor for every level under +7.6 dBFS, so the first steps must not snap.
    struct Case
    {
        float level;
        float sampleRate;
    };

    const std::vector<Case> cases { { 0.5f, 48000.0f }, { 0.01f, 48000.0f }, { 1.0f, 192000.0f }, { 0.1f, 44100.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.level) + " at " + std::to_string (c.sampleRate));
        auto follower = makeFollower (1, c.sampleRate);
        // One second of samples equals the attack time of 1000 ms at each rate, so the last sample
        // sits one time constant into the rise.
        const std::vector<float> step ((std::size_t) c.sampleRate, c.level);
        const auto out = followMono (*follower, step, { 1000.0f, 100.0f });

        // At level 0.5 and 48 kHz the first step is about 1.04e-5, well below the floor of 5e-5.
        // Snapping it to zero would restart the rise on every sample and the envelope would stay
        // at zero.
        EXPECT_GT (out[0], 0.0f);

        // After one time constant: 1 - e^-1 of the way.
        const auto a = coefficientOf (1000.0, c.sampleRate);
        const auto expected = c.level * (1.0 - std::pow (1.0 - a, (double) step.size()));
        EXPECT_NEAR (out.back(), expected, 1.0e-4 * c.level);
        EXPECT_NEAR (out.back(), c.level * (1.0 - std::exp (-1.0)), 1.0e-3);
    }
}

// With an attack of 0 the envelope equals the level at once, so the level is both envelope and
// target. The case at 5.0e-5 fixes the boundary: a level equal to the floor snaps, and 6.0e-5
// passes unchanged.
TEST (EnvelopeFollower, TheFloorSnapsOnlyWhenTheTargetIsAtOrBelowItToo)
{
    struct Case
    {
        float level;
        bool snaps;
    };

    const std::vector<Case> cases { { 3.0e-5f, true }, { 5.0e-5f, true }, { 6.0e-5f, false }, { 1.0e-4f, false } };

    for (const auto& c : cases)
    {
        auto follower = makeFollower();
        const auto out = followMono (*follower, std::vector<float> (64, c.level), { 0.0f, 100.0f });

        for (const auto y : out)
            ASSERT_EQ (y, c.snaps ? 0.0f : c.level) << c.level;
    }
}

// The louder channel is the second one and negative, so taking only channel 0, or the maximum
// without the magnitude, would miss the 0.6. Both outputs must carry this one shared envelope.
TEST (EnvelopeFollower, PeakOfAllChannelsGoesToEveryOutputChannel)
{
    auto follower = makeFollower (2);
    ChannelBuffers input (2, 32);
    std::fill (input.channel (0).begin(), input.channel (0).end(), 0.2f);
    std::fill (input.channel (1).begin(), input.channel (1).end(), -0.6f);

    const auto out = follow (*follower, input, { 0.0f, 100.0f }, fixedPartition (32, 32));

    for (std::size_t c = 0; c < 2; ++c)
        for (const auto y : out[c])
            ASSERT_EQ (y, 0.6f) << "channel " << c;
}

TEST (EnvelopeFollower, GainScaleClampAndCurveShapeTheEnvelope)
{
    struct Case
    {
        std::string name;
        float level;
        Settings settings;
        double expected;
    };

    // The sigmoid bend: x (1 + k) / (1 + k (2 |x| - 1)).
    const auto bend = [] (double x, double k) { return x * (1.0 + k) / (1.0 + k * (2.0 * std::fabs (x) - 1.0)); };

    // Settings are positional, so a case that sets only the scale must pass false for gain and
    // curve first. 6.0206 dB is a factor of 2 and takes 0.25 to 0.5; curve 0.5 takes 0.3 to 0.45 /
    // 0.8 = 0.5625. A scale of 4 would give 2 and is held at 1, a negative result is held at 0,
    // and a NaN scale must give 0 instead of spreading. The last case shows that the upper limit
    // holds without a scale too.
    const std::vector<Case> cases {
        { "gain +6.02 dB", 0.25f, { 0.0f, 100.0f, true, 6.0206f }, 0.5 },
        { "gain -inf", 0.25f, { 0.0f, 100.0f, true, std::numeric_limits<float>::lowest() }, 0.0 },
        { "scale 4 clamps", 0.5f, { 0.0f, 100.0f, false, 0.0f, false, 0.0f, true, 4.0f }, 1.0 },
        { "scale 0.5", 0.5f, { 0.0f, 100.0f, false, 0.0f, false, 0.0f, true, 0.5f }, 0.25 },
        { "negative scale clamps", 0.5f, { 0.0f, 100.0f, false, 0.0f, false, 0.0f, true, -2.0f }, 0.0 },
        { "NaN scale", 0.5f, { 0.0f, 100.0f, false, 0.0f, false, 0.0f, true, std::nanf ("") }, 0.0 },
        { "curve 0.5", 0.3f, { 0.0f, 100.0f, false, 0.0f, true, 0.5f }, bend (0.3, 0.5) },
        { "curve -0.7", 0.3f, { 0.0f, 100.0f, false, 0.0f, true, -0.7f }, bend (0.3, -0.7) },
        { "peak above 1", 1.5f, { 0.0f, 100.0f }, 1.0 },
    };

    for (const auto& c : cases)
    {
        auto follower = makeFollower();
        const auto out = followMono (*follower, std::vector<float> (16, c.level), c.settings);

        // With no attack time the envelope is settled from the first sample, so one expected value
        // serves all 16.
        for (const auto y : out)
            ASSERT_NEAR (y, c.expected, 2.0e-6) << c.name;
    }
}

TEST (EnvelopeFollower, SilenceWithNothingLeftGivesZerosAndAResetClearsTheEnvelope)
{
    auto follower = makeFollower();
    auto out = followMono (*follower, std::vector<float> (256, 0.0f), { 1.0f, 10.0f });
    EXPECT_EQ (peakOf (out), 0.0);

    // The envelope climbs to about 0.796 in 256 samples at 1 ms, so there is something for the
    // reset to clear.
    followMono (*follower, std::vector<float> (256, 0.8f), { 1.0f, 1000.0f });
    ASSERT_GT (follower->getEnvelope(), 0.5f);

    follower->resetAll();
    EXPECT_EQ (follower->getEnvelope(), 0.0f);

    // A release of 1000 ms loses only about 0.5 percent over 256 samples, so anything the reset
    // left behind would still show in the output.
    out = followMono (*follower, std::vector<float> (256, 0.0f), { 1.0f, 1000.0f });
    EXPECT_EQ (peakOf (out), 0.0);
}

TEST (EnvelopeFollower, SamplesThatAreNotFiniteCountAsSilence)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    for (const auto bad : { nan, inf, -inf })
    {
        SCOPED_TRACE (bad);

        // A bad burst on one channel beside a steady 0.4 on the other: the envelope follows 0.4.
        auto follower = makeFollower (2);
        ChannelBuffers input (2, 2000);
        std::fill (input.channel (0).begin(), input.channel (0).end(), 0.4f);
        // Samples 100 to 299 span the block borders at 128 and 256, so the burst starts, continues
        // and ends in different blocks.
        std::fill (input.channel (1).begin() + 100, input.channel (1).begin() + 300, bad);

        const auto both = follow (*follower, input, { 0.0f, 20.0f }, fixedPartition (128, 2000));

        for (const auto y : both[1])
            ASSERT_EQ (y, 0.4f);

        // Alone, the burst is silence: the envelope decays through it and recovers after.
        auto alone = makeFollower();
        std::vector<float> x (3000, 0.5f);
        std::fill (x.begin() + 1000, x.begin() + 1100, bad);
        const auto out = followMono (*alone, x, { 0.0f, 20.0f });

        EXPECT_TRUE (allFinite (out));
        // With a release of 20 ms, 100 bad samples bring 0.5 down to about 0.45. Sample 1100 is
        // the first good one, and the attack of 0 returns it to exactly 0.5; a NaN kept in the
        // envelope would prevent that.
        EXPECT_LT (out[1099], 0.5f);
        EXPECT_EQ (out[1100], 0.5f);
        EXPECT_TRUE (std::isfinite (alone->getEnvelope()));
    }
}

TEST (EnvelopeFollower, OutputDoesNotDependOnHowTheHostSplitsBlocks)
{
    const std::size_t total = 20000;
    auto x = makeNoise (total, 8, 0.7f);

    // Bursts and gaps, so both the attack and the release run, and silence short cuts happen.
    for (std::size_t i = 0; i < total; ++i)
        if ((i / 3000) % 2 == 1)
            x[i] = 0.0f;

    const Settings settings { 5.0f, 30.0f, true, 3.0f, true, 0.3f, true, 1.5f };

    auto whole = makeFollower();
    // A single block over the whole signal is the reference. Gain, curve and scale are all set, so
    // the stages after the envelope are compared as well.
    const auto reference = followMono (*whole, x, settings, total);

    for (const auto& partition : hostPartitions (total))
    {
        SCOPED_TRACE (partition.name);
        // Each partition needs a fresh follower, because the envelope left by the previous run
        // would change the first samples.
        auto follower = makeFollower();
        ChannelBuffers input (1, total);
        input.channel (0) = x;
        const auto out = follow (*follower, input, settings, partition)[0];
        EXPECT_TRUE (matchesReference (out, reference, 0.0));
    }
}

} // namespace
} // namespace Zenket::DSP
