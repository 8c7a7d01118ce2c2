#include "framework/units/Delay.h"

#include "framework/dsp/PlayHeadInfo.h"
#include "framework/units/BiquadFilter.h"
#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

void setValue (BlockParameterBase& parameter, float value)
{
    parameter.set (ValueContainer (value));
}

void setSamples (BlockParameterBase& parameter, const std::vector<float>& samples, std::size_t offset)
{
    parameter.set (ValueContainer (0.0f, const_cast<float*> (samples.data()), nullptr, offset));
}

struct RigSetup
{
    std::size_t channels = 2;
    float sampleRate = 48000.0f;
    int maxLengthMs = 50;
    std::int32_t mode = DelayRead::lagrange;
    bool pingPong = false;
    std::int32_t pingPongMode = Delay::classic;
    bool sync = false;
    bool pingPongLines = true;
};

/** A prepared Delay with its own pool and transport, run over whole signals in host blocks. */
class DelayRig
{
public:
    using Fill = std::function<void (DelayData&, std::size_t offset, std::size_t n)>;

    explicit DelayRig (const RigSetup& setupToUse)
        : setup (setupToUse), delay (Delay::create (setup.maxLengthMs, setup.pingPongLines))
    {
        delay->setInterpolationMode (setup.mode);
        delay->setPingPong (setup.pingPong);
        delay->setPingPongMode (setup.pingPongMode);
        delay->setSync (setup.sync);
        delay->setPlayHeadInfo (&transport, nullptr);
        delay->prepare (setup.channels, setup.sampleRate);
        attachPool (*delay, setup.channels);
    }

    /** The output for input; the input is copied, as freeze scales it in place. */
    ChannelBuffers run (const ChannelBuffers& input, const BlockPartition& partition, const Fill& fill,
                        bool reverse = false)
    {
        auto in = input;
        ChannelBuffers out (setup.channels, input.getNumSamples());

        forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
        {
            DelayData data;
            data.input = BlockBus (0.0f, nullptr, in.table(), offset);
            data.output = BlockBus (0.0f, nullptr, out.table(), offset);
            fill (data, offset, n);
            delay->process (data, n, { 0, setup.channels - 1, reverse });
        });

        return out;
    }

    RigSetup setup;
    PlayHeadInfo transport;
    std::shared_ptr<Delay> delay;
};

/** Free time in ms, a single feedback value, no glide. */
DelayRig::Fill plainDelay (float timeMs, float feedback)
{
    return [=] (DelayData& data, std::size_t, std::size_t)
    {
        setValue (data.freeTime, timeMs);
        setValue (data.feedback, feedback);
        setValue (data.inertia, 0.0f);
    };
}

ChannelBuffers stereo (const std::vector<float>& left, const std::vector<float>& right)
{
    ChannelBuffers buffers (2, left.size());
    buffers.channel (0) = left;
    buffers.channel (1) = right;
    return buffers;
}

/** Whether the first channels of out hold the bits of expected's, sample for sample; a
    failure names the first channel and sample that differ. */
::testing::AssertionResult sameBits (const ChannelBuffers& out, const ChannelBuffers& expected, std::size_t channels)
{
    for (std::size_t u = 0; u < channels; ++u)
    {
        const auto& a = out.channel (u);
        const auto& b = expected.channel (u);

        if (a.size() != b.size())
            return ::testing::AssertionFailure() << "channel " << u << " holds " << a.size() << " samples, not " << b.size();

        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::bit_cast<std::uint32_t> (a[i]) != std::bit_cast<std::uint32_t> (b[i]))
                return ::testing::AssertionFailure() << "channel " << u << ", sample " << i << ": " << a[i] << " against " << b[i];
    }

    return ::testing::AssertionSuccess();
}

/** Samples from write to read: 64, the delay held to [64, longest], one more for Lagrange. */
std::size_t readDistance (std::size_t delaySamples, std::size_t longest, std::int32_t mode)
{
    return 64 + std::clamp<std::size_t> (delaySamples, 64, longest) + (mode == DelayRead::lagrange ? 1 : 0);
}

//==============================================================================
TEST (Delay, MatchesACombFilterForEveryModeDelayAndPartition)
{
    struct Case
    {
        std::int32_t mode;
        float timeMs;
        std::size_t delaySamples;
    };

    // 50 ms at 48 kHz: the longest delay is 2400 samples.
    const std::vector<Case> cases {
        { DelayRead::linear, 2.0f, 96 },
        { DelayRead::lagrange, 2.0f, 96 },
        { DelayRead::lagrange, 0.25f, 12 },   // raised to the shortest delay
        { DelayRead::linear, 25.0f, 1200 },
        { DelayRead::lagrange, 50.0f, 2400 }, // exactly the longest
        { DelayRead::lagrange, 80.0f, 3840 }, // lowered to the longest
        { DelayRead::linear, 80.0f, 3840 },
    };

    const auto input = stereo (makeNoise (3 * 4096 + 333, 51), makeNoise (3 * 4096 + 333, 52));

    for (const auto& c : cases)
    {
        const auto distance = readDistance (c.delaySamples, 2400, c.mode);
        const auto expectedLeft = referenceComb (input.channel (0), distance, 0.5);
        const auto expectedRight = referenceComb (input.channel (1), distance, 0.5);

        for (const auto& partition : hostPartitions (input.getNumSamples()))
        {
            RigSetup setup;
            setup.mode = c.mode;
            DelayRig rig (setup);

            const auto out = rig.run (input, partition, plainDelay (c.timeMs, 0.5f));
            EXPECT_TRUE (matchesReference (out.channel (0), expectedLeft, 1.0e-5)) << c.timeMs << " ms, mode " << c.mode << ", " << partition.name;
            EXPECT_TRUE (matchesReference (out.channel (1), expectedRight, 1.0e-5)) << c.timeMs << " ms, mode " << c.mode << ", " << partition.name;
        }
    }
}

TEST (Delay, AnImpulseGivesAnEchoTrainOfPeriodDAndHeightsGToTheK)
{
    RigSetup setup;
    DelayRig rig (setup);

    const auto impulse = makeImpulse (8000, 0);
    const auto out = rig.run (stereo (impulse, impulse), fixedPartition (64, impulse.size()), plainDelay (10.0f, 0.6f));

    // 10 ms at 48 kHz is 480 samples: 64 + 480 + 1 from write to read.
    constexpr std::size_t period = 545;

    for (std::size_t k = 1; k * period < impulse.size(); ++k)
        EXPECT_NEAR (out.channel (0)[k * period], std::pow (0.6, (double) (k - 1)), 1.0e-6) << "echo " << k;

    EXPECT_TRUE (matchesReference (out.channel (0), referenceComb (impulse, period, 0.6), 1.0e-6));
    EXPECT_TRUE (matchesReference (out.channel (1), referenceComb (impulse, period, 0.6), 1.0e-6));
}

//==============================================================================
/** Echo m of a mono impulse, m from 1, comes from line 1 when m is odd and line 0 when it is
    even: the input enters the last line. Classic ping-pong scales every hop by g, symmetric
    every round of two hops. Channel u takes its own line's echoes at the stereo share and
    the other line's at 1 - stereo. */
std::vector<double> pingPongEchoes (std::size_t length, std::size_t period, double g, double share, std::int32_t pingPongMode,
                                    std::size_t channel)
{
    std::vector<double> expected (length, 0.0);

    for (std::size_t m = 1; m * period < length; ++m)
    {
        const auto line = m % 2 == 1 ? 1u : 0u;
        const auto hops = pingPongMode == Delay::classic ? (double) (m - 1) : (double) ((m - 1) / 2);
        expected[m * period] = std::pow (g, hops) * (line == channel ? share : 1.0 - share);
    }

    return expected;
}

TEST (Delay, PingPongLevelsPerSideInBothModes)
{
    struct Case
    {
        std::int32_t pingPongMode;
        float share;
    };

    const std::vector<Case> cases {
        { Delay::classic, 1.0f },
        { Delay::classic, 0.7f },
        { Delay::symmetric, 1.0f },
        { Delay::symmetric, 0.25f },
    };

    const auto impulse = makeImpulse (12000, 0);
    constexpr std::size_t period = 64 + 480 + 1;

    for (const auto& c : cases)
    {
        for (const auto& partition : { fixedPartition (64, impulse.size()), fixedPartition (63, impulse.size()),
                                       randomPartition (impulse.size(), 5) })
        {
            RigSetup setup;
            setup.pingPong = true;
            setup.pingPongMode = c.pingPongMode;
            DelayRig rig (setup);

            const auto out = rig.run (stereo (impulse, impulse), partition, [&] (DelayData& data, std::size_t o, std::size_t n)
            {
                plainDelay (10.0f, 0.5f) (data, o, n);
                setValue (data.pingPongStereo, c.share);
            });

            for (std::size_t u = 0; u < 2; ++u)
                EXPECT_TRUE (matchesReference (out.channel (u), pingPongEchoes (impulse.size(), period, 0.5, c.share, c.pingPongMode, u), 1.0e-6))
                    << "mode " << c.pingPongMode << ", stereo " << c.share << ", channel " << u << ", " << partition.name;
        }
    }
}

TEST (Delay, PingPongAtTheLongestDelayReadsNothingWrittenInTheSamePass)
{
    // A whole note at 40 BPM is 6 s, beyond the 100 ms store: the delay is lowered to its
    // longest, 4800 samples, where line 1 is read right after this pass wrote it.
    RigSetup setup;
    setup.maxLengthMs = 100;
    setup.pingPong = true;
    setup.sync = true;
    DelayRig rig (setup);
    rig.transport.bpm = 40.0;

    const auto impulse = makeImpulse (5 * 4865 + 10, 0);
    const auto out = rig.run (stereo (impulse, impulse), fixedPartition (512, impulse.size()), [] (DelayData& data, std::size_t, std::size_t)
    {
        setValue (data.syncedTime, 1.0f);
        setValue (data.feedback, 0.5f);
        setValue (data.inertia, 0.0f);
        setValue (data.pingPongStereo, 1.0f);
    });

    for (std::size_t u = 0; u < 2; ++u)
        EXPECT_TRUE (matchesReference (out.channel (u), pingPongEchoes (impulse.size(), 4865, 0.5, 1.0, Delay::classic, u), 1.0e-6))
            << "channel " << u;
}

TEST (Delay, PingPongWithOneChannelAddsTheStereoShareOfThePlainDelay)
{
    RigSetup setup;
    setup.channels = 1;
    setup.pingPong = true;
    DelayRig rig (setup);

    ChannelBuffers input (1, 6000);
    input.channel (0) = makeNoise (6000, 53);

    const auto out = rig.run (input, fixedPartition (100, 6000), [] (DelayData& data, std::size_t o, std::size_t n)
    {
        plainDelay (3.0f, 0.4f) (data, o, n);
        setValue (data.pingPongStereo, 0.25f);
    });

    auto expected = referenceComb (input.channel (0), 64 + 144 + 1, 0.4);

    for (auto& y : expected)
        y *= 0.25;

    EXPECT_TRUE (matchesReference (out.channel (0), expected, 1.0e-6));
}

TEST (Delay, OutputDoesNotDependOnTheHostBlocksWithEveryFeatureInUse)
{
    const auto input = stereo (makeNoise (3 * 4096 + 900, 54), makeNoise (3 * 4096 + 900, 55));
    std::vector<float> times (input.getNumSamples(), 4.0f);

    for (std::size_t t = 0; t < times.size(); ++t)
        times[t] = 4.0f + 2.0f * (float) std::sin ((double) t * 0.001);

    // Without a glide, and with one that runs all along under the moving time.
    auto inertia = 0.0f;

    const auto fill = [&] (DelayData& data, std::size_t offset, std::size_t)
    {
        setSamples (data.freeTime, times, offset);
        setValue (data.timeOffset, 0.1f);
        setValue (data.feedback, 0.7f);
        setValue (data.pingPongStereo, 0.8f);
        setValue (data.inertia, inertia);
        setValue (data.freeze, 0.0f);
        setValue (data.kill, 0.0f);
        setValue (data.mix, 0.5f);
    };

    for (const auto glideMs : { 0.0f, 30.0f })
    for (const auto mode : { (std::int32_t) DelayRead::linear, (std::int32_t) DelayRead::lagrange, (std::int32_t) DelayRead::crossfade })
    {
        inertia = glideMs;
        RigSetup setup;
        setup.mode = mode;
        setup.pingPong = true;
        setup.pingPongMode = Delay::symmetric;

        const auto reference = DelayRig (setup).run (input, fixedPartition (64, input.getNumSamples()), fill);

        for (const auto& partition : hostPartitions (input.getNumSamples()))
        {
            const auto out = DelayRig (setup).run (input, partition, fill);

            for (std::size_t u = 0; u < 2; ++u)
                EXPECT_EQ (out.channel (u), reference.channel (u))
                    << "mode " << mode << ", glide " << glideMs << ", channel " << u << ", " << partition.name;
        }
    }
}

//==============================================================================
TEST (Delay, CurvesKeptWhileTheSettingsHoldSoundAsCurvesFormedInEveryCall)
{
    // Each setting steps once, at a call's start, after many calls at one value. The
    // reference hands the kill over as a table of absent channels: it reads the same
    // constant but is no single value, so every call forms every curve afresh.
    constexpr std::size_t block = 64;
    constexpr std::size_t numBlocks = 220;
    const auto input = stereo (makeNoise (block * numBlocks, 61), makeNoise (block * numBlocks, 62));
    std::vector<float*> absentChannels (2, nullptr);

    struct Case
    {
        bool pingPong;
        bool sync;
    };

    for (const auto& c : { Case { false, false }, Case { true, false }, Case { false, true }, Case { true, true } })
    {
        const auto makeFill = [&] (DelayRig& rig, bool general)
        {
            return [&rig, general, &absentChannels] (DelayData& data, std::size_t offset, std::size_t)
            {
                const auto i = offset / block;
                rig.transport.bpm = i < 190 ? 120.0 : 150.0;
                setValue (data.freeTime, i < 110 ? 12.0f : 17.0f);
                setValue (data.syncedTime, i < 110 ? 0.01f : 0.0125f);
                setValue (data.feedback, i < 50 ? 0.5f : 0.6f);
                setValue (data.timeOffset, i < 80 ? 0.0f : 0.25f);
                setValue (data.pingPongStereo, i < 130 ? 0.8f : 0.3f);
                setValue (data.freeze, i >= 150 && i < 170 ? 1.0f : 0.0f);
                setValue (data.inertia, 0.0f);

                if (general)
                    data.kill.set (ValueContainer (0.0f, nullptr, absentChannels.data()));
                else
                    setValue (data.kill, 0.0f);
            };
        };

        RigSetup setup;
        setup.pingPong = c.pingPong;
        setup.sync = c.sync;
        DelayRig kept (setup), general (setup);
        const auto partition = fixedPartition (block, input.getNumSamples());
        const auto out = kept.run (input, partition, makeFill (kept, false));
        const auto expected = general.run (input, partition, makeFill (general, true));

        for (std::size_t u = 0; u < 2; ++u)
            EXPECT_EQ (out.channel (u), expected.channel (u)) << "ping-pong " << c.pingPong << ", sync " << c.sync << ", channel " << u;
    }
}

//==============================================================================
TEST (Delay, FreezeRepeatsTheStoreAndIgnoresTheInput)
{
    constexpr std::size_t length = 12000;
    constexpr std::size_t frozenFrom = 5000;
    constexpr std::size_t period = 64 + 144 + 1;

    std::vector<ChannelBuffers> outputs;
    std::vector<float> before;

    for (const std::uint32_t seed : { 61u, 62u })
    {
        // The same input up to the freeze, different input after it.
        auto left = makeNoise (length, 60);
        const auto later = makeNoise (length, seed);
        std::copy (later.begin() + frozenFrom, later.end(), left.begin() + frozenFrom);
        before.assign (left.begin(), left.begin() + frozenFrom);

        RigSetup setup;
        DelayRig rig (setup);

        outputs.push_back (rig.run (stereo (left, left), fixedPartition (500, length), [] (DelayData& data, std::size_t offset, std::size_t n)
        {
            plainDelay (3.0f, 0.3f) (data, offset, n);
            setValue (data.freeze, offset >= frozenFrom ? 1.0f : 0.0f);
        }));
    }

    const auto& y = outputs[0].channel (0);
    EXPECT_EQ (y, outputs[1].channel (0)) << "nothing that enters during the freeze is heard";

    for (auto t = frozenFrom + period; t < length; ++t)
        ASSERT_EQ (y[t], y[t - period]) << "the store repeats itself, at " << t;

    // The repeats are what the store held when the freeze began.
    before.resize (length, 0.0f);
    EXPECT_TRUE (matchesReference (y, referenceComb (before, period, 0.3), 1.0e-5, 0, frozenFrom + period));
}

/** A feedback block that only records what the Delay asks of it. */
class RecordingContainer final : public ProcessBlockContainerBase
{
public:
    void process (ValueContainer input, std::size_t numSamples, std::optional<ChannelRange> range) override
    {
        ++calls;
        lastCount = numSamples;
        lastChannel = range.has_value() ? range->first : 99;
        lastBuffer = input.buffer;
    }

    void resetChannel (std::size_t channel) override { ++resets.at (channel); }
    void setSampleOffset (std::size_t offset) override { offsets.push_back (offset); }

    int calls = 0;
    std::size_t lastCount = 0;
    std::size_t lastChannel = 0;
    float* lastBuffer = nullptr;
    std::vector<int> resets = std::vector<int> (2, 0);
    std::vector<std::size_t> offsets;
};

/** A low-pass in the feedback path, with a count of the calls and of those that carried
    two channels. */
class FeedbackLowPass final : public ProcessBlockContainerBase
{
public:
    FeedbackLowPass()
    {
        filter->prepare (2, 48000.0f);
        record.frequency.set (ValueContainer (3000.0f));
        record.resonance.set (ValueContainer (3.0f));
        record.gain.set (ValueContainer (0.0f));
    }

    void process (ValueContainer input, std::size_t numSamples, std::optional<ChannelRange> range) override
    {
        ++calls;
        pairedCalls += range.has_value() && range->last > range->first ? 1 : 0;
        inner.process (input, numSamples, range);
    }

    void resetChannel (std::size_t channel) override { inner.resetChannel (channel); }
    void setSampleOffset (std::size_t offset) override { inner.setSampleOffset (offset); }

    std::shared_ptr<BiquadFilter> filter = std::make_shared<BiquadFilter> (BiquadType::lowPass);
    BiquadFilterData record;
    ProcessBlockContainer<BiquadFilterData> inner { &record, filter.get() };
    int calls = 0;
    int pairedCalls = 0;
};

TEST (Delay, TwoChannelsSharingTheFeedbackBlockSoundAsEachOnItsOwnForAnySplit)
{
    // The channels differ in time (one steady, one gliding per sample), in kill (one press
    // on the right only) and in freeze; ping-pong on and off, channels in both orders.
    constexpr std::size_t length = 9000;
    const auto left = makeNoise (length, 71), right = makeNoise (length, 72);
    ChannelBuffers times (2, length), kills (2, length);

    for (std::size_t i = 0; i < length; ++i)
    {
        times.channel (0)[i] = 3.0f;
        times.channel (1)[i] = 4.0f + 2.0f * (float) i / (float) length;
        kills.channel (1)[i] = i >= 5000 && i < 5300 ? 1.0f : 0.0f;
    }

    for (const auto pingPong : { false, true })
    {
        for (const auto reverse : { false, true })
        {
            for (const auto split : { std::size_t { 1 }, std::size_t { 7 }, std::size_t { 64 }, std::size_t { 256 }, std::size_t { 4096 } })
            {
                const auto run = [&] (bool together, int& paired)
                {
                    RigSetup setup;
                    setup.pingPong = pingPong;
                    DelayRig rig (setup);
                    FeedbackLowPass container;

                    auto out = rig.run (stereo (left, right), fixedPartition (split, length), [&] (DelayData& data, std::size_t offset, std::size_t)
                    {
                        plainDelay (3.0f, 0.9f) (data, offset, 0);
                        data.freeTime.set (ValueContainer (0.0f, nullptr, times.table(), offset));
                        data.kill.set (ValueContainer (0.0f, nullptr, kills.table(), offset));
                        setValue (data.freeze, offset >= 7000 ? 1.0f : 0.0f);
                        setValue (data.pingPongStereo, 0.3f);
                        data.feedbackContainer = &container;
                        data.feedbackChannelsIndependent = together;
                    }, reverse);

                    paired = container.pairedCalls;
                    return out;
                };

                int pairedApart = 0, pairedTogether = 0;
                const auto apart = run (false, pairedApart);
                const auto together = run (true, pairedTogether);

                EXPECT_EQ (pairedApart, 0);
                EXPECT_GT (pairedTogether, 0) << "the channels share the feedback block's calls";

                for (std::size_t c = 0; c < 2; ++c)
                    for (std::size_t i = 0; i < length; ++i)
                        ASSERT_EQ (std::bit_cast<std::uint32_t> (together.channel (c)[i]), std::bit_cast<std::uint32_t> (apart.channel (c)[i]))
                            << "ping-pong " << pingPong << ", reverse " << reverse << ", split " << split << ", channel " << c
                            << ", sample " << i;
            }
        }
    }
}

//==============================================================================
/** The kill of the schedules below at a call of n samples from offset: a press over
    several calls, and one of a single call, whose clear of the feedback block at the end of
    its first pass is heard in the repeats after it. general hands it over as a table of
    absent channels, which reads the same constant but is no single value. */
void setScheduledKill (DelayData& data, std::size_t offset, std::size_t n, bool general, float** absent)
{
    const auto pressed = (offset >= 15000 && offset < 15500) || (offset <= 17000 && offset + n > 17000);

    if (general)
        data.kill.set (ValueContainer (pressed ? 1.0f : 0.0f, nullptr, absent));
    else
        setValue (data.kill, pressed ? 1.0f : 0.0f);
}

/** Runs a stereo delay with a feedback block that treats its channels on their own, as the
    product's does, through a schedule of changes between calls; general hands the kill over
    as a table of absent channels, which reads the same constant but is no single value, so
    that delay plans every call afresh and never keeps its plan. */
struct PairSchedule
{
    /** stamped numbers the records as a caller that keeps its record may: a new stamp
        whenever a member differs from the last call's, the same one otherwise. apart tells
        the delay that the output lies apart from the input (as it does here). */
    explicit PairSchedule (bool generalToUse, bool stampedToUse = false, bool apartToUse = false)
        : general (generalToUse), stamped (stampedToUse), apart (apartToUse), rig (RigSetup {})
    {
    }

    /** Every field of every parameter member, and the feedback wiring. */
    static std::vector<std::uint64_t> membersOf (const DelayData& data)
    {
        std::vector<std::uint64_t> fields;

        for (const auto* member : std::initializer_list<const BlockParameterBase*> { &data.freeTime, &data.syncedTime, &data.timeOffset,
                                    &data.feedback, &data.pingPongStereo, &data.inertia, &data.freeze, &data.kill, &data.mix })
        {
            fields.push_back (std::bit_cast<std::uint32_t> (member->value));
            fields.push_back (reinterpret_cast<std::uintptr_t> (member->buffer));
            fields.push_back (reinterpret_cast<std::uintptr_t> (member->channelBuffers));
            fields.push_back (member->sampleOffset);
            fields.push_back (member->hasValue ? 1 : 0);
        }

        fields.push_back (reinterpret_cast<std::uintptr_t> (data.feedbackContainer));
        fields.push_back (data.feedbackChannelsIndependent ? 1 : 0);
        return fields;
    }

    ChannelBuffers run (const ChannelBuffers& input, const BlockPartition& partition)
    {
        auto in = input;
        ChannelBuffers out (2, input.getNumSamples());
        std::vector<float> moving (input.getNumSamples());
        std::vector<float*> absent (2, nullptr);

        for (std::size_t t = 0; t < moving.size(); ++t)
            moving[t] = 12.0f + 3.0f * (float) std::sin ((double) t * 0.002);

        auto& delay = *rig.delay;
        std::size_t step = 0; // the next one-off action between calls

        forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
        {
            // One-off actions on the delay itself, each at the first call from its sample on.
            constexpr std::size_t at[] { 18000, 20000, 22000, 24000, 26000, 28000, 32000 };

            while (step < std::size (at) && offset >= at[step])
            {
                switch (step++)
                {
                    case 0: delay.setSync (true); break;
                    case 1: rig.transport.bpm = 150.0; break;
                    case 2: delay.setPingPong (true); break;
                    case 3: delay.setPingPong (false); break;
                    case 4: delay.resetAll(); break;
                    case 5: delay.setInterpolationMode (DelayRead::linear); break;
                    default: delay.prepare (2, 48000.0f); break;
                }
            }

            DelayData data;
            data.input = BlockBus (0.0f, nullptr, in.table(), offset);
            data.output = BlockBus (0.0f, nullptr, out.table(), offset);

            const auto from = [offset] (std::size_t a, std::size_t b) { return offset >= a && offset < b; };
            setValue (data.freeTime, offset < 5000 ? 12.0f : 17.0f);
            setValue (data.syncedTime, 0.01f);
            setValue (data.feedback, offset < 3000 ? 0.5f : 0.6f);
            setValue (data.timeOffset, offset < 7000 ? 0.0f : 0.25f);
            setValue (data.pingPongStereo, offset < 16000 ? 0.8f : 0.3f);
            setValue (data.inertia, 0.0f);
            setValue (data.freeze, from (13000, 14000) ? 1.0f : 0.0f);

            // A moving time through an LFO's per-sample buffer, then steady again; its single
            // value stays the steady one's, so only the buffer tells the two apart.
            if (from (9000, 11000))
                data.freeTime.set (ValueContainer (17.0f, moving.data(), nullptr, offset));

            setScheduledKill (data, offset, n, general, absent.data());

            if (offset >= 34000)
                setValue (data.mix, 0.5f);

            // An input left out, its single value standing as it was: only its presence
            // tells the difference.
            if (from (38000, 39000))
                data.timeOffset.hasValue = false;

            // A stretch without the feedback block, and one of channel by channel calls.
            data.feedbackContainer = from (36000, 37000) ? nullptr : &container;
            data.feedbackChannelsIndependent = true;
            data.outputApartFromInput = apart;

            if (stamped)
            {
                if (auto fields = membersOf (data); fields != lastMembers)
                {
                    lastMembers = std::move (fields);
                    ++stamp;
                }

                data.settingsStamp = stamp;
            }

            keptBefore += delay.isPairKept() ? 1 : 0;

            if (from (30000, 31000))
            {
                delay.process (data, n, { 0, 0, false });
                delay.process (data, n, { 1, 1, false });
            }
            else
            {
                delay.process (data, n, { 0, 1, false });
            }
        });

        return out;
    }

    bool general;
    bool stamped;
    bool apart;
    DelayRig rig;
    FeedbackLowPass container;
    int keptBefore = 0; // calls that found the plan standing
    std::uint64_t stamp = 0;
    std::vector<std::uint64_t> lastMembers;
};

/** Numbers records as a caller that keeps its record may (see PairSchedule::membersOf): a
    new stamp whenever a member differs from the last call's, the same one otherwise. */
struct RecordStamps
{
    void number (DelayData& data)
    {
        if (auto fields = PairSchedule::membersOf (data); fields != lastMembers)
        {
            lastMembers = std::move (fields);
            ++stamp;
        }

        data.settingsStamp = stamp;
    }

    std::uint64_t stamp = 0;
    std::vector<std::uint64_t> lastMembers;
};

TEST (Delay, AKeptPairLeftAtAnyChangeSoundsAsPlanningEveryCallForAnySplit)
{
    // Time, feedback, offset, stereo share, freeze, kill, a moving time, sync, tempo,
    // ping-pong, reset, interpolation mode, single-channel calls, prepare, the mixer, the
    // feedback block and an input's presence each change once, with steady stretches between.
    // With the records stamped, the sync and the tempo change under a stamp that stands (they
    // are the delay's own, not the record's). With the output apart from the input, the kept
    // pair writes it in its passes, and through its own buffers while the mixer is in.
    constexpr std::size_t length = 40000;
    const auto input = stereo (makeNoise (length, 81), makeNoise (length, 82));

    for (const auto& partition : hostPartitions (length))
    {
        PairSchedule general (true);
        const auto expected = general.run (input, partition);
        EXPECT_EQ (general.keptBefore, 0) << partition.name;

        for (const auto stamped : { false, true })
        for (const auto apart : { false, true })
        {
            PairSchedule kept (false, stamped, apart);
            const auto out = kept.run (input, partition);
            EXPECT_GT (kept.keptBefore, 0) << partition.name << ": the plan is kept while the settings hold";

            ASSERT_TRUE (sameBits (out, expected, 2))
                << partition.name << (stamped ? ", stamped" : "") << (apart ? ", output apart" : "");
        }
    }
}

TEST (Delay, AKeptPairSoundsTheSameForAnySplit)
{
    // Steady settings with a moving stretch carried in a buffer: the same samples however
    // the calls fall, so the output must not depend on the host's blocks.
    constexpr std::size_t length = 12000;
    const auto input = stereo (makeNoise (length, 83), makeNoise (length, 84));
    std::vector<float> moving (length);

    for (std::size_t t = 0; t < length; ++t)
        moving[t] = t >= 5000 && t < 7000 ? 9.0f + 2.0f * (float) std::sin ((double) (t - 5000) * 0.003) : 9.0f;

    for (const auto sync : { false, true })
    {
        const auto render = [&] (const BlockPartition& partition, int& keptBefore)
        {
            RigSetup setup;
            setup.sync = sync;
            DelayRig rig (setup);
            FeedbackLowPass container;

            return rig.run (input, partition, [&] (DelayData& data, std::size_t offset, std::size_t n)
            {
                const auto movingHere = offset + n > 5000 && offset < 7000;
                plainDelay (9.0f, 0.7f) (data, offset, n);

                if (movingHere)
                    setSamples (data.freeTime, moving, offset);

                setValue (data.syncedTime, 0.01f);
                setValue (data.timeOffset, 0.0f);
                setValue (data.kill, 0.0f);
                setValue (data.freeze, 0.0f);
                setValue (data.pingPongStereo, 0.8f);
                data.feedbackContainer = &container;
                data.feedbackChannelsIndependent = true;
                keptBefore += rig.delay->isPairKept() ? 1 : 0;
            });
        };

        int keptReference = 0;
        const auto reference = render (fixedPartition (64, length), keptReference);
        EXPECT_GT (keptReference, 0);

        for (const auto& partition : hostPartitions (length))
        {
            int kept = 0;
            const auto out = render (partition, kept);

            for (std::size_t u = 0; u < 2; ++u)
                EXPECT_EQ (out.channel (u), reference.channel (u)) << "sync " << sync << ", " << partition.name << ", channel " << u;
        }
    }
}

/** Calls of the given sizes in turn, the last one cut to end at length. */
BlockPartition repeating (const char* name, const std::vector<std::size_t>& sizes, std::size_t length)
{
    BlockPartition partition { name, {} };

    for (std::size_t done = 0, k = 0; done < length; ++k)
    {
        const auto n = std::min (sizes[k % sizes.size()], length - done);
        partition.sizes.push_back (n);
        done += n;
    }

    return partition;
}

/** The members that kept calls' tests leave still: no time offset, freeze or kill, a
    stereo share of 0.8, the feedback block on channels of their own, the output apart from
    the input. general hands the kill over as a table of absent channels, which reads the
    same constant but is no single value, so that the delay plans every call afresh. */
void holdStill (DelayData& data, ProcessBlockContainerBase& container, bool general, float** absent)
{
    setValue (data.timeOffset, 0.0f);
    setValue (data.freeze, 0.0f);
    setValue (data.pingPongStereo, 0.8f);

    if (general)
        data.kill.set (ValueContainer (0.0f, nullptr, absent));
    else
        setValue (data.kill, 0.0f);

    data.feedbackContainer = &container;
    data.feedbackChannelsIndependent = true;
    data.outputApartFromInput = true;
}

/** A low-pass in the feedback path that is self-contained while it is not busy; busy, it
    also halves what it is given, as a block playing in the cascade would. Counts the
    self-contained calls. */
class SometimesBusy final : public ProcessBlockContainerBase
{
public:
    void process (ValueContainer input, std::size_t numSamples, std::optional<ChannelRange> range) override
    {
        if (busy && range.has_value())
            range->forEach ([&] (std::size_t channel)
            {
                auto* samples = input.getChannelPointer (channel);
                std::transform (samples, samples + numSamples, samples, [] (float x) { return 0.5f * x; });
            });

        inner.process (input, numSamples, range);
    }

    bool isSelfContained() noexcept override { return ! busy; }

    void processSelfContained (ValueContainer input, std::size_t numSamples, ChannelRange range) override
    {
        ++selfContainedCalls;
        inner.process (input, numSamples, range);
    }

    void resetChannel (std::size_t channel) override
    {
        ++resets;
        inner.resetChannel (channel);
    }

    void reset() override { inner.filter->resetAll(); }
    void setSampleOffset (std::size_t offset) override { inner.setSampleOffset (offset); }

    FeedbackLowPass inner;
    bool busy = false;
    int selfContainedCalls = 0;
    int resets = 0; // channels cleared
};

TEST (Delay, AKeptCallReadingTheNextPassAheadSoundsAsReadingEveryPassForAnyChange)
{
    // Kept calls of one 64-sample pass read line 0 for the next call too. Between a call that
    // read ahead and the next: a glide time that differs while the time glides (on two
    // calls running, so one of them meets reads made with the other), the interpolation
    // mode, a reset, calls of one channel each, calls of 128 and 32 samples, a prepare, and a
    // stretch in crossfade mode, which reads pass by pass (no call in it leaves reads held,
    // though the mode changes under one stamp). The general run plans every call
    // (its kill a table of absent channels) and reads every pass as it comes. Stamped, the
    // kept run's records are numbered as a caller that keeps its record may: a glide time
    // that differs comes with a new stamp, one that moves the same in every call does not. A
    // self-contained block lets them hold their feeds as well (busy, it is not, and halves
    // what it is given in both runs alike).
    constexpr std::size_t length = 12000;
    const auto input = stereo (makeNoise (length, 91), makeNoise (length, 92));

    const auto mixed = repeating ("64 with 128, 32 and 96 among them", { 64, 64, 64, 128, 64, 32, 64, 64, 96, 64, 64 }, length);

    for (const auto selfContained : { false, true })
    for (const auto stamped : { false, true })
    for (const auto channels : { std::size_t { 2 }, std::size_t { 1 } })
    for (const auto& partition : { fixedPartition (64, length), mixed, fixedPartition (512, length) })
    {
        const auto render = [&] (bool general, int& heldBefore, int& heldInCrossfade)
        {
            RigSetup setup;
            setup.channels = channels;
            DelayRig rig (setup);
            auto& delay = *rig.delay;
            SometimesBusy container;
            container.busy = ! selfContained;

            // Reset with the delay, as a held feed cleared by a reset never reaches it.
            delay.adoptFeedbackBlock (container.inner.filter);
            std::vector<float*> absent (2, nullptr);
            ChannelBuffers in (channels, length), out (channels, length);
            std::size_t step = 0;
            RecordStamps stamps;
            std::vector<float> glides (512);

            for (std::size_t i = 0; i < glides.size(); ++i)
                glides[i] = 20.0f + 0.05f * (float) i;

            std::array<float*, 2> movingGlide { glides.data(), glides.data() };

            for (std::size_t u = 0; u < channels; ++u)
                in.channel (u) = input.channel (u);

            forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
            {
                constexpr std::size_t at[] { 5000, 5500, 7000, 8000, 9000 };

                while (step < std::size (at) && offset >= at[step])
                {
                    switch (step++)
                    {
                        case 0: delay.setInterpolationMode (DelayRead::linear); break;
                        case 1: delay.resetAll(); break;
                        case 2: delay.prepare (channels, 48000.0f); break;
                        case 3: delay.setInterpolationMode (DelayRead::crossfade); break;
                        default: delay.setInterpolationMode (DelayRead::lagrange); break;
                    }
                }

                const auto from = [offset] (std::size_t a, std::size_t b) { return offset >= a && offset < b; };
                DelayData data;
                data.input = BlockBus (0.0f, nullptr, in.table(), offset);
                data.output = BlockBus (0.0f, nullptr, out.table(), offset);

                // A jump in time at 2000 glides over 200 ms; the glide time drops to 5 ms for a
                // call from 3000 on and again from 3100, and the time jumps back at 4000. It
                // jumps again at 10100 and back at 10600.
                setValue (data.freeTime, from (2000, 4000) || from (10100, 10600) ? 21.0f : 12.0f);
                setValue (data.feedback, 0.6f);
                setValue (data.inertia, from (3000, 3064) || from (3100, 3164) ? 5.0f : 200.0f);

                // From 10000 the glide time moves within a call, the same in every call: the
                // stamp stands while the time glides, but no call reads ahead with it.
                if (from (10000, 10600))
                    data.inertia.set (ValueContainer (0.0f, nullptr, movingGlide.data()));
                holdStill (data, container, general, absent.data());
                heldBefore += delay.holdsReadAhead() ? 1 : 0;

                if (stamped && ! general)
                    stamps.number (data);

                if (channels == 2 && from (6000, 6200))
                {
                    delay.process (data, n, { 0, 0, false });
                    delay.process (data, n, { 1, 1, false });
                }
                else
                {
                    delay.process (data, n, { 0, channels - 1, false });
                }

                // The mode is the delay's own, not the record's: it changes under one stamp.
                heldInCrossfade += from (8000, 9000) && delay.holdsReadAhead() ? 1 : 0;
            });

            return out;
        };

        int heldGeneral = 0, held = 0, heldInCrossfadeGeneral = 0, heldInCrossfade = 0;
        const auto expected = render (true, heldGeneral, heldInCrossfadeGeneral);
        const auto out = render (false, held, heldInCrossfade);
        EXPECT_EQ (heldGeneral, 0) << partition.name;
        EXPECT_EQ (heldInCrossfade, 0) << partition.name << ": the crossfade reads pass by pass";
        EXPECT_EQ (held > 0, partition.sizes.front() != 512) << partition.name << ": kept 64-sample calls read ahead";

        ASSERT_TRUE (sameBits (out, expected, channels)) << channels << " channel(s), " << partition.name << (stamped ? ", stamped" : "")
                                                   << (selfContained ? ", self-contained block" : "");
    }
}

/** A delay of channels on a SometimesBusy feedback block it adopts, with its own copy of
    the input; general turns the self-contained calls and held feeds off. */
struct HeldFeedRig
{
    HeldFeedRig (std::size_t channels, bool general, const ChannelBuffers& input)
        : rig (setupFor (channels)), in (channels, input.getNumSamples()), out (channels, input.getNumSamples())
    {
        rig.delay->setSelfContainedCalls (! general);
        rig.delay->adoptFeedbackBlock (container.inner.filter);

        for (std::size_t u = 0; u < channels; ++u)
            in.channel (u) = input.channel (u);
    }

    static RigSetup setupFor (std::size_t channels)
    {
        RigSetup setup;
        setup.channels = channels;
        return setup;
    }

    DelayRig rig;
    SometimesBusy container;
    ChannelBuffers in, out;
};

TEST (Delay, SelfContainedFeedbackCallsAndAHeldFeedSoundAsTheBlocksEveryPassForAnyChange)
{
    // Kept one-pass calls that read ahead hold their feed for the next call's pass while the
    // feedback block is self-contained. Each change comes once at a call that holds a feed
    // and once at one that takes it: the block busy for a few calls, the input gain below 1 (a
    // kill of a quarter), a freeze, a kill of a half whose input gain a freeze of -1 makes
    // up to 1 again, a new feedback, the interpolation mode, a reset of the
    // delay alone and of the whole tree, a reset of one channel, a call of 128 samples and
    // calls of one channel each; then one channel's store cleared at two calls running, and
    // a mix. Longer calls take the self-contained call for each pass
    // while the block is so at their start. The general run stores every pass as it comes,
    // through the block's process. Stamped, the kept run's records are numbered as a caller
    // that keeps its record may, so that the calls at rest take what the stamp settled.
    constexpr std::size_t length = 18000;
    const auto input = stereo (makeNoise (length, 93), makeNoise (length, 94));

    const auto mixed = repeating ("64 with 128 and 32 among them", { 64, 64, 64, 64, 64, 128, 64, 64, 64, 32, 32 }, length);

    for (const auto stamped : { false, true })
    for (const auto channels : { std::size_t { 2 }, std::size_t { 1 } })
    for (const auto& partition : { fixedPartition (64, length), mixed, fixedPartition (512, length) })
    {
        const auto render = [&] (bool general, int& heldBefore, int& selfContainedCalls)
        {
            HeldFeedRig held (channels, general, input);
            auto& delay = *held.rig.delay;
            auto& container = held.container;
            auto& in = held.in;
            auto& out = held.out;
            std::size_t step = 0, busyUntil = 0, clears = 0;
            constexpr std::size_t clearedAt[] { 16500, 16564 };
            RecordStamps stamps;

            forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
            {
                // Each action twice, the second time 64 samples later in its stretch: one of
                // the two calls holds a feed, the other takes it.
                constexpr std::size_t at[] { 6000, 7000, 8000, 9000, 10000, 11064, 12064, 13064, 14064, 15064 };

                while (step < std::size (at) && offset >= at[step])
                {
                    switch (step++ % 5)
                    {
                        case 0: delay.setInterpolationMode (step > 5 ? DelayRead::lagrange : DelayRead::linear); break;
                        case 1: delay.reset(); break;
                        case 2: delay.resetAll(); break;
                        case 3: delay.resetChannelAll (channels - 1); break;
                        default: busyUntil = offset + 200; break;
                    }
                }

                // A channel's store cleared at two calls running: the second clear finds
                // nothing written since the first, so a feed held between them would pass it.
                while (clears < std::size (clearedAt) && offset >= clearedAt[clears])
                {
                    ++clears;
                    delay.resetChannelAll (channels - 1);
                }

                const auto from = [offset] (std::size_t a, std::size_t b) { return offset >= a && offset < b; };
                DelayData data;
                data.input = BlockBus (0.0f, nullptr, in.table(), offset);
                data.output = BlockBus (0.0f, nullptr, out.table(), offset);
                setValue (data.freeTime, 14.0f);
                setValue (data.feedback, from (4000, 4064) || from (4500, 4628) ? 0.5f : 0.7f);
                setValue (data.inertia, 30.0f);
                setValue (data.timeOffset, 0.0f);
                setValue (data.freeze, from (3000, 3100) ? 1.0f : (from (3500, 4100) ? -1.0f : 0.0f));
                setValue (data.kill, from (2000, 3000) ? 0.25f : (from (3500, 4100) ? 0.5f : 0.0f));
                setValue (data.pingPongStereo, 0.8f);

                if (from (17000, 17600))
                    setValue (data.mix, 0.5f);

                data.feedbackContainer = &container;
                data.feedbackChannelsIndependent = true;
                data.outputApartFromInput = true;
                container.busy = offset < busyUntil;
                heldBefore += delay.holdsDeferredWrite() ? 1 : 0;

                if (stamped && ! general)
                    stamps.number (data);

                if (channels == 2 && (from (5000, 5064) || from (5500, 5628)))
                {
                    delay.process (data, n, { 0, 0, false });
                    delay.process (data, n, { 1, 1, false });
                }
                else
                {
                    delay.process (data, n, { 0, channels - 1, false });
                }
            });

            selfContainedCalls = container.selfContainedCalls;
            return out;
        };

        int heldGeneral = 0, held = 0, selfContainedGeneral = 0, selfContained = 0;
        const auto expected = render (true, heldGeneral, selfContainedGeneral);
        const auto out = render (false, held, selfContained);
        EXPECT_EQ (heldGeneral + selfContainedGeneral, 0) << partition.name;
        EXPECT_EQ (held > 0, partition.sizes.front() == 64) << partition.name << ": kept 64-sample calls hold their feed";
        EXPECT_GT (selfContained, 0) << partition.name;

        ASSERT_TRUE (sameBits (out, expected, channels)) << channels << " channel(s), " << partition.name << (stamped ? ", stamped" : "");
    }
}

TEST (Delay, AKillHeldAtOrAboveOneInKeptCallsClearsOncePerPressAsTheBlocksEveryPass)
{
    // Kept one-pass calls under a kill held at or above 1 (alone, or over a freeze) hold no
    // feed: the pass's end acts on it, clearing every store and the feedback block once per
    // press. The general run stores every pass as it comes, through the block's process.
    constexpr std::size_t length = 9000;
    const auto input = stereo (makeNoise (length, 95), makeNoise (length, 96));

    struct Case
    {
        float kill;
        float freeze;
    };

    for (const auto& [kill, freeze] : { Case { 1.0f, 0.0f }, Case { 1.5f, 0.0f }, Case { 1.0f, 1.0f } })
    for (const auto channels : { std::size_t { 2 }, std::size_t { 1 } })
    for (const auto& partition : { fixedPartition (64, length), repeating ("64 with 128 and 32 among them", { 64, 64, 64, 128, 64, 32, 32 }, length) })
    {
        const auto render = [&] (bool general, int& resets)
        {
            HeldFeedRig held (channels, general, input);
            auto& delay = *held.rig.delay;
            auto& container = held.container;
            auto& in = held.in;
            auto& out = held.out;

            forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
            {
                // Two presses, each long enough for many kept calls under it.
                const auto pressed = (offset >= 2000 && offset < 4000) || (offset >= 6000 && offset < 6600);
                DelayData data;
                data.input = BlockBus (0.0f, nullptr, in.table(), offset);
                data.output = BlockBus (0.0f, nullptr, out.table(), offset);
                setValue (data.freeTime, 14.0f);
                setValue (data.feedback, 0.7f);
                setValue (data.inertia, 30.0f);
                setValue (data.timeOffset, 0.0f);
                setValue (data.freeze, pressed ? freeze : 0.0f);
                setValue (data.kill, pressed ? kill : 0.0f);
                setValue (data.pingPongStereo, 0.8f);
                data.feedbackContainer = &container;
                data.feedbackChannelsIndependent = true;
                data.outputApartFromInput = true;
                delay.process (data, n, { 0, channels - 1, false });
            });

            resets = container.resets;
            return out;
        };

        int resetsGeneral = 0, resets = 0;
        const auto expected = render (true, resetsGeneral);
        const auto out = render (false, resets);
        const auto name = ::testing::Message() << "kill " << kill << ", freeze " << freeze << ", " << channels << " channel(s), " << partition.name;
        EXPECT_EQ (resetsGeneral, (int) (2 * channels)) << name << ": one clear per press and channel";
        EXPECT_EQ (resets, resetsGeneral) << name;
        ASSERT_TRUE (sameBits (out, expected, channels)) << name;
    }
}

TEST (Delay, KeptCallsWhileLinesOffThePingPongPathDrainSoundAsPlanningEveryCall)
{
    // After ping-pong goes off, the other lines still sound what they hold until they fall
    // silent and idle; kept calls of one pass, of two and longer run meanwhile. A burst, then
    // silence, so the lines drain to the end. The general run plans every call (its kill a
    // table of absent channels). At rest, the block is self-contained and the kept run's
    // records are stamped as a caller that keeps its record may: the calls at rest then
    // take what the stamp settled, and the lines drain meanwhile all the same.
    constexpr std::size_t length = 12000;
    auto left = makeNoise (length, 97);
    auto right = makeNoise (length, 98);
    std::fill (left.begin() + 1500, left.begin() + 9000, 0.0f);
    std::fill (right.begin() + 1200, right.begin() + 9000, 0.0f);
    const auto input = stereo (left, right);

    struct Case
    {
        const char* name;
        bool (*pingPongAt) (std::size_t);
    };

    const Case cases[] {
        { "off once", [] (std::size_t t) { return t < 2000; } },
        { "on again while the lines drain", [] (std::size_t t) { return t < 2000 || (t >= 2600 && t < 2700); } },
        { "off again later", [] (std::size_t t) { return t < 2000 || (t >= 9500 && t < 9800); } },
    };

    const auto mixed = repeating ("64 with 128, 256, 32 and 96 among them", { 64, 64, 128, 64, 32, 32, 256, 96 }, length);

    for (const auto atRest : { false, true })
    for (const auto& c : cases)
    for (const auto mode : { DelayRead::lagrange, DelayRead::linear })
    for (const auto& partition : { fixedPartition (64, length), fixedPartition (512, length), mixed })
    {
        const auto render = [&] (bool general, int& keptBefore)
        {
            RigSetup setup;
            setup.mode = mode;
            DelayRig rig (setup);
            auto& delay = *rig.delay;
            SometimesBusy container;
            container.busy = ! atRest;
            delay.adoptFeedbackBlock (container.inner.filter);
            std::vector<float*> absent (2, nullptr);
            RecordStamps stamps;

            return rig.run (input, partition, [&] (DelayData& data, std::size_t offset, std::size_t n)
            {
                delay.setPingPong (c.pingPongAt (offset));
                plainDelay (13.37f, 0.7f) (data, offset, n);
                setValue (data.inertia, 30.0f);
                holdStill (data, container, general, absent.data());
                keptBefore += delay.isPairKept() ? 1 : 0;

                if (atRest && ! general)
                    stamps.number (data);
            });
        };

        int keptGeneral = 0, kept = 0;
        const auto expected = render (true, keptGeneral);
        const auto out = render (false, kept);
        EXPECT_EQ (keptGeneral, 0) << partition.name;
        EXPECT_GT (kept, 0) << partition.name;
        ASSERT_TRUE (sameBits (out, expected, 2)) << c.name << ", mode " << mode << ", " << partition.name << (atRest ? ", at rest" : "");
    }
}

/** A feedback block that counts the samples of its longest call, around a low-pass. */
class LongestCall final : public ProcessBlockContainerBase
{
public:
    void process (ValueContainer input, std::size_t numSamples, std::optional<ChannelRange> range) override
    {
        longest = std::max (longest, numSamples);
        inner.process (input, numSamples, range);
    }

    void resetChannel (std::size_t channel) override { inner.resetChannel (channel); }
    void setSampleOffset (std::size_t offset) override { inner.setSampleOffset (offset); }

    FeedbackLowPass inner;
    std::size_t longest = 0;
};

TEST (Delay, AMovingFeedbackKeepsThePlanAndSoundsAsPlanningEveryCallForAnySplit)
{
    // A feedback that moves per sample (as a modulation source hands it over), between
    // steady stretches, in one buffer or per channel (the right one reading the single
    // value, and once both until the middle), under no freeze, a freeze of 0 and one
    // of 0.6, which the feedback dips below; in a stereo delay and in a mono one. The
    // general run hands the kill and the freeze over as tables of absent channels (the
    // same constants, but no single values): it plans every call, runs every pass on its
    // own and forms the feedback's maximum with the freeze in a buffer. Without a freeze
    // parameter the plan is never kept (it wants all six inputs), so both runs plan.
    constexpr std::size_t length = 12000;
    const auto stereoInput = stereo (makeNoise (length, 86), makeNoise (length, 87));
    ChannelBuffers monoInput (1, length);
    monoInput.channel (0) = makeNoise (length, 88);
    std::vector<float> moving (length);

    for (std::size_t t = 0; t < length; ++t)
        moving[t] = 0.3f + 0.5f * (float) std::sin ((double) t * 0.0015);

    struct Case
    {
        const char* name;
        bool perChannel;
        std::optional<float> freeze;
        std::size_t channels = 2;
        bool lateBuffer = false; // until 6000 neither channel has a buffer in the table
    };

    const Case cases[] {
        { "one buffer, no freeze", false, std::nullopt },
        { "one buffer, freeze 0", false, 0.0f },
        { "one buffer, freeze 0.6", false, 0.6f },
        { "per channel, freeze 0", true, 0.0f },
        { "per channel, freeze 0.6", true, 0.6f },
        { "per channel, freeze 0, no buffer in the table until 6000", true, 0.0f, 2, true },
        { "mono, one buffer, freeze 0.6", false, 0.6f, 1 },
        { "mono, per channel, freeze 0", true, 0.0f, 1 },
    };

    for (const auto& c : cases)
    {
        const auto& input = c.channels == 1 ? monoInput : stereoInput;
        const auto render = [&] (const BlockPartition& partition, bool general, int& keptBefore, std::size_t& longest)
        {
            RigSetup setup;
            setup.channels = c.channels;
            DelayRig rig (setup);
            LongestCall container;
            std::vector<float*> absent (2, nullptr);
            std::array<float*, 2> perChannel {};

            auto out = rig.run (input, partition, [&] (DelayData& data, std::size_t offset, std::size_t n)
            {
                plainDelay (4.0f, 0.5f) (data, offset, 0);
                setValue (data.syncedTime, 0.01f);
                setValue (data.timeOffset, 0.0f);
                setValue (data.pingPongStereo, 0.8f);

                // Outside the moving stretch, plainDelay's steady 0.5.
                const auto moves = offset + n > 2000 && offset < 10000;

                if (moves && c.perChannel)
                {
                    perChannel = { moving.data(), nullptr };

                    if (c.lateBuffer && offset < 6000)
                        perChannel[0] = nullptr;

                    data.feedback.set (ValueContainer (0.45f, nullptr, perChannel.data(), offset));
                }
                else if (moves)
                {
                    setSamples (data.feedback, moving, offset);
                }

                if (general)
                    data.kill.set (ValueContainer (0.0f, nullptr, absent.data()));
                else
                    setValue (data.kill, 0.0f);

                if (c.freeze.has_value() && general)
                    data.freeze.set (ValueContainer (*c.freeze, nullptr, absent.data()));
                else if (c.freeze.has_value())
                    setValue (data.freeze, *c.freeze);

                data.feedbackContainer = &container;
                data.feedbackChannelsIndependent = true;
                keptBefore += (c.channels == 1 ? rig.delay->isSingleKept() : rig.delay->isPairKept()) ? 1 : 0;
            });

            longest = container.longest;
            return out;
        };

        for (const auto& partition : hostPartitions (length))
        {
            int keptGeneral = 0, kept = 0;
            std::size_t longestGeneral = 0, longestKept = 0;
            const auto expected = render (partition, true, keptGeneral, longestGeneral);
            const auto out = render (partition, false, kept, longestKept);

            EXPECT_EQ (keptGeneral, 0) << c.name << ", " << partition.name;
            EXPECT_EQ (kept > 0, c.freeze.has_value()) << c.name << ", " << partition.name << ": the plan is kept while the feedback moves";

            ASSERT_TRUE (sameBits (out, expected, c.channels)) << c.name << ", " << partition.name;
        }

        // In blocks of 256 the kept passes are 128 samples long.
        int kept = 0;
        std::size_t longest = 0;
        render (fixedPartition (256, length), false, kept, longest);
        EXPECT_EQ (longest, c.freeze.has_value() ? 128u : 64u) << c.name;
    }
}

TEST (Delay, AKeptSingleChannelSoundsAsPlanningEveryCallForAnySplit)
{
    // A mono delay: time, feedback, offset, freeze, kill, a moving time, sync, tempo, reset,
    // interpolation modes, prepare, the mixer and the feedback block each change once, with
    // steady stretches between, in which the kept channel runs two passes in one. The general
    // run hands the kill over as a table of absent channels (the same constant, but no single
    // value), so it plans every call and runs every pass on its own.
    constexpr std::size_t length = 30000;
    const auto input = makeNoise (length, 85);
    std::vector<float> moving (length);

    for (std::size_t t = 0; t < length; ++t)
        moving[t] = 12.0f + 3.0f * (float) std::sin ((double) t * 0.002);

    const auto render = [&] (const BlockPartition& partition, bool general, int& keptBefore, std::size_t& longest)
    {
        RigSetup setup;
        setup.channels = 1;
        DelayRig rig (setup);
        LongestCall container;
        ChannelBuffers in (1, length), out (1, length);
        in.channel (0) = input;
        std::vector<float*> absent (1, nullptr);
        std::size_t step = 0;

        forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
        {
            constexpr std::size_t at[] { 16000, 18000, 20000, 21000, 22000, 24000 };
            auto& delay = *rig.delay;

            while (step < std::size (at) && offset >= at[step])
            {
                switch (step++)
                {
                    case 0: delay.setSync (true); break;
                    case 1: rig.transport.bpm = 150.0; break;
                    case 2: delay.resetAll(); break;
                    case 3: delay.setInterpolationMode (DelayRead::linear); break;
                    case 4: delay.setInterpolationMode (DelayRead::crossfade); break;
                    default: delay.prepare (1, 48000.0f); break;
                }
            }

            const auto from = [offset] (std::size_t a, std::size_t b) { return offset >= a && offset < b; };
            DelayData data;
            data.input = BlockBus (0.0f, nullptr, in.table(), offset);
            data.output = BlockBus (0.0f, nullptr, out.table(), offset);
            // The shortest delay (1 ms and 0.8 ms are held to 64 samples) at first, in the
            // four-point read, and from 21000 on, in the linear read and the crossfade.
            setValue (data.freeTime, offset < 5000 ? 1.0f : 17.0f);
            setValue (data.syncedTime, offset < 21000 ? 0.01f : 0.0005f);
            setValue (data.feedback, offset < 3000 ? 0.5f : 0.7f);
            setValue (data.timeOffset, offset < 7000 ? 0.0f : 0.25f);
            setValue (data.pingPongStereo, 0.8f);
            setValue (data.inertia, 0.0f);
            setValue (data.freeze, from (13000, 14000) ? 1.0f : 0.0f);

            if (from (9000, 11000))
                data.freeTime.set (ValueContainer (17.0f, moving.data(), nullptr, offset));

            setScheduledKill (data, offset, n, general, absent.data());

            if (offset >= 26000)
                setValue (data.mix, 0.5f);

            data.feedbackContainer = from (28000, 29000) ? nullptr : &container;
            data.feedbackChannelsIndependent = true;
            data.outputApartFromInput = true;

            keptBefore += delay.isSingleKept() ? 1 : 0;
            delay.process (data, n, { 0, 0, false });
        });

        longest = container.longest;
        return out.channel (0);
    };

    for (const auto& partition : hostPartitions (length))
    {
        int keptGeneral = 0, kept = 0;
        std::size_t longestGeneral = 0, longestKept = 0;
        const auto expected = render (partition, true, keptGeneral, longestGeneral);
        const auto y = render (partition, false, kept, longestKept);

        EXPECT_EQ (keptGeneral, 0) << partition.name;
        EXPECT_LE (longestGeneral, 64u) << partition.name;
        EXPECT_GT (kept, 0) << partition.name << ": the plan is kept while the settings hold";

        for (std::size_t i = 0; i < length; ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (y[i]), std::bit_cast<std::uint32_t> (expected[i]))
                << partition.name << ", sample " << i;
    }

    // In blocks of 256 the kept channel's passes are 128 samples long.
    int kept = 0, keptGeneral = 0;
    std::size_t longest = 0, longestGeneral = 0;
    render (fixedPartition (256, length), false, kept, longest);
    render (fixedPartition (256, length), true, keptGeneral, longestGeneral);
    EXPECT_EQ (longest, 128u);
    EXPECT_EQ (longestGeneral, 64u);
}

TEST (Delay, KillSilencesAndClearsOncePerPress)
{
    for (const auto withContainer : { true, false })
    {
        RigSetup setup;
        DelayRig rig (setup);
        RecordingContainer container;

        // Blocks of 250: input for 14 blocks (the last 3 under kill), silence after it; a
        // second press later. Each press is shorter than the delay (20 ms, 1025 samples
        // from write to read), so only a clear can silence what the store held before it.
        constexpr std::size_t block = 250;
        const auto isKilled = [] (std::size_t b) { return (b >= 11 && b < 14) || (b >= 20 && b < 22); };

        auto left = makeNoise (30 * block, 63);
        std::fill (left.begin() + 14 * block, left.end(), 0.0f);

        const auto out = rig.run (stereo (left, left), fixedPartition (block, left.size()), [&] (DelayData& data, std::size_t offset, std::size_t n)
        {
            plainDelay (20.0f, 0.9f) (data, offset, n);
            setValue (data.kill, isKilled (offset / block) ? 1.0f : 0.0f);
            data.feedbackContainer = withContainer ? &container : nullptr;
        });

        const auto& y = out.channel (0);
        EXPECT_GT (peakOf (y, 0, 11 * block), 0.1);
        EXPECT_EQ (peakOf (y, 11 * block, y.size()), 0.0)
            << "nothing is heard during the kill, and nothing of the input it met nor of the old store after it"
            << (withContainer ? "" : ", without a feedback block too");

        if (withContainer)
        {
            EXPECT_EQ (container.resets, (std::vector<int> { 2, 2 })) << "one clear per press and channel";
        }
    }
}

TEST (Delay, RunsTheFeedbackBlockOnEveryPassAtItsSampleOffset)
{
    // A block in the feedback path that halves the repeats in place.
    class Halving final : public ProcessBlockTemplate<BlockDataWithInOut>
    {
    public:
        BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

        void process (BlockDataWithInOut& data, std::size_t n, ChannelRange range) override
        {
            range.forEach ([&] (std::size_t c)
            {
                auto* x = data.inOut.getChannelPointer (c);

                for (std::size_t i = 0; i < n; ++i)
                    x[i] *= 0.5f;
            });
            ++calls;
        }

        int calls = 0;
    };

    auto halving = std::make_shared<Halving>();
    halving->prepare (2, 48000.0f);
    BlockDataWithInOut record;
    ProcessBlockContainer<BlockDataWithInOut> container (&record, halving.get());

    RigSetup setup;
    DelayRig rig (setup);

    const auto x = makeNoise (6000, 64);
    const auto out = rig.run (stereo (x, x), fixedPartition (256, x.size()), [&] (DelayData& data, std::size_t o, std::size_t n)
    {
        plainDelay (3.0f, 0.8f) (data, o, n);
        data.feedbackContainer = &container;
    });

    std::vector<float> halved (x);

    for (auto& s : halved)
        s *= 0.5f;

    EXPECT_TRUE (matchesReference (out.channel (1), referenceComb (halved, 64 + 144 + 1, 0.4), 1.0e-5));
    EXPECT_EQ (halving->calls, 2 * (int) (x.size() / 64 + 1));

    // Within one call the passes start at 0, 64, 128 and 192.
    RecordingContainer recorder;
    ChannelBuffers in (2, 256), result (2, 256);
    DelayData data;
    data.input = BlockBus (0.0f, nullptr, in.table());
    data.output = BlockBus (0.0f, nullptr, result.table());
    plainDelay (3.0f, 0.8f) (data, 0, 256);
    data.feedbackContainer = &recorder;
    rig.delay->process (data, 256, { 0, 1, false });

    EXPECT_EQ (recorder.offsets, (std::vector<std::size_t> { 0, 64, 128, 192, 0, 64, 128, 192 }));
    EXPECT_EQ (recorder.lastCount, 64u);
    EXPECT_EQ (recorder.lastChannel, 1u);
}

//==============================================================================
TEST (Delay, AQuarterNoteAt120BpmIs500MsAtEveryHostRate)
{
    for (const auto rate : hostSampleRates)
    {
        const auto distance = (std::size_t) std::lround (rate * 0.5) + 65;
        const auto impulse = makeImpulse (2 * distance + 100, 0);
        const auto expected = referenceComb (impulse, distance, 0.5);

        for (const auto& partition : hostPartitions (impulse.size()))
        {
            RigSetup setup;
            setup.sampleRate = rate;
            setup.maxLengthMs = 600;
            setup.sync = true;
            DelayRig rig (setup);

            const auto out = rig.run (stereo (impulse, impulse), partition, [] (DelayData& data, std::size_t, std::size_t)
            {
                setValue (data.syncedTime, 0.25f);
                setValue (data.feedback, 0.5f);
                setValue (data.inertia, 0.0f);
            });

            EXPECT_TRUE (matchesReference (out.channel (0), expected, 1.0e-6)) << rate << " Hz, " << partition.name;
        }
    }
}

TEST (Delay, ATempoThatIsNotPositiveOrNotANumberKeepsTheLastValidOne)
{
    struct Case
    {
        std::vector<double> tempos;
        float expected;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();

    const std::vector<Case> cases {
        { { 0.0 }, 120.0f },
        { { -30.0 }, 120.0f },
        { { nan }, 120.0f },
        { { 1.0e300 }, 120.0f },
        { { 60.0, 0.0 }, 60.0f },
        { { 60.0, nan, -1.0 }, 60.0f },
        { { 90.0, std::numeric_limits<double>::infinity() }, 90.0f },
    };

    for (const auto& c : cases)
    {
        RigSetup setup;
        setup.sync = true;
        setup.maxLengthMs = 1100;
        DelayRig rig (setup);

        ChannelBuffers in (2, 64), out (2, 64);

        for (const auto bpm : c.tempos)
        {
            rig.transport.bpm = bpm;
            DelayData data;
            data.input = BlockBus (0.0f, nullptr, in.table());
            data.output = BlockBus (0.0f, nullptr, out.table());
            setValue (data.syncedTime, 0.25f);
            rig.delay->process (data, 64, { 0, 1, false });
        }

        EXPECT_EQ (rig.delay->getTempo(), c.expected) << c.tempos.size() << " tempos, the last " << c.tempos.back();
    }

    // The echo follows the kept tempo: 500 ms at 120 BPM.
    RigSetup setup;
    setup.sync = true;
    setup.maxLengthMs = 1100;
    DelayRig rig (setup);
    rig.transport.bpm = 0.0;

    const auto impulse = makeImpulse (30000, 0);
    const auto out = rig.run (stereo (impulse, impulse), fixedPartition (512, impulse.size()), [] (DelayData& data, std::size_t, std::size_t)
    {
        setValue (data.syncedTime, 0.25f);
        setValue (data.inertia, 0.0f);
    });

    EXPECT_TRUE (matchesReference (out.channel (0), referenceComb (impulse, 24065, 0.0), 1.0e-6));
}

TEST (Delay, NaNInfinitiesAndDenormalsNeverEnterTheLoop)
{
    auto x = makeNoise (6000, 69);
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[101] = std::numeric_limits<float>::infinity();
    x[102] = -std::numeric_limits<float>::infinity();

    for (std::size_t t = 200; t < 300; ++t)
        x[t] = 1.0e-40f;

    // What the loop keeps of the input: the bad samples count as silence.
    auto clean = x;

    for (std::size_t t = 100; t < 300; ++t)
        if (t < 103 || t >= 200)
            clean[t] = 0.0f;

    RigSetup setup;
    DelayRig rig (setup);
    const auto out = rig.run (stereo (x, x), fixedPartition (256, x.size()), plainDelay (3.0f, 0.95f));

    EXPECT_TRUE (allFinite (out.channel (0)));
    EXPECT_TRUE (matchesReference (out.channel (0), referenceComb (clean, 64 + 144 + 1, 0.95), 1.0e-4));
}

TEST (Delay, TheTimeOffsetScalesTheTime)
{
    RigSetup setup;
    DelayRig rig (setup);

    const auto impulse = makeImpulse (3000, 0);
    const auto out = rig.run (stereo (impulse, impulse), fixedPartition (128, impulse.size()), [] (DelayData& data, std::size_t o, std::size_t n)
    {
        plainDelay (10.0f, 0.0f) (data, o, n);
        setValue (data.timeOffset, 0.5f);
    });

    // 15 ms: 720 samples.
    EXPECT_TRUE (matchesReference (out.channel (0), referenceComb (impulse, 64 + 720 + 1, 0.0), 1.0e-6));
}

TEST (Delay, TheMixerBlendsDryAndWetAndWithoutAMixOnlyTheWetSignalComesOut)
{
    const auto x = makeNoise (4000, 65);
    const auto wet = referenceComb (x, 64 + 144 + 1, 0.5);

    struct Case
    {
        bool hasMix;
        float mix;
        double dryGain;
        double wetGain;
    };

    for (const auto& c : { Case { false, 0.0f, 0.0, 1.0 }, Case { true, 0.0f, 1.0, 0.0 }, Case { true, 1.0f, 0.0, 1.0 },
                           Case { true, 0.5f, 1.0, 1.0 }, Case { true, 0.25f, 1.0, std::pow (0.5, 1.5) } })
    {
        RigSetup setup;
        DelayRig rig (setup);

        const auto out = rig.run (stereo (x, x), fixedPartition (300, x.size()), [&] (DelayData& data, std::size_t o, std::size_t n)
        {
            plainDelay (3.0f, 0.5f) (data, o, n);

            if (c.hasMix)
                setValue (data.mix, c.mix);
        });

        std::vector<double> expected (x.size());

        for (std::size_t t = 0; t < x.size(); ++t)
            expected[t] = c.dryGain * x[t] + c.wetGain * wet[t];

        EXPECT_TRUE (matchesReference (out.channel (0), expected, 1.0e-5)) << (c.hasMix ? "mix " + std::to_string (c.mix) : "no mix");
    }
}

TEST (Delay, AReversedRangeGivesTheSameOutput)
{
    const auto input = stereo (makeNoise (5000, 66), makeNoise (5000, 67));
    RigSetup setup;
    setup.pingPong = true;

    const auto fill = [] (DelayData& data, std::size_t o, std::size_t n)
    {
        plainDelay (2.5f, 0.6f) (data, o, n);
        setValue (data.pingPongStereo, 0.9f);
        setValue (data.mix, 0.3f);
    };

    const auto forward = DelayRig (setup).run (input, fixedPartition (200, 5000), fill);
    const auto reversed = DelayRig (setup).run (input, fixedPartition (200, 5000), fill, true);

    EXPECT_EQ (forward.channel (0), reversed.channel (0));
    EXPECT_EQ (forward.channel (1), reversed.channel (1));
}

//==============================================================================
TEST (Delay, SettingsTakeEffectAtTheNextCall)
{
    RigSetup setup;
    DelayRig rig (setup);

    rig.delay->setInterpolationMode (DelayRead::crossfade);

    for (const auto& line : rig.delay->getLines())
        for (std::size_t head = 0; head < line->getNumLines(); ++head)
            EXPECT_EQ (line->getReader (head).getInterpolationMode(), DelayRead::lagrange) << "not before the next call";

    ChannelBuffers in (2, 32), out (2, 32);
    DelayData data;
    data.input = BlockBus (0.0f, nullptr, in.table());
    data.output = BlockBus (0.0f, nullptr, out.table());
    rig.delay->process (data, 32, { 0, 1, false });

    for (const auto& line : rig.delay->getLines())
        for (std::size_t head = 0; head < line->getNumLines(); ++head)
            EXPECT_EQ (line->getReader (head).getInterpolationMode(), DelayRead::crossfade) << "every head, from the next call";
}

TEST (Delay, SettersMayRunOnAnotherThreadWhileItProcesses)
{
    RigSetup setup;
    DelayRig rig (setup);
    std::atomic<bool> done { false };

    std::thread parameterThread ([&]
    {
        for (int i = 0; ! done.load(); ++i)
        {
            rig.delay->setPingPong (i % 2 == 0);
            rig.delay->setPingPongMode (i % 3 == 0 ? Delay::classic : Delay::symmetric);
            rig.delay->setSync (i % 5 == 0);
            rig.delay->setInterpolationMode (i % 4);
        }
    });

    const auto x = makeNoise (64 * 2000, 68);
    const auto out = rig.run (stereo (x, x), randomPartition (x.size(), 9, 300), [] (DelayData& data, std::size_t o, std::size_t n)
    {
        plainDelay (4.0f, 0.7f) (data, o, n);
        setValue (data.syncedTime, 0.0625f);
        setValue (data.pingPongStereo, 0.5f);
    });

    done.store (true);
    parameterThread.join();

    EXPECT_TRUE (allFinite (out.channel (0)));
    EXPECT_TRUE (allFinite (out.channel (1)));
}

TEST (Delay, PrepareBuildsOneLinePerChannelWithAHeadPerChannel)
{
    auto delay = Delay::create (5000);
    EXPECT_EQ (delay->getMaxLengthMs(), 5000.0f);
    EXPECT_EQ (delay->getChildren().size(), 1u) << "the mixer";

    delay->prepare (2, 48000.0f);
    ASSERT_EQ (delay->getLines().size(), 2u);
    EXPECT_EQ (delay->getLines()[1]->getNumLines(), 2u);
    EXPECT_EQ (delay->getChildren().size(), 3u);

    const auto kept = delay->getLines()[0];
    delay->prepare (2, 96000.0f);
    attachPool (*delay);
    EXPECT_NE (kept->getBufferPool(), nullptr);
    EXPECT_EQ (delay->getLines()[0], kept) << "same channel count: the lines stay";
    EXPECT_EQ (kept->getWriter (0).getSampleRate(), 96000.0f);

    delay->prepare (3, 48000.0f);
    ASSERT_EQ (delay->getLines().size(), 3u);
    EXPECT_EQ (delay->getLines()[2]->getNumLines(), 3u);
    EXPECT_EQ (delay->getChildren().size(), 4u) << "the old lines left the tree";
    EXPECT_EQ (kept->getBufferPool(), nullptr);
}

} // namespace
} // namespace Zenket::DSP

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

/** A feedback block that borrows work buffers and an array while it halves the repeats,
    as the effect cascade does. */
class BorrowingHalver final : public ProcessBlockTemplate<BlockDataWithInOut>
{
public:
    BufferRequirements getBufferRequirements() const override { return { 3, 1 }; }

    void process (BlockDataWithInOut& data, std::size_t n, ChannelRange range) override
    {
        auto a = takeBuffer();
        auto b = takeBuffer();
        auto c = takeBuffer();
        auto array = takeBufferArray();

        range.forEach ([&] (std::size_t channel)
        {
            auto* x = data.inOut.getChannelPointer (channel);

            for (std::size_t i = 0; i < n; ++i)
            {
                a[i] = x[i];
                b[i] = 0.25f;
                c[i] = a[i] * b[i];
                array[0][i] = c[i] * 2.0f;
                x[i] = array[0][i];
            }
        });
    }
};

TEST (Delay, AnAdoptedFeedbackBlockThatBorrowsIsCountedInThePool)
{
    auto delay = Delay::create (50);
    auto halver = std::make_shared<BorrowingHalver>();
    delay->adoptFeedbackBlock (halver);
    delay->prepare (2, 48000.0f);
    ASSERT_EQ (halver->getNumChannels(), 2u) << "prepared with the delay";

    // The pool is sized from the declarations and throws on a shortage.
    attachPool (*delay, 2);
    EXPECT_EQ (halver->getBufferPool(), delay->getBufferPool());

    BlockDataWithInOut record;
    ProcessBlockContainer<BlockDataWithInOut> container (&record, halver.get());

    const auto x = makeNoise (3000, 71);
    ChannelBuffers in (2, x.size()), out (2, x.size());
    in.channel (0) = x;
    in.channel (1) = x;

    for (std::size_t offset = 0; offset < x.size(); offset += 500)
    {
        DelayData data;
        data.input = BlockBus (0.0f, nullptr, in.table(), offset);
        data.output = BlockBus (0.0f, nullptr, out.table(), offset);
        data.freeTime.set (ValueContainer (3.0f));
        data.feedback.set (ValueContainer (0.8f));
        data.inertia.set (ValueContainer (0.0f));
        data.feedbackContainer = &container;
        ASSERT_NO_THROW (delay->process (data, 500, { 0, 1, false }));
    }

    std::vector<float> halved (x);

    for (auto& s : halved)
        s *= 0.5f;

    EXPECT_TRUE (matchesReference (out.channel (0), referenceComb (halved, 64 + 144 + 1, 0.4), 1.0e-5));
    EXPECT_TRUE (loansWithinDeclarations (*delay));

    // Letting go takes it out of the tree and out of the pool.
    delay->adoptFeedbackBlock (nullptr);
    EXPECT_EQ (halver->getBufferPool(), nullptr);
    EXPECT_EQ (delay->getChildren().size(), 3u) << "the mixer and the two lines";
}

TEST (Delay, EveryBlockOfTheDelayBorrowsAtMostWhatItDeclares)
{
    for (const auto mode : { (std::int32_t) DelayRead::linear, (std::int32_t) DelayRead::lagrange, (std::int32_t) DelayRead::crossfade })
    {
        for (const auto pingPong : { false, true })
        {
            auto delay = Delay::create (50);
            delay->setInterpolationMode (mode);
            delay->setPingPong (pingPong);
            delay->prepare (2, 48000.0f);
            attachPool (*delay, 2);

            const auto x = makeNoise (5000, 72);
            std::vector<float> times (x.size());

            for (std::size_t t = 0; t < times.size(); ++t)
                times[t] = 5.0f + (float) std::sin ((double) t * 0.01);

            ChannelBuffers in (2, x.size()), out (2, x.size());
            in.channel (0) = x;

            for (std::size_t offset = 0; offset < x.size(); offset += 1000)
            {
                DelayData data;
                data.input = BlockBus (0.0f, nullptr, in.table(), offset);
                data.output = BlockBus (0.0f, nullptr, out.table(), offset);
                data.freeTime.set (ValueContainer (0.0f, times.data(), nullptr, offset));
                data.timeOffset.set (ValueContainer (0.1f));
                data.feedback.set (ValueContainer (0.5f));
                data.pingPongStereo.set (ValueContainer (0.7f));
                data.inertia.set (ValueContainer (20.0f));
                data.freeze.set (ValueContainer (0.0f));
                data.kill.set (ValueContainer (offset == 2000 ? 1.0f : 0.0f));
                data.mix.set (ValueContainer (0.4f));
                delay->process (data, 1000, { 0, 1, false });
            }

            EXPECT_TRUE (loansWithinDeclarations (*delay)) << "mode " << mode << (pingPong ? ", ping-pong" : "");
        }
    }
}

} // namespace
} // namespace Zenket::DSP

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

/** A stereo ping-pong delay sample by sample, every line and head kept in full: without
    ping-pong both lines are heard and feed line 0, and line 1 takes in silence. Reads lie
    distance samples back; pingPongAt (t) tells the switch at sample t. */
std::vector<std::vector<double>> referencePingPong (const std::vector<std::vector<float>>& x, std::size_t distance, double feedback,
                                                    double share, std::int32_t pingPongMode, const std::function<bool (std::size_t)>& pingPongAt)
{
    const auto length = x[0].size();
    std::vector<std::vector<std::vector<double>>> stores (2, std::vector<std::vector<double>> (2, std::vector<double> (length, 0.0)));
    std::vector<std::vector<double>> y (2, std::vector<double> (length, 0.0));

    const auto read = [&] (std::size_t line, std::size_t head, std::size_t t) { return t >= distance ? stores[line][head][t - distance] : 0.0; };

    for (std::size_t t = 0; t < length; ++t)
    {
        for (std::size_t u = 0; u < 2; ++u)
        {
            const auto from0 = read (0, u, t);
            const auto from1 = read (1, u, t);

            if (pingPongAt (t))
            {
                y[u][t] = (u == 0 ? share : 1.0 - share) * from0 + (u == 1 ? share : 1.0 - share) * from1;
                stores[1][u][t] = from0 * feedback + (double) x[u][t];
                stores[0][u][t] = from1 * (pingPongMode == Delay::classic ? feedback : 1.0);
            }
            else
            {
                y[u][t] = from0 + from1;
                stores[0][u][t] = y[u][t] * feedback + (double) x[u][t];
                stores[1][u][t] = 0.0;
            }
        }
    }

    return y;
}

TEST (Delay, PingPongSwitchedMidStreamLosesNoEchoAndReplaysNothingStale)
{
    constexpr std::size_t length = 16000;
    constexpr std::size_t distance = 64 + 480; // 10 ms, whole samples, linear reads

    // A burst, then silence: what comes later is only echoes in flight; a second burst meets
    // a line that has been idle.
    auto left = makeNoise (length, 81);
    auto right = makeNoise (length, 82);
    std::fill (left.begin() + 700, left.begin() + 12500, 0.0f);
    std::fill (right.begin() + 300, right.begin() + 13000, 0.0f);

    struct Case
    {
        const char* name;
        std::function<bool (std::size_t)> pingPongAt;
    };

    const Case cases[] {
        { "on, off, on", [] (std::size_t t) { return t < 3000 || t >= 9000; } },
        { "off, on, off", [] (std::size_t t) { return t >= 2000 && t < 4000; } },
        { "toggled every block", [] (std::size_t t) { return (t / 1000) % 2 == 0; } },
        { "off long enough for line 1 to fall silent and idle", [] (std::size_t t) { return t < 1000 || t >= 12000; } },
    };

    for (const auto pingPongMode : { (std::int32_t) Delay::classic, (std::int32_t) Delay::symmetric })
    {
        for (const auto& c : cases)
        {
            const auto expected = referencePingPong ({ left, right }, distance, 0.7, 0.8, pingPongMode, c.pingPongAt);

            for (const std::size_t block : std::initializer_list<std::size_t> { 250, 500, 1000 })
            {
                RigSetup setup;
                setup.mode = DelayRead::linear;
                setup.pingPongMode = pingPongMode;
                DelayRig rig (setup);

                const auto out = rig.run (stereo (left, right), fixedPartition (block, length), [&] (DelayData& data, std::size_t o, std::size_t n)
                {
                    rig.delay->setPingPong (c.pingPongAt (o));
                    plainDelay (10.0f, 0.7f) (data, o, n);
                    setValue (data.pingPongStereo, 0.8f);
                });

                for (std::size_t u = 0; u < 2; ++u)
                    EXPECT_TRUE (matchesReference (out.channel (u), expected[u], 1.0e-5))
                        << c.name << ", mode " << pingPongMode << ", blocks of " << block << ", channel " << u;
            }
        }
    }
}

TEST (Delay, KillClearsEveryLineWithOrWithoutPingPong)
{
    struct Case
    {
        const char* name;
        std::function<bool (std::size_t)> pingPongAt;
    };

    // The press at 2000 to 2250 is shorter than the delay (1025 samples from write to read).
    const Case cases[] {
        { "ping-pong on", [] (std::size_t) { return true; } },
        { "ping-pong switched off before the kill, on after it", [] (std::size_t t) { return t < 1500 || t >= 3000; } },
        { "ping-pong off", [] (std::size_t) { return false; } },
    };

    for (const auto& c : cases)
    {
        RigSetup setup;
        DelayRig rig (setup);

        auto x = makeNoise (9000, 83);
        std::fill (x.begin() + 2000, x.end(), 0.0f);

        const auto out = rig.run (stereo (x, x), fixedPartition (250, x.size()), [&] (DelayData& data, std::size_t o, std::size_t n)
        {
            rig.delay->setPingPong (c.pingPongAt (o));
            plainDelay (20.0f, 0.9f) (data, o, n);
            setValue (data.pingPongStereo, 0.6f);
            setValue (data.kill, o == 2000 ? 1.0f : 0.0f);
        });

        for (std::size_t u = 0; u < 2; ++u)
        {
            EXPECT_GT (peakOf (out.channel (u), 0, 2000), 0.1) << c.name;
            EXPECT_EQ (peakOf (out.channel (u), 2000, x.size()), 0.0) << c.name << ", channel " << u;
        }
    }
}

//==============================================================================
TEST (Delay, WithoutPingPongLinesItSoundsBitForBitAsTheFullDelayOnEveryChannel)
{
    enum Extra { none, syncedWithOffsetAndMix, freezeThenKill, pingPongAskedFor };

    struct Case
    {
        const char* name;
        std::size_t channels;
        Extra extra;
    };

    const Case cases[] {
        { "plain, stereo", 2, none },
        { "plain, mono", 1, none },
        { "plain, three channels", 3, none },
        { "synced, with an offset and a mix", 2, syncedWithOffsetAndMix },
        { "freeze and kill pressed for a while", 2, freezeThenKill },
        { "ping-pong asked for, which only the full delay does", 2, pingPongAskedFor },
    };

    for (const auto& c : cases)
    {
        ChannelBuffers input (c.channels, 3 * 4096 + 500);

        for (std::size_t u = 0; u < c.channels; ++u)
            input.channel (u) = makeNoise (input.getNumSamples(), (std::uint32_t) (90 + u));

        const auto extra = c.extra;
        const DelayRig::Fill fill = [extra] (DelayData& data, std::size_t o, std::size_t)
        {
            setValue (data.freeTime, 3.0f + (float) (o % 7));
            setValue (data.feedback, 0.8f);
            setValue (data.inertia, 0.0f);
            setValue (data.pingPongStereo, 0.7f);

            if (extra == syncedWithOffsetAndMix)
            {
                setValue (data.syncedTime, 0.0625f);
                setValue (data.timeOffset, 0.2f);
                setValue (data.mix, 0.4f);
            }
            else if (extra == freezeThenKill)
            {
                setValue (data.freeze, o >= 3000 && o < 5000 ? 1.0f : 0.0f);
                setValue (data.kill, o >= 7000 && o < 7500 ? 1.0f : 0.0f);
            }
        };

        RigSetup full;
        full.channels = c.channels;
        full.sync = c.extra == syncedWithOffsetAndMix;
        auto single = full;
        single.pingPongLines = false;
        single.pingPong = c.extra == pingPongAskedFor;

        // The same host blocks for both: the settings above change at block starts.
        for (const auto& partition : hostPartitions (input.getNumSamples()))
        {
            const auto reference = DelayRig (full).run (input, partition, fill);
            DelayRig rig (single);
            ASSERT_EQ (rig.delay->getLines().size(), 1u) << c.name;
            EXPECT_EQ (rig.delay->getLines()[0]->getNumLines(), c.channels) << c.name;

            const auto out = rig.run (input, partition, fill);

            for (std::size_t u = 0; u < c.channels; ++u)
            {
                EXPECT_GT (peakOf (out.channel (u), 0, out.getNumSamples()), 0.1) << c.name << ", channel " << u;
                EXPECT_EQ (out.channel (u), reference.channel (u)) << c.name << ", channel " << u << ", " << partition.name;
            }
        }
    }
}

} // namespace
} // namespace Zenket::DSP
