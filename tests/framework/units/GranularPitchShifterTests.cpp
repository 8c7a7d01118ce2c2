#include "framework/units/GranularPitchShifter.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

constexpr float rate = 48000.0f;
constexpr double pi = 3.14159265358979323846;

std::shared_ptr<GranularPitchShifter> makeShifter (std::size_t numChannels = 1, float sampleRate = rate,
                                                   float storeMs = GranularPitchShifter::defaultMaxLengthMs)
{
    auto shifter = std::make_shared<GranularPitchShifter> (storeMs);
    shifter->prepare (numChannels, sampleRate);
    attachPool (*shifter);
    return shifter;
}

/** Runs channel 0 of shifter over x in place, in the blocks of partition, with the pitch
    and grain size either as constants or as per-sample buffers. */
void runMono (GranularPitchShifter& shifter, std::vector<float>& x, const BlockPartition& partition,
              const std::vector<float>& pitches, const std::vector<float>& grains)
{
    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        GranularPitchShifterData data;
        data.bus = BlockBus (0.0f, x.data() + offset);
        data.pitch.set (pitches.size() == 1 ? ValueContainer (pitches[0])
                                            : ValueContainer (0.0f, const_cast<float*> (pitches.data()), nullptr, offset));
        data.grainSize.set (grains.size() == 1 ? ValueContainer (grains[0])
                                               : ValueContainer (0.0f, const_cast<float*> (grains.data()), nullptr, offset));
        shifter.process (data, n, { 0, 0, false });
    });
}

std::vector<float> shifted (std::vector<float> x, float pitch, float grainMs, std::size_t block = 512)
{
    auto shifter = makeShifter();
    runMono (*shifter, x, fixedPartition (block, x.size()), { pitch }, { grainMs });
    return x;
}

/** x[from, to) under a Hann window, for spectral measures. */
std::vector<double> hannWindowed (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    std::vector<double> segment (to - from);
    const auto length = (double) segment.size();

    for (std::size_t t = 0; t < segment.size(); ++t)
        segment[t] = (0.5 - 0.5 * std::cos (2.0 * pi * (double) t / length)) * (double) x[from + t];

    return segment;
}

/** Magnitude of the DFT of segment at frequency, by the Goertzel recurrence. */
double magnitudeAt (const std::vector<double>& segment, double frequency, double sampleRate)
{
    const auto coefficient = 2.0 * std::cos (2.0 * pi * frequency / sampleRate);
    double s1 = 0.0, s2 = 0.0;

    for (const auto x : segment)
    {
        const auto s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }

    return std::sqrt (std::max (0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2));
}

/** The frequency of the strongest component between low and high, in steps of step Hz. */
double strongestFrequency (const std::vector<double>& segment, double low, double high, double step, double sampleRate)
{
    auto best = low;
    auto bestMagnitude = -1.0;

    for (auto f = low; f <= high; f += step)
    {
        const auto magnitude = magnitudeAt (segment, f, sampleRate);

        if (magnitude > bestMagnitude)
        {
            bestMagnitude = magnitude;
            best = f;
        }
    }

    return best;
}

/** The two heads at a frozen phase: each reads the input 64 + max (64, its delay) samples
    back, linearly interpolated, and is weighted by its half-sine window. */
std::vector<double> frozenHeads (const std::vector<float>& x, double phase, double grainMs, double sampleRate,
                                 std::size_t from)
{
    // The phases as the unit carries them per sample, in single precision.
    const auto first = (float) phase;
    const auto second = first < 0.5f ? first + 0.5f : first - 0.5f;
    const float phases[2] { first, second };
    std::vector<double> y (x.size(), 0.0);

    for (const auto p : phases)
    {
        // The delay in samples as a head carries it: ms in single precision, samples rounded once.
        const auto ms = p * (float) grainMs;
        const auto samples = (double) (float) ((double) ms * sampleRate * 0.001);
        const auto distance = 64.0 + std::max (64.0, samples);
        const auto window = std::sin (pi * p);

        for (auto t = from; t < x.size(); ++t)
            y[t] += window * readAt (x, (double) t - distance, Interpolation::linear);
    }

    return y;
}

//==============================================================================
TEST (GranularPitchShifter, PitchRatioFollowsTheNoteLaw)
{
    struct Case
    {
        float semitones;
        double ratio;
    };

    const std::vector<Case> cases {
        { 0.0f, 1.0 }, { 12.0f, 2.0 }, { -12.0f, 0.5 }, { 7.0f, std::pow (2.0, 7.0 / 12.0) }, { -24.0f, 0.25 },
        { -1560.0f, 0.0 }, { -2000.0f, 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (GranularPitchShifter::pitchRatio (c.semitones), c.ratio, 1.0e-5 * std::max (1.0, c.ratio)) << c.semitones;
}

TEST (GranularPitchShifter, PitchZeroIsTheInputThroughTwoWindowedHeadsAtFrozenDelays)
{
    struct Case
    {
        std::string name;
        float earlierPitch;  // run for lead samples before the pitch goes to 0
        std::size_t lead;
        float grainMs;
    };

    const std::vector<Case> cases {
        { "fresh, 100 ms", 0.0f, 0, 100.0f },
        { "fresh, 15 ms", 0.0f, 0, 15.0f },
        { "after +5, 100 ms", 5.0f, 3001, 100.0f },
        { "after -7, 200 ms", -7.0f, 7777, 200.0f },
        { "after +12, 15 ms", 12.0f, 1000, 15.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto total = c.lead + 24000;
        const auto input = makeNoise (total, 77);

        std::vector<float> pitches (total, 0.0f);
        std::fill (pitches.begin(), pitches.begin() + (std::ptrdiff_t) c.lead, c.earlierPitch);

        auto shifter = makeShifter();
        auto output = input;
        runMono (*shifter, output, fixedPartition (c.lead > 0 ? c.lead : total, total), pitches, { c.grainMs });

        // The phase advanced by the lead at the speed of the earlier pitch, then froze.
        const auto speed = -(std::pow (2.0, c.earlierPitch / 12.0) - 1.0) / ((double) c.grainMs * 0.001) / rate;
        auto expectedPhase = std::fmod ((double) c.lead * speed, 1.0);
        expectedPhase += expectedPhase < 0.0 ? 1.0 : 0.0;
        const auto phase = shifter->getPhase (0);
        ASSERT_NEAR (phase, expectedPhase, 1.0e-6);

        const auto expected = frozenHeads (input, phase, c.grainMs, rate, c.lead);
        EXPECT_TRUE (matchesReference (output, expected, 2.0e-6, c.lead));
    }
}

TEST (GranularPitchShifter, FreshPitchZeroReadsTheFullWindowHalfAGrainBack)
{
    // Phase 0: head one sits at the jump (window 0, 128 samples back), head two at half a
    // grain (window 1), so an impulse comes back once, unscaled.
    auto impulse = makeImpulse (8000, 100);
    const auto out = shifted (impulse, 0.0f, 100.0f);

    const auto arrival = 100 + 64 + 2400;
    EXPECT_NEAR (out[arrival], 1.0f, 1.0e-6f);
    EXPECT_NEAR (out[100 + 128], 0.0f, 1.0e-6f);

    std::vector<float> others = out;
    others[arrival] = 0.0f;
    EXPECT_LT (peakOf (others), 1.0e-6);
}

TEST (GranularPitchShifter, OctaveUpAndDownMoveASineToTwiceAndHalfItsFrequency)
{
    struct Case
    {
        float pitch;
        float grainMs;
        double expected;
    };

    const std::vector<Case> cases {
        { 12.0f, 100.0f, 2000.0 }, { -12.0f, 100.0f, 500.0 }, { 12.0f, 40.0f, 2000.0 }, { -12.0f, 200.0f, 500.0 },
        { 7.0f, 100.0f, 1000.0 * std::pow (2.0, 7.0 / 12.0) },
    };

    const auto input = makeSine (48000, 1000.0, rate, 0.5);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.pitch) + " st, " + std::to_string (c.grainMs) + " ms");
        const auto out = shifted (input, c.pitch, c.grainMs);

        // Past the start-up, over many grains.
        const auto segment = hannWindowed (out, 12000, 48000);
        const auto strongest = strongestFrequency (segment, 100.0, 5000.0, 2.0, rate);
        EXPECT_NEAR (strongest, c.expected, 3.0);

        // The original tone is gone: well below the shifted one.
        const auto atTarget = magnitudeAt (segment, c.expected, rate);
        const auto atInput = magnitudeAt (segment, 1000.0, rate);
        EXPECT_LT (atInput, atTarget * 0.1);
    }
}

TEST (GranularPitchShifter, OutputDoesNotDependOnHowTheHostSplitsBlocks)
{
    const std::size_t total = 20000;
    const auto input = makeNoise (total, 5);

    // Held settings, and both settings moving per sample.
    std::vector<float> pitchRamp (total), grainRamp (total);

    for (std::size_t i = 0; i < total; ++i)
    {
        pitchRamp[i] = -12.0f + 24.0f * (float) i / (float) total;
        grainRamp[i] = 15.0f + 185.0f * (float) std::sin ((double) i * 0.0007) * (float) std::sin ((double) i * 0.0007);
    }

    struct Settings
    {
        std::string name;
        std::vector<float> pitches;
        std::vector<float> grains;
    };

    const std::vector<Settings> settings {
        { "held", { 7.0f }, { 60.0f } },
        { "moving", pitchRamp, grainRamp },
    };

    for (const auto& s : settings)
    {
        auto whole = input;
        auto reference = makeShifter();
        runMono (*reference, whole, fixedPartition (total, total), s.pitches, s.grains);

        for (const auto& partition : hostPartitions (total))
        {
            SCOPED_TRACE (s.name + ", " + partition.name);
            auto split = input;
            auto shifter = makeShifter();
            runMono (*shifter, split, partition, s.pitches, s.grains);

            EXPECT_TRUE (matchesReference (split, whole, 0.0));
            EXPECT_EQ (shifter->getPhase (0), reference->getPhase (0));
        }
    }
}

TEST (GranularPitchShifter, AStoreOfTwiceTheLongestGrainSoundsLikeTheDefaultStore)
{
    // The heads read at most one grain back, so a store of twice the longest grain must
    // give the default 5 s store's output bit for bit, up and down, held and moving.
    constexpr float longestGrainMs = 200.0f;
    const std::size_t total = 30000;
    const auto input = makeNoise (total, 9);
    std::vector<float> grainRamp (total);

    for (std::size_t i = 0; i < total; ++i)
        grainRamp[i] = longestGrainMs - 185.0f * (float) std::sin ((double) i * 0.0005) * (float) std::sin ((double) i * 0.0005);

    for (const auto pitch : { -12.0f, -5.0f, 7.0f, 12.0f })
    {
        for (const auto& grains : { std::vector<float> { longestGrainMs }, grainRamp })
        {
            SCOPED_TRACE ("pitch " + std::to_string (pitch) + (grains.size() == 1 ? ", held grain" : ", moving grain"));
            auto reference = input;
            auto shorter = input;
            const auto partition = fixedPartition (256, total);
            runMono (*makeShifter(), reference, partition, { pitch }, grains);
            runMono (*makeShifter (1, rate, 2.0f * longestGrainMs), shorter, partition, { pitch }, grains);

            EXPECT_TRUE (matchesReference (shorter, reference, 0.0));
        }
    }
}

TEST (GranularPitchShifter, EachChannelKeepsItsOwnPhaseWhenCalledOneChannelAtATime)
{
    const std::size_t total = 6000, block = 300;
    const auto left = makeNoise (total, 1);
    const auto right = makeSine (total, 440.0, rate);

    // Together in one call per block: channel 0 at +7, channel 1 at -5 (per-channel pitches).
    ChannelBuffers together (2, total);
    together.channel (0) = left;
    together.channel (1) = right;
    ChannelBuffers pitches (2, total);
    std::fill (pitches.channel (0).begin(), pitches.channel (0).end(), 7.0f);
    std::fill (pitches.channel (1).begin(), pitches.channel (1).end(), -5.0f);

    auto joint = makeShifter (2);

    for (std::size_t offset = 0; offset < total; offset += block)
    {
        GranularPitchShifterData data;
        data.bus = BlockBus (0.0f, nullptr, together.tableAt (offset));
        data.pitch.set (ValueContainer (0.0f, nullptr, pitches.tableAt (offset)));
        data.grainSize.set (ValueContainer (80.0f));
        joint->process (data, block, { 0, 1, true });
    }

    // One channel per call, as the cascade runs its blocks, with the channels interleaved.
    ChannelBuffers apart (2, total);
    apart.channel (0) = left;
    apart.channel (1) = right;
    auto separate = makeShifter (2);

    for (std::size_t offset = 0; offset < total; offset += block)
    {
        for (std::size_t channel : { 1u, 0u })
        {
            GranularPitchShifterData data;
            data.bus = BlockBus (0.0f, nullptr, apart.tableAt (offset));
            data.pitch.set (ValueContainer (0.0f, nullptr, pitches.tableAt (offset)));
            data.grainSize.set (ValueContainer (80.0f));
            separate->process (data, block, { channel, channel, false });
        }
    }

    // Each channel as a mono shifter would give it on its own.
    const std::vector<float> alonePitch[2] { { 7.0f }, { -5.0f } };
    const std::vector<float>* signals[2] { &left, &right };

    for (std::size_t c = 0; c < 2; ++c)
    {
        auto alone = *signals[c];
        auto mono = makeShifter();
        runMono (*mono, alone, fixedPartition (block, total), alonePitch[c], { 80.0f });

        EXPECT_TRUE (matchesReference (together.channel (c), alone, 0.0)) << "channel " << c << " together";
        EXPECT_TRUE (matchesReference (apart.channel (c), alone, 0.0)) << "channel " << c << " apart";
        EXPECT_EQ (separate->getPhase (c), mono->getPhase (0));
        EXPECT_EQ (joint->getPhase (c), mono->getPhase (0));
    }

    // Running channel 0 alone leaves channel 1 where it was.
    const auto before = separate->getPhase (1);
    GranularPitchShifterData data;
    data.bus = BlockBus (0.0f, nullptr, apart.table());
    data.pitch.set (ValueContainer (3.0f));
    data.grainSize.set (ValueContainer (80.0f));
    separate->process (data, 256, { 0, 0, false });
    EXPECT_EQ (separate->getPhase (1), before);
}

TEST (GranularPitchShifter, BadInputIsDroppedBeforeTheStoreAndNeverReachesTheOutput)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    const std::vector<float> badValues { nan, inf, -inf, 1.0e-40f, -1.0e-42f };

    const std::size_t total = 16000;
    const auto input = makeSine (total, 700.0, rate, 0.8);

    for (const auto bad : badValues)
    {
        SCOPED_TRACE (bad);

        // Bursts of the bad value, and the same signal with silence in their place.
        auto dirty = input, clean = input;

        for (std::size_t start : { 500u, 3000u, 9000u })
            for (std::size_t i = start; i < start + 200; ++i)
            {
                dirty[i] = bad;
                clean[i] = 0.0f;
            }

        const auto fromDirty = shifted (dirty, 5.0f, 50.0f, 256);
        const auto fromClean = shifted (clean, 5.0f, 50.0f, 256);

        EXPECT_TRUE (allFinite (fromDirty));
        EXPECT_TRUE (matchesReference (fromDirty, fromClean, 0.0));
    }
}

TEST (GranularPitchShifter, BadSettingsNeverMakeThePhaseNonFinite)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        std::string name;
        float pitch;
        float grainMs;
        bool holdsPhase;
    };

    const std::vector<Case> cases {
        { "NaN pitch", nan, 100.0f, true },
        { "NaN grain", 7.0f, nan, true },
        { "infinite pitch", inf, 100.0f, false },
        { "minus infinite pitch", -inf, 100.0f, false },
        { "infinite grain", 7.0f, inf, true },
        { "minus infinite grain", 7.0f, -inf, false },
        { "zero grain", 7.0f, 0.0f, false },
        { "huge pitch", 1.0e30f, 100.0f, false },
    };

    const auto input = makeSine (4096, 500.0, rate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto shifter = makeShifter();

        // Away from phase 0 first, so a hold is told apart from a reset.
        auto x = input;
        runMono (*shifter, x, fixedPartition (512, 1024), { 3.0f }, { 100.0f });
        const auto before = shifter->getPhase (0);

        runMono (*shifter, x, fixedPartition (512, 2048), { c.pitch }, { c.grainMs });
        const auto during = shifter->getPhase (0);
        EXPECT_TRUE (std::isfinite (during));
        EXPECT_GE (during, 0.0);
        EXPECT_LT (during, 1.0);

        if (c.holdsPhase)
        {
            EXPECT_EQ (during, before);
        }

        // And normal settings carry on from there.
        runMono (*shifter, x, fixedPartition (512, 4096), { 3.0f }, { 100.0f });
        EXPECT_TRUE (std::isfinite (shifter->getPhase (0)));
        EXPECT_TRUE (allFinite (x));
    }
}

TEST (GranularPitchShifter, PrepareBuildsOneFreshStatePerChannelAndResetsKeepPhaseAndStore)
{
    auto shifter = makeShifter (2);
    EXPECT_EQ (shifter->getNumChannelStates(), 2u);
    EXPECT_EQ (shifter->getChildren().size(), 4u);
    EXPECT_EQ (shifter->getChannelState (0).readers[0]->getInterpolationMode(), DelayRead::linearToo);

    auto x = makeNoise (4000, 3);
    runMono (*shifter, x, fixedPartition (4000, 4000), { 4.0f }, { 100.0f });
    const auto phase = shifter->getPhase (0);
    ASSERT_NE (phase, 0.0);

    // A reset keeps the phase and the audio: the output goes on as without it.
    auto withReset = makeShifter();
    auto withoutReset = makeShifter();
    auto a = makeNoise (8000, 9), b = a;
    runMono (*withReset, a, fixedPartition (4000, 4000), { 4.0f }, { 100.0f });
    runMono (*withoutReset, b, fixedPartition (4000, 4000), { 4.0f }, { 100.0f });
    withReset->resetAll();
    withReset->resetChannel (0);
    a.erase (a.begin(), a.begin() + 4000);
    b.erase (b.begin(), b.begin() + 4000);
    runMono (*withReset, a, fixedPartition (4000, 4000), { 4.0f }, { 100.0f });
    runMono (*withoutReset, b, fixedPartition (4000, 4000), { 4.0f }, { 100.0f });
    EXPECT_TRUE (matchesReference (a, b, 0.0));

    EXPECT_THROW (shifter->resetChannel (2), std::out_of_range);

    // A new preparation starts over: phase 0 and an empty store.
    shifter->prepare (3, 96000.0f);
    attachPool (*shifter);
    EXPECT_EQ (shifter->getNumChannelStates(), 3u);
    EXPECT_EQ (shifter->getChildren().size(), 6u);
    EXPECT_EQ (shifter->getPhase (0), 0.0);

    std::vector<float> silence (2000, 0.0f);
    runMono (*shifter, silence, fixedPartition (2000, 2000), { 0.0f }, { 100.0f });
    EXPECT_EQ (peakOf (silence), 0.0);
}

TEST (GranularPitchShifter, ThePhaseFollowsEverySamplesSettingsWhenOnlyTheGrainMoves)
{
    // The pitch held in steps (its ratio is worked out only where it changes) while the grain
    // size moves every sample, against the phase accumulated from each sample's own pitch
    // ratio and grain size; then both moving, and the pitch alone. Bit for bit: the same
    // ratio, speed and wrap, in the same precision.
    const std::size_t total = 94 * 64;
    const auto input = makeNoise (total, 9);
    std::vector<float> steppedPitch (total), movingPitch (total), grainRamp (total), heldGrain (total, 80.0f);

    for (std::size_t i = 0; i < total; ++i)
    {
        steppedPitch[i] = i < 2000 ? 7.0f : (i < 4100 ? -5.0f : 12.0f);
        movingPitch[i] = -12.0f + 24.0f * (float) i / (float) total;
        grainRamp[i] = 20.0f + 150.0f * (float) i / (float) total;
    }

    struct Settings
    {
        const char* name;
        const std::vector<float>& pitches;
        const std::vector<float>& grains;
    };

    for (const auto& s : { Settings { "stepped pitch, moving grain", steppedPitch, grainRamp },
                           Settings { "both moving", movingPitch, grainRamp },
                           Settings { "moving pitch, held grain", movingPitch, heldGrain } })
    {
        SCOPED_TRACE (s.name);
        auto x = input;
        auto shifter = makeShifter();
        auto expected = 0.0;

        for (std::size_t start = 0; start < total; start += 64)
        {
            runMono (*shifter, x, fixedPartition (64, 64), std::vector<float> (s.pitches.begin() + (std::ptrdiff_t) start,
                                                                                  s.pitches.begin() + (std::ptrdiff_t) start + 64),
                     std::vector<float> (s.grains.begin() + (std::ptrdiff_t) start, s.grains.begin() + (std::ptrdiff_t) start + 64));

            for (auto k = start; k < start + 64; ++k)
            {
                const auto seconds = (double) std::max (s.grains[k], GranularPitchShifter::shortestGrainMs) * 0.001;
                const auto speed = -((double) GranularPitchShifter::pitchRatio (s.pitches[k]) - 1.0) / seconds / (double) rate;
                expected += speed;
                expected = expected >= 1.0 ? expected - 1.0 : (expected < 0.0 ? expected + 1.0 : expected);
                expected = expected < 1.0 ? expected : 0.0;
            }

            ASSERT_EQ (shifter->getPhase (0), expected) << "after sample " << start + 63;
        }
    }
}

} // namespace
} // namespace Zenket::DSP
