#include "framework/dsp/Conversions.h"
#include "framework/units/Gate.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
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

struct Settings
{
    float threshold = -10.0f;
    float attack = 20.0f;
    float release = 50.0f;
    float hysteresis = 0.0f;
    float closedLevel = -90.0f;
    std::int64_t lookAhead = 0;
};

std::shared_ptr<Gate> makeGate (bool envelopeOnly, float sampleRate = 48000.0f, std::size_t channels = 1)
{
    auto gate = std::make_shared<Gate> (envelopeOnly);
    gate->prepare (channels, sampleRate);
    attachPool (*gate);
    return gate;
}

GateData record (const Settings& s, float* detector, float* audio)
{
    GateData data;
    data.detector = BlockBus (0.0f, detector);
    data.audio = BlockBus (0.0f, audio);
    data.threshold.set (ValueContainer (s.threshold));
    data.attack.set (ValueContainer (s.attack));
    data.release.set (ValueContainer (s.release));
    data.hysteresis.set (ValueContainer (s.hysteresis));
    data.closedLevel.set (ValueContainer (s.closedLevel));
    data.lookAhead = s.lookAhead;
    return data;
}

/** Gates x in place on one buffer as channel `channel`, its own detector. */
void run (Gate& gate, std::vector<float>& x, const Settings& s, const BlockPartition& partition, std::size_t channel = 0)
{
    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        auto data = record (s, x.data() + offset, x.data() + offset);
        gate.process (data, n, { channel, channel, false });
    });
}

/** The gain curve of an envelope-only gate over a detector signal. */
std::vector<float> envelope (Gate& gate, const std::vector<float>& detector, const Settings& s, const BlockPartition& partition)
{
    std::vector<float> out (detector.size());
    auto input = detector;

    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        auto data = record (s, input.data() + offset, out.data() + offset);
        gate.process (data, n, { 0, 0, false });
    });

    return out;
}

std::vector<float> level (double decibels, std::size_t n)
{
    return std::vector<float> (n, (float) std::pow (10.0, decibels / 20.0));
}

//==============================================================================
TEST (Gate, OpensAndClosesAgainstTheThresholdTable)
{
    struct Step
    {
        double peakDecibels;
        bool closedAfter;
        float gainAfter;
    };

    struct Case
    {
        std::string name;
        Settings settings;
        std::vector<Step> steps;   // each a second of a steady level
    };

    const auto closed40 = (float) std::pow (10.0, -40.0 / 20.0);

    const Case cases[] {
        { "above the threshold it stays open", {}, { { -6.0, false, 1.0f } } },
        { "below it closes to -90 dB, which ends at exactly 0", {}, { { -6.0, false, 1.0f }, { -20.0, true, 0.0f } } },
        { "a closed gate opens above the threshold", {}, { { -20.0, true, 0.0f }, { -9.0, false, 1.0f } } },
        // Hysteresis 6 dB: a closed gate opens above -10 dB, an open one closes below -16 dB,
        // and a level between the two leaves it as it is (no flipping from sample to sample).
        { "hysteresis: closed, a level inside the band keeps it closed",
          { -10.0f, 20.0f, 50.0f, 6.0f }, { { -20.0, true, 0.0f }, { -13.0, true, 0.0f }, { -9.0, false, 1.0f } } },
        { "hysteresis: open, a level inside the band keeps it open",
          { -10.0f, 20.0f, 50.0f, 6.0f }, { { -6.0, false, 1.0f }, { -13.0, false, 1.0f }, { -17.0, true, 0.0f } } },
        { "a closed level above the floor is held", { -10.0f, 20.0f, 50.0f, 0.0f, -40.0f },
          { { -6.0, false, 1.0f }, { -30.0, true, closed40 } } },
    };

    for (const auto& c : cases)
    {
        auto gate = makeGate (true);
        std::vector<float> curve;

        for (std::size_t k = 0; k < c.steps.size(); ++k)
        {
            curve = envelope (*gate, level (c.steps[k].peakDecibels, 48000), c.settings, fixedPartition (512, 48000));

            EXPECT_EQ (gate->isChannelClosed (0), c.steps[k].closedAfter) << c.name << ", step " << k;
            EXPECT_FLOAT_EQ (curve.back(), c.steps[k].gainAfter) << c.name << ", step " << k;
            EXPECT_FLOAT_EQ (gate->getCurrentGain(), c.steps[k].gainAfter) << c.name << ", step " << k;
        }
    }
}

TEST (Gate, TwentyMillisecondAttackReachesOneAtSample960)
{
    auto gate = makeGate (true);
    const auto curve = envelope (*gate, level (0.0, 2000), {}, fixedPartition (64, 2000));

    // 1000 / (20 x 48000) a sample: sample i (from 0) is at (i + 1) / 960.
    for (std::size_t i = 0; i < 958; ++i)
        ASSERT_NEAR (curve[i], (double) (i + 1) / 960.0, 1.0e-5) << "sample " << i;

    EXPECT_LT (curve[957], 1.0f);
    EXPECT_NEAR (curve[958], 959.0 / 960.0, 1.0e-5);

    for (std::size_t i = 960; i < curve.size(); ++i)
        ASSERT_EQ (curve[i], 1.0f) << "sample " << i;
}

TEST (Gate, LongAttacksOpen)
{
    // Attacks whose step per sample is below the silence floor: the rise must not be
    // snapped back to 0.
    struct Case
    {
        float attackMs;
        float sampleRate;
    };

    for (const auto& c : { Case { 1000.0f, 48000.0f }, Case { 454.0f, 44100.0f }, Case { 105.0f, 192000.0f } })
    {
        const auto step = 1000.0 / ((double) c.attackMs * (double) c.sampleRate);
        ASSERT_LT (step, Gate::silenceFloor);

        auto gate = makeGate (true, c.sampleRate);
        const auto length = (std::size_t) (c.attackMs * 0.001f * c.sampleRate) + 100;
        const auto curve = envelope (*gate, level (0.0, length), { -10.0f, c.attackMs }, fixedPartition (512, length));

        EXPECT_NEAR (curve[0], step, 1.0e-9) << c.attackMs << " ms at " << c.sampleRate;
        EXPECT_NEAR (curve[length / 2], (double) (length / 2 + 1) * step, 1.0e-3) << c.attackMs << " ms";
        EXPECT_EQ (curve.back(), 1.0f) << c.attackMs << " ms at " << c.sampleRate;
    }
}

TEST (Gate, ReleaseFallsLinearlyAndEndsAtExactlyZero)
{
    auto gate = makeGate (true);
    envelope (*gate, level (0.0, 2000), {}, fixedPartition (64, 2000));

    const auto curve = envelope (*gate, level (-40.0, 4000), {}, fixedPartition (64, 4000));

    // 50 ms: 2400 samples from 1 to 0; the last step below the floor goes to 0.
    // (The steps add up in single precision, as the gain is kept.)
    for (std::size_t i = 0; i < 2390; ++i)
        ASSERT_NEAR (curve[i], 1.0 - (double) (i + 1) / 2400.0, 1.0e-4) << "sample " << i;

    for (std::size_t i = 2400; i < curve.size(); ++i)
        ASSERT_EQ (curve[i], 0.0f) << "sample " << i;
}

TEST (Gate, AFallingGainThatLandsWithinTheFloorEndsThereAtOnce)
{
    // One loud sample opens the gate by one attack step (3e-4); the next, quiet, closes it
    // and one release step (2.6e-4) leaves 4e-5, below the 5e-5 floor: that sample is 0
    // already, not a sample later.
    Settings s;
    s.attack = 1000.0f / (3.0e-4f * 48000.0f);
    s.release = 1000.0f / (2.6e-4f * 48000.0f);

    auto detector = level (-40.0, 8);
    detector[0] = 1.0f;

    auto gate = makeGate (true);
    const auto curve = envelope (*gate, detector, s, fixedPartition (8, 8));

    EXPECT_NEAR (curve[0], 3.0e-4, 1.0e-8);
    EXPECT_EQ (curve[1], 0.0f);
}

TEST (Gate, SettingsGivenAsBuffersOfOneValueGateAsConstantsAndAsVaryingBuffersDo)
{
    // A buffer of one value takes the levels worked out once, the same buffer with another
    // last value the levels per sample; both must match the constants up to that sample.
    constexpr std::size_t length = 3000;
    const auto detector = makeNoise (length, 31, 0.6f);
    const Settings s { -12.0f, 5.0f, 30.0f, 3.0f, -60.0f, 0 };

    auto constants = makeGate (true);
    const auto expected = envelope (*constants, detector, s, fixedPartition (length, length));

    for (const auto lastDiffers : { false, true })
    {
        std::vector<float> thresholds (length, s.threshold), hystereses (length, s.hysteresis), closedLevels (length, s.closedLevel);

        if (lastDiffers)
            thresholds.back() = -30.0f;

        auto gate = makeGate (true);
        std::vector<float> out (length);
        auto input = detector;
        auto data = record (s, input.data(), out.data());
        data.threshold.set (ValueContainer (0.0f, thresholds.data()));
        data.hysteresis.set (ValueContainer (0.0f, hystereses.data()));
        data.closedLevel.set (ValueContainer (0.0f, closedLevels.data()));
        gate->process (data, length, { 0, 0, false });

        EXPECT_TRUE (std::equal (expected.begin(), expected.end() - 1, out.begin())) << (lastDiffers ? "varying" : "one value");
    }
}

TEST (Gate, SingleValueTimesSlewBitForBitAsTheSameTimesGivenAsBuffers)
{
    // Single-value times take the slew's comparisons with turns found beforehand, buffers
    // the slew sample by sample: on noise about the threshold (the gate turns every few
    // samples), silence and loud stretches, every setting must give the same gains, also
    // with times so long that the gain steps through the smallest floats, and with tiny
    // results flushed to 0 as the audio thread runs.
    struct Case
    {
        const char* name;
        Settings settings;
        float sampleRate;
        bool flushToZero;
    };

    const Case cases[] {
        { "noise about the threshold", { -12.0f, 5.0f, 30.0f, 0.0f, -90.0f, 0 }, 48000.0f, false },
        { "hysteresis, closed level above the floor", { -12.0f, 1.0f, 3.0f, 3.0f, -40.0f, 0 }, 48000.0f, false },
        { "closed level of 0 dB", { -12.0f, 2.0f, 7.0f, 0.0f, 0.0f, 0 }, 48000.0f, false },
        { "closed level above 0 dB", { -12.0f, 2.0f, 7.0f, 0.0f, 6.0f, 0 }, 48000.0f, false },
        { "zero times", { -12.0f, 0.0f, 0.0f, 0.0f, -60.0f, 0 }, 192000.0f, false },
        { "times of ages", { -12.0f, 1.0e33f, 3.0e32f, 0.0f, -60.0f, 0 }, 44100.0f, false },
        { "times of ages, flushed", { -12.0f, 1.0e33f, 3.0e32f, 0.0f, -60.0f, 0 }, 44100.0f, true },
        { "short times, flushed", { -12.0f, 0.5f, 2.0f, 1.0f, -90.0f, 0 }, 96000.0f, true },
    };

    constexpr std::size_t length = 6000;
    auto detector = makeNoise (length, 41, 0.5f);
    std::fill (detector.begin() + 2000, detector.begin() + 2600, 0.0f);
    std::fill (detector.begin() + 4000, detector.begin() + 4400, 0.9f);

    for (const auto& c : cases)
    {
        const auto mode = _mm_getcsr();

        if (c.flushToZero)
            _mm_setcsr (mode | 0x8040u);

        auto constants = makeGate (true, c.sampleRate);
        const auto expected = envelope (*constants, detector, c.settings, randomPartition (length, 5));

        // Buffers of the one value: the slew sample by sample.
        std::vector<float> attacks (length, c.settings.attack), releases (length, c.settings.release);
        auto gate = makeGate (true, c.sampleRate);
        std::vector<float> out (length);
        auto input = detector;

        forEachBlock (randomPartition (length, 6), [&] (std::size_t offset, std::size_t n)
        {
            auto data = record (c.settings, input.data() + offset, out.data() + offset);
            data.attack.set (ValueContainer (0.0f, attacks.data() + offset));
            data.release.set (ValueContainer (0.0f, releases.data() + offset));
            gate->process (data, n, { 0, 0, false });
        });

        _mm_setcsr (mode);

        EXPECT_TRUE (matchesReference (out, expected, 0.0)) << c.name;
        EXPECT_TRUE (std::any_of (out.begin(), out.end(), [] (float g) { return g > 0.0f && g < 1.0f; })) << c.name << ": the gain must move";
    }
}

TEST (Gate, EachSlewTurnSplitsTheGainsWhereTheSlewsOwnTestDoes)
{
    // Every turn against the test slewing takes one sample at a time (d = target - g, the
    // step against d, the fall against the floor), at gains a few floats either side of
    // it and all over 0..1: the turn must give the test's answer at every one.
    const float targets[] { 0.0f, 6.0e-5f, 0.01f, 0.3162278f, 1.0f };
    const float steps[] { 1.0f, 0.5f, 0.0104166670f, 2.0833334e-3f, 1.0e-6f, 3.0e-9f, 2.3e-38f };
    constexpr auto floor = Gate::silenceFloor;

    const auto near = [] (float x, int k)
    {
        for (; k > 0; --k)
            x = std::nextafter (x, std::numeric_limits<float>::infinity());
        for (; k < 0; ++k)
            x = std::nextafter (x, -std::numeric_limits<float>::infinity());
        return x;
    };

    int checked = 0;

    for (const auto target : targets)
        for (const auto rise : steps)
            for (const auto fall : steps)
            {
                const auto turns = Gate::findSlewTurns (target, rise, fall);
                std::vector<float> gains;

                for (const auto at : { turns.risingUpTo, turns.fallingFrom, turns.snapUpFrom, turns.snapDownUpTo, turns.zeroUpTo })
                    if (std::isfinite (at))
                        for (int k = -3; k <= 3; ++k)
                            gains.push_back (near (at, k));

                for (int k = 0; k <= 1000; ++k)
                    gains.push_back ((float) k / 1000.0f);

                for (const auto g : gains)
                {
                    const auto d = target - g;
                    const auto rising = d > 0.0f, falling = d < 0.0f;
                    ASSERT_EQ (rising, g <= turns.risingUpTo) << target << " " << g;
                    ASSERT_EQ (falling, g >= turns.fallingFrom) << target << " " << g;

                    if (rising)
                    {
                        ASSERT_EQ (std::fabs (rise) > std::fabs (d), g >= turns.snapUpFrom) << target << " " << rise << " " << g;
                    }

                    if (falling)
                    {
                        ASSERT_EQ (std::fabs (-fall) > std::fabs (d), g <= turns.snapDownUpTo) << target << " " << fall << " " << g;
                        ASSERT_EQ (g + -fall <= floor, g <= turns.zeroUpTo) << target << " " << fall << " " << g;
                    }

                    ++checked;
                }
            }

    EXPECT_GT (checked, 100000);
}

TEST (Gate, ZeroTimesGivenAsBuffersGateAsZeroConstantsDoAtEveryRate)
{
    // Attack and release of 0 open and close at once whether they come as single values or
    // as buffers (the host's split decides which), at 192 kHz too.
    constexpr std::size_t length = 3000;
    const Settings s { -12.0f, 0.0f, 0.0f, 0.0f, -60.0f, 0 };

    for (const auto sampleRate : { 48000.0f, 192000.0f })
    {
        const auto detector = makeNoise (length, 37, 0.6f);
        auto constants = makeGate (true, sampleRate);
        const auto expected = envelope (*constants, detector, s, fixedPartition (length, length));

        // The last value differs, so the buffers are taken per sample.
        std::vector<float> attacks (length, 0.0f), releases (length, 0.0f);
        attacks.back() = 5.0f;
        releases.back() = 5.0f;

        auto gate = makeGate (true, sampleRate);
        std::vector<float> out (length);
        auto input = detector;
        auto data = record (s, input.data(), out.data());
        data.attack.set (ValueContainer (0.0f, attacks.data()));
        data.release.set (ValueContainer (0.0f, releases.data()));
        gate->process (data, length, { 0, 0, false });

        EXPECT_TRUE (std::equal (expected.begin(), expected.end() - 1, out.begin())) << sampleRate;
    }
}

TEST (Gate, AppliesItsGainCurveToTheAudio)
{
    // A burst over silence: the gated audio is the input times the envelope-only curve,
    // in every partition.
    constexpr std::size_t length = 20000;
    auto input = makeNoise (length, 6, 0.1f);

    for (std::size_t i = 4000; i < 12000; ++i)
        input[i] *= 8.0f;

    const Settings settings { -20.0f, 5.0f, 30.0f, 3.0f };
    auto envelopeGate = makeGate (true);
    const auto curve = envelope (*envelopeGate, input, settings, fixedPartition (length, length));

    std::vector<float> expected (length);

    for (std::size_t i = 0; i < length; ++i)
        expected[i] = input[i] * curve[i];

    for (const auto& partition : hostPartitions (length))
    {
        auto gate = makeGate (false);
        auto x = input;
        run (*gate, x, settings, partition);
        EXPECT_TRUE (matchesReference (x, expected, 0.0)) << partition.name;
    }
}

TEST (Gate, LookAheadDelaysTheAudioBehindItsGain)
{
    constexpr std::size_t length = 6000;
    constexpr std::int64_t lookAhead = 300;
    auto input = makeNoise (length, 12, 0.5f);

    Settings settings;
    settings.lookAhead = lookAhead;

    auto envelopeGate = makeGate (true);
    const auto curve = envelope (*envelopeGate, input, settings, fixedPartition (length, length));

    auto gate = makeGate (false);
    auto x = input;
    run (*gate, x, settings, fixedPartition (100, length));

    for (std::size_t i = 0; i < length; ++i)
    {
        const auto delayed = i >= (std::size_t) lookAhead ? input[i - (std::size_t) lookAhead] : 0.0f;
        ASSERT_EQ (x[i], delayed * curve[i]) << "sample " << i;
    }
}

TEST (Gate, ChannelsRunOneAtATimeHaveTheirOwnGate)
{
    // Loud on the left, quiet on the right: run channel by channel on single buffers, the
    // right channel closes while the left stays open; identical channels come out identical.
    constexpr std::size_t length = 10000;
    auto left = level (-3.0, length);
    auto right = level (-30.0, length);
    auto copy = left;

    auto gate = makeGate (false, 48000.0f, 3);

    for (std::size_t offset = 0; offset < length; offset += 64)
    {
        const auto n = std::min<std::size_t> (64, length - offset);

        for (auto [channel, signal] : { std::pair { 0u, &left }, std::pair { 1u, &right }, std::pair { 2u, &copy } })
        {
            std::vector<float> block (signal->begin() + (std::ptrdiff_t) offset, signal->begin() + (std::ptrdiff_t) (offset + n));
            GateData data;
            data.detector = BlockBus (0.0f, block.data());
            data.audio = BlockBus (0.0f, block.data());
            data.threshold.set (ValueContainer (-10.0f));
            data.attack.set (ValueContainer (20.0f));
            data.release.set (ValueContainer (50.0f));
            gate->process (data, n, { channel, channel, false });
            std::copy (block.begin(), block.end(), signal->begin() + (std::ptrdiff_t) offset);
        }
    }

    EXPECT_EQ (gate->getChannelGain (0), 1.0f);
    EXPECT_EQ (gate->getChannelGain (1), 0.0f);
    EXPECT_TRUE (gate->isChannelClosed (1));
    EXPECT_TRUE (matchesReference (left, copy, 0.0));
    EXPECT_EQ (right.back(), 0.0f);
}

TEST (Gate, PerChannelBuffersAreGatedTogetherOnTheLoudestChannel)
{
    constexpr std::size_t length = 5000;
    ChannelBuffers x (2, length);
    x.channel (0) = level (-3.0, length);
    x.channel (1) = level (-30.0, length);

    auto gate = makeGate (false, 48000.0f, 2);

    GateData data;
    data.detector = BlockBus (0.0f, nullptr, x.table());
    data.audio = BlockBus (0.0f, nullptr, x.table());
    data.threshold.set (ValueContainer (-10.0f));
    data.attack.set (ValueContainer (20.0f));
    data.release.set (ValueContainer (50.0f));
    gate->process (data, length, { 0, 0, false });

    // The range names channel 0 alone; both channels are gated, by the left's level.
    EXPECT_FLOAT_EQ (x.channel (0).back(), (float) std::pow (10.0, -3.0 / 20.0));
    EXPECT_FLOAT_EQ (x.channel (1).back(), (float) std::pow (10.0, -30.0 / 20.0));
    EXPECT_LT (x.channel (1)[100], x.channel (1).back());
}

TEST (Gate, ResetsKeepTheGain)
{
    auto gate = makeGate (true);
    envelope (*gate, level (0.0, 2000), {}, fixedPartition (64, 2000));

    gate->resetAll();
    EXPECT_EQ (gate->getChannelGain (0), 1.0f);

    // Clearing the state is the owner's explicit choice.
    gate->clearState();
    EXPECT_EQ (gate->getChannelGain (0), 0.0f);
    EXPECT_FALSE (gate->isChannelClosed (0));
    EXPECT_EQ (gate->getCurrentGain(), 0.0f);
}

} // namespace
} // namespace Zenket::DSP
