#include "framework/dsp/PlayHeadInfo.h"
#include "framework/units/CosOscillator.h"
#include "framework/units/PhaseMath.h"
#include "framework/units/Phasor.h"
#include "framework/units/TriggerFinder.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

constexpr double pi = 3.14159265358979323846;

/** The phase of a ramp in one cycle, on the side the frequency runs: [0, 1) for a rising
    phase, (-1, 0] for a falling one. */
double cycleOf (double x, double frequency)
{
    if (frequency > 0.0)
        return x - std::floor (x);

    if (frequency < 0.0)
        return x - std::ceil (x);

    return x - std::trunc (x);
}

/** Runs a phasor over the frequency signal in the partition's blocks; the offsets, when
    given, are per-sample signals. */
std::vector<float> runPhasor (Phasor& phasor, const std::vector<float>& frequency, const BlockPartition& partition,
                              const std::vector<float>* firstOffset = nullptr, std::size_t channel = 0)
{
    std::vector<float> out (frequency.size());
    auto frequencyCopy = frequency;
    auto offsetCopy = firstOffset != nullptr ? *firstOffset : std::vector<float>();

    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        PhasorData data;
        data.output = BlockBus (0.0f, out.data() + offset);
        data.frequency.set (ValueContainer (0.0f, frequencyCopy.data() + offset));

        if (firstOffset != nullptr)
            data.firstPhaseOffset.set (ValueContainer (0.0f, offsetCopy.data() + offset));

        phasor.process (data, n, { channel, channel, false });
    });

    return out;
}

std::shared_ptr<Phasor> makePhasor (float sampleRate, std::size_t channels = 1)
{
    auto phasor = std::make_shared<Phasor>();
    phasor->prepare (channels, sampleRate);
    attachPool (*phasor);
    return phasor;
}

/** Runs n samples of a single frequency value and answers the phases. */
std::vector<float> runConstant (Phasor& phasor, float frequency, std::size_t n, std::size_t channel = 0)
{
    std::vector<float> out (n);
    PhasorData data;
    data.output = BlockBus (0.0f, out.data());
    data.frequency.set (ValueContainer (frequency));
    phasor.process (data, n, { channel, channel, false });
    return out;
}

//==============================================================================
TEST (Phasor, FreeRunningRampsTable)
{
    struct Case
    {
        std::string name;
        float frequency;
        float sampleRate;
    };

    const Case cases[] {
        { "1000 Hz at 48 kHz wraps every 48 samples", 1000.0f, 48000.0f },
        { "0 Hz holds the phase at 0", 0.0f, 48000.0f },
        { "-1000 Hz runs backwards in (-1, 0]", -1000.0f, 48000.0f },
        { "440 Hz at 44.1 kHz", 440.0f, 44100.0f },
        { "-3 Hz at 192 kHz", -3.0f, 192000.0f },
    };

    for (const auto& c : cases)
    {
        auto phasor = makePhasor (c.sampleRate);

        // Three blocks: the ramp continues across them.
        std::vector<float> out;

        for (auto size : { 64, 100, 37 })
        {
            const auto block = runConstant (*phasor, c.frequency, (std::size_t) size);
            out.insert (out.end(), block.begin(), block.end());
        }

        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const auto expected = cycleOf ((double) c.frequency * (double) i / (double) c.sampleRate, c.frequency);
            ASSERT_NEAR (out[i], expected, 2.0e-6) << c.name << ", sample " << i;

            if (c.frequency > 0.0f)
                ASSERT_TRUE (out[i] >= 0.0f && out[i] < 1.0f) << c.name << ", sample " << i;
            else
                ASSERT_TRUE (out[i] > -1.0f && out[i] <= 0.0f) << c.name << ", sample " << i;
        }
    }

    // The Part's own numbers: p[i] = i / 48, back to 0 at sample 48.
    auto phasor = makePhasor (48000.0f);
    const auto out = runConstant (*phasor, 1000.0f, 96);
    EXPECT_FLOAT_EQ (out[1], 1.0f / 48.0f);
    EXPECT_FLOAT_EQ (out[47], 47.0f / 48.0f);
    EXPECT_NEAR (out[48], 0.0f, 1.0e-6f);
}

TEST (Phasor, ZeroFrequencyHoldsARunningPhase)
{
    auto phasor = makePhasor (48000.0f);
    runConstant (*phasor, 1000.0f, 10);

    const auto held = runConstant (*phasor, 0.0f, 50);

    for (auto p : held)
        ASSERT_NEAR (p, 10.0 / 48.0, 1.0e-6);
}

TEST (Phasor, SingleValueEqualsAConstantBuffer)
{
    for (auto frequency : { 440.0f, -1234.5f, 0.0f, 20000.0f })
    {
        auto a = makePhasor (48000.0f);
        auto b = makePhasor (48000.0f);
        std::vector<float> buffer (300, frequency);

        std::vector<float> fromValue;

        for (int block = 0; block < 3; ++block)
        {
            const auto part = runConstant (*a, frequency, 100);
            fromValue.insert (fromValue.end(), part.begin(), part.end());
        }

        const auto fromBuffer = runPhasor (*b, buffer, fixedPartition (100, 300));

        for (std::size_t i = 0; i < buffer.size(); ++i)
            ASSERT_EQ (fromValue[i], fromBuffer[i]) << frequency << " Hz, sample " << i;
    }
}

TEST (Phasor, VaryingFrequencyFollowsTheRunningSumInAnyPartition)
{
    // A sweep from -300 Hz to 2 kHz, crossing 0, with a phase offset per sample: the output
    // must be the same number (not merely the same phase) however the blocks fall.
    constexpr std::size_t length = 9000;
    constexpr double sampleRate = 48000.0;

    std::vector<float> frequency (length), offset (length);

    for (std::size_t i = 0; i < length; ++i)
    {
        frequency[i] = (float) (-300.0 + 2300.0 * (double) i / (double) length);
        offset[i] = (float) (0.4 * std::sin ((double) i * 0.01));
    }

    std::vector<double> expected (length);
    double running = 0.0;

    for (std::size_t i = 0; i < length; ++i)
    {
        const auto phase = cycleOf (running, frequency[i]);
        const auto shifted = (double) (float) phase + (double) offset[i];
        expected[i] = shifted - std::trunc (shifted);
        running += (double) frequency[i] / sampleRate;
    }

    for (const auto& partition : hostPartitions (length))
    {
        auto phasor = makePhasor ((float) sampleRate);
        const auto out = runPhasor (*phasor, frequency, partition, &offset);

        EXPECT_TRUE (matchesReference (out, expected, 2.0e-5)) << partition.name;
    }
}

TEST (Phasor, AVaryingFrequencyIsTheSameNumberBitForBitInEveryPartition)
{
    // Sample by sample the rule of a steady frequency: each phase is the anchor of its run
    // of equal increments plus the samples since times the increment, and a new increment
    // anchors at the phase reached, so no split can round it differently. The phases are
    // wrapped in a vectorised pass where they stay within the 32-bit range and one at a time
    // beyond it: both must give, to the bit, the phase arithmetic's wrap, on the side each
    // sample's frequency runs. A sweep through 0 Hz and back (held at 0 for a stretch, and
    // held at one value in steps), and frequencies far beyond any rate.
    constexpr std::size_t length = 3000;
    constexpr double sampleRate = 48000.0;

    for (const auto scale : { 1.0, 1.0e15 })
    {
        std::vector<float> frequency (length);

        for (std::size_t i = 0; i < length; ++i)
        {
            // Up from -700 Hz to 1200 Hz and back down: a rising phase turns to fall.
            const auto t = (double) i / (double) length;
            const auto sweep = t < 0.5 ? -700.0 + 3800.0 * t : 3100.0 - 3800.0 * t;
            const auto stepped = i >= 2000 && i < 2600 ? std::floor (sweep / 50.0) * 50.0 : sweep;
            frequency[i] = i >= 1000 && i < 1100 ? 0.0f : (float) (scale * stepped);
        }

        std::vector<float> expected (length);
        auto anchor = 0.0, reached = 0.0, increment = std::numeric_limits<double>::quiet_NaN();
        std::uint32_t since = 0;

        for (std::size_t i = 0; i < length; ++i)
        {
            const auto next = (double) frequency[i] * (1.0 / sampleRate);

            if (! (next == increment))
            {
                if (! std::isnan (increment))
                    reached = PhaseMath::wrapPhase (anchor + (double) since * increment, increment);

                anchor = PhaseMath::wrapPhase (reached, next);
                increment = next;
                since = 0;
            }

            expected[i] = PhaseMath::toFloatPhase (PhaseMath::wrapPhase (anchor + (double) since * increment, increment));
            ++since;
        }

        for (const auto& partition : hostPartitions (length))
        {
            auto phasor = makePhasor ((float) sampleRate);
            const auto out = runPhasor (*phasor, frequency, partition);

            for (std::size_t i = 0; i < length; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (out[i]), std::bit_cast<std::uint32_t> (expected[i]))
                    << partition.name << ", scale " << scale << ", sample " << i << ": " << out[i] << " against " << expected[i];

            EXPECT_EQ (std::bit_cast<std::uint64_t> (phasor->getPhase (0)),
                       std::bit_cast<std::uint64_t> (PhaseMath::wrapPhase (anchor + (double) since * increment, increment)))
                << partition.name << ", scale " << scale;
        }
    }
}

TEST (Phasor, AVaryingFrequencyLeavesThePhasesAndStatesOfThePlainFormBitForBit)
{
    // The usual form runs the stretches in which every sample moves the frequency on one
    // side in a loop of its own and takes the frequency run from the piece's end; the plain
    // form takes every sample through the slope rule. Over a table of frequency buffers (with
    // trigger restarts at various positions for some), in calls of 1 to 300 samples and other
    // splits, skipping steady samples and not, channel 0 runs the usual form and channel 1
    // the plain one of the same phasor: every output sample, every phase, every listed piece
    // and, at the end, the whole state must be the same bits.
    constexpr double rate = 48000.0;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        std::string name;
        std::vector<float> frequency;
        std::vector<std::size_t> restarts {};
    };

    const auto signal = [] (std::size_t n, auto&& f)
    {
        std::vector<float> v (n);

        for (std::size_t i = 0; i < n; ++i)
            v[i] = (float) f ((double) i);

        return v;
    };

    const auto moving = [] (double i) { return 300.0 + 250.0 * std::sin (i * 2.0 * pi / 700.0); };
    const auto throughZero = [] (double i) { return 200.0 + 900.0 * std::sin (i * 2.0 * pi / 1500.0); };

    // Runs of 1 to 20 equal values, now and then falling.
    std::vector<float> runs;

    for (std::size_t run = 0; runs.size() < 3000; ++run)
        runs.insert (runs.end(), run % 20 + 1, (run % 7 == 3 ? -1.0f : 1.0f) * (50.0f + 13.7f * (float) run));

    // Moving, with zeros of either sign held, alternating and alone.
    auto zeros = signal (3000, throughZero);
    std::fill (zeros.begin() + 400, zeros.begin() + 700, 0.0f);
    std::fill (zeros.begin() + 900, zeros.begin() + 950, -0.0f);

    for (std::size_t i = 1200; i < 1300; ++i)
        zeros[i] = i % 2 == 0 ? 0.0f : -0.0f;

    for (const auto at : { 1500, 1502, 1777, 2000 })
        zeros[(std::size_t) at] = at % 2 == 0 ? 0.0f : -0.0f;

    // Frequencies far beyond any rate, alone, held and in moving stretches, and ones that
    // are not finite.
    auto huge = signal (3000, moving);
    auto notFinite = huge;

    for (std::size_t i = 0; i < 3000; i += 37)
    {
        const float far[] { 1.0e30f, -1.0e30f, 3.0e38f, -3.0e38f, 1.0e9f, 2.0e6f };
        const float bad[] { nan, inf, -inf };
        huge[i] = far[(i / 37) % 6];
        notFinite[i] = bad[(i / 37) % 3];
    }

    std::fill (huge.begin() + 2000, huge.begin() + 2010, 3.0e38f);
    std::fill (notFinite.begin() + 2000, notFinite.begin() + 2010, nan);

    for (std::size_t i = 2500; i < 2600; ++i)
        huge[i] = (float) (1.0e20 * (1.0 + (double) i));

    // Held for longer than a slope moves on (and than a run grows steady), then moving.
    auto longHold = signal (70500, moving);
    std::fill (longHold.begin() + 300, longHold.begin() + 70000, 1234.5f);

    const std::vector<std::size_t> restarts { 0, 2, 4, 63, 64, 65, 100, 255, 256, 258, 511, 512, 777, 1500, 2047, 2048, 2999 };

    const std::vector<Case> cases {
        { "moving", signal (3000, moving) },
        { "through zero", signal (3000, throughZero) },
        { "runs", runs },
        { "pairs", signal (3000, [&] (double i) { return moving (std::floor (i / 2.0)); }) },
        { "zeros", zeros },
        { "tiny", signal (3000, [] (double i) { return (std::fmod (i, 5.0) < 2.0 ? -1.0e-40 : 1.0e-30) * (1.0 + i); }) },
        { "about the rate", signal (3000, [] (double i) { return 47000.0 + 2000.0 * std::sin (i * 0.01) + (i > 2000.0 ? 1.0e5 : 0.0); }) },
        { "huge", huge },
        { "not finite", notFinite },
        { "long hold", longHold },
        { "moving, restarts", signal (3000, moving), restarts },
        { "through zero, restarts", signal (3000, throughZero), restarts },
        { "runs, restarts", runs, restarts },
        { "held, restarts", std::vector<float> (3000, 440.0f), restarts },
        { "huge, restarts", huge, restarts },
    };

    for (const auto& c : cases)
    {
        const auto total = c.frequency.size();
        std::vector<float> gate (total, 0.0f);

        for (const auto at : c.restarts)
            gate[at] = 1.0f;

        std::vector<BlockPartition> partitions { fixedPartition (1, total), fixedPartition (7, total), fixedPartition (64, total),
                                                 fixedPartition (255, total), fixedPartition (257, total), fixedPartition (4096, total),
                                                 randomPartition (total, 17, 300), randomPartition (total, 18, 4096) };

        if (total > 10000)
            partitions.erase (partitions.begin(), partitions.begin() + 2);

        for (const bool skipping : { false, true })
        {
            for (const auto& partition : partitions)
            {
                SCOPED_TRACE (c.name + ", " + partition.name + (skipping ? ", skipping" : ""));
                auto phasor = makePhasor ((float) rate, 2);
                phasor->setSkippingSteadyOutput (skipping);

                if (! c.restarts.empty())
                {
                    // Impulses: every gate sample fires, the first and neighbouring ones too.
                    phasor->setTriggerFinder (std::make_shared<TriggerFinder> (TriggerFinder::impulses));
                    phasor->setUseTriggers (true);
                }

                std::vector<float> usual (total, 7.0f), plain (total, 7.0f);
                auto frequency = c.frequency;

                forEachBlock (partition, [&] (std::size_t at, std::size_t n)
                {
                    for (const std::size_t channel : { std::size_t { 0 }, std::size_t { 1 } })
                    {
                        PhasorData data;
                        data.output = BlockBus (0.0f, (channel == 0 ? usual : plain).data() + at);
                        data.frequency.set (ValueContainer (0.0f, frequency.data() + at));

                        if (! c.restarts.empty())
                            data.resetSignal.set (ValueContainer (0.0f, gate.data() + at));

                        phasor->setUsingPlainPhases (channel == 1);
                        phasor->process (data, n, { channel, channel, false });
                    }

                    ASSERT_EQ (std::bit_cast<std::uint64_t> (phasor->getPhase (0)), std::bit_cast<std::uint64_t> (phasor->getPhase (1)))
                        << "after sample " << at + n;

                    const auto& a = phasor->getSteadyRun (0);
                    const auto& b = phasor->getSteadyRun (1);
                    ASSERT_EQ (a.steady, b.steady);
                    ASSERT_EQ (a.numPieces, b.numPieces) << "after sample " << at + n;

                    for (std::size_t p = 0; p < a.numPieces; ++p)
                    {
                        const auto& x = a.pieces[p];
                        const auto& y = b.pieces[p];
                        ASSERT_TRUE (x.at == y.at && x.first == y.first && x.length == y.length
                                     && std::bit_cast<std::uint64_t> (x.anchor) == std::bit_cast<std::uint64_t> (y.anchor)
                                     && std::bit_cast<std::uint64_t> (x.increment) == std::bit_cast<std::uint64_t> (y.increment))
                            << "piece " << p << " after sample " << at + n;
                    }
                });

                for (std::size_t i = 0; i < total; ++i)
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (usual[i]), std::bit_cast<std::uint32_t> (plain[i]))
                        << "sample " << i << ": " << usual[i] << " against " << plain[i];

                // The states (the slope, the frequency run and the phase); the finder's
                // memory is its own.
                phasor->setTriggerFinder (nullptr);
                EXPECT_TRUE (phasor->channelStatesMatch (0, 1));
            }
        }
    }
}

TEST (Phasor, NegativeFrequencyWithAnOffsetIsTheSameNumberInEveryPartition)
{
    constexpr std::size_t length = 5000;
    const std::vector<float> frequency (length, -1000.0f);
    const std::vector<float> offset (length, 0.3f);

    auto reference = makePhasor (48000.0f);
    const auto whole = runPhasor (*reference, frequency, fixedPartition (length, length), &offset);

    for (const auto& partition : hostPartitions (length))
    {
        auto phasor = makePhasor (48000.0f);
        const auto out = runPhasor (*phasor, frequency, partition, &offset);
        EXPECT_TRUE (matchesReference (out, whole, 1.0e-6)) << partition.name;
    }
}

TEST (Phasor, ASteadyFrequencyIsTheSameNumberBitForBitInEveryPartition)
{
    // Long enough to pass the point where the ramp moves its anchor on; a phase carried
    // from call to call would round differently for each split, most visibly at the wraps.
    constexpr std::size_t length = 70000;

    for (auto hz : { 250.0f, 1000.0f, -1777.0f, 0.0f })
    {
        const std::vector<float> frequency (length, hz);

        auto reference = makePhasor (48000.0f);
        const auto whole = runPhasor (*reference, frequency, fixedPartition (length, length));

        for (const auto& partition : hostPartitions (length))
        {
            auto phasor = makePhasor (48000.0f);
            EXPECT_EQ (runPhasor (*phasor, frequency, partition), whole) << hz << " Hz, " << partition.name;
            EXPECT_EQ (phasor->getPhase (0), reference->getPhase (0)) << hz << " Hz, " << partition.name;
        }

        // And it is the ramp: i f / rate, wrapped (a phase a hair from a wrap may sit on
        // either side of it, so the distance is taken round the cycle).
        double worst = 0.0;

        for (std::size_t i = 0; i < length; ++i)
        {
            const auto distance = std::fabs ((double) whole[i] - cycleOf ((double) i * hz / 48000.0, hz));
            worst = std::max (worst, std::min (distance, 1.0 - distance));
        }

        EXPECT_LT (worst, 1.0e-6) << hz << " Hz";
    }
}

TEST (Phasor, AFrequencyThatIsNotFiniteHoldsThePhase)
{
    constexpr std::size_t length = 640;
    std::vector<float> clean (length, 500.0f), bad (length, 500.0f);

    for (auto i : { 10, 11, 63, 64, 300, 639 })
    {
        clean[(std::size_t) i] = 0.0f;
        bad[(std::size_t) i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    }

    auto a = makePhasor (48000.0f);
    auto b = makePhasor (48000.0f);
    const auto expected = runPhasor (*a, clean, fixedPartition (64, length));
    const auto out = runPhasor (*b, bad, fixedPartition (64, length));

    EXPECT_TRUE (matchesReference (out, expected, 1.0e-6));
    EXPECT_NEAR (b->getPhase (0), a->getPhase (0), 1.0e-12);
}

TEST (Phasor, OffsetsAndCurveShapeTheOutput)
{
    struct Case
    {
        std::string name;
        float fieldOffset;
        std::optional<float> first, second, curve;
        double phase;      // the running phase of the sample looked at
        double expected;
    };

    // 1000 Hz at 48 kHz: sample 12 is at a quarter cycle, sample 24 at half a cycle.
    const Case cases[] {
        { "first offset", 0.0f, 0.5f, {}, {}, 0.25, 0.75 },
        { "second offset wraps", 0.0f, {}, 0.9f, {}, 0.25, 0.15 },
        { "field offset below 0", -0.5f, {}, {}, {}, 0.25, -0.25 },
        { "all three", 0.25f, 0.25f, 0.25f, {}, 0.5, 0.25 },
        { "curve 0.5 bends a half cycle to 0.75", 0.0f, {}, {}, 0.5f, 0.5, 0.75 },
        { "curve -0.5 bends it to 0.25", 0.0f, {}, {}, -0.5f, 0.5, 0.25 },
    };

    for (const auto& c : cases)
    {
        auto phasor = makePhasor (48000.0f);
        phasor->setPhaseOffset (c.fieldOffset);

        std::vector<float> out (48);
        PhasorData data;
        data.output = BlockBus (0.0f, out.data());
        data.frequency.set (ValueContainer (1000.0f));

        if (c.first)
            data.firstPhaseOffset.set (ValueContainer (*c.first));

        if (c.second)
            data.secondPhaseOffset.set (ValueContainer (*c.second));

        if (c.curve)
            data.curve.set (ValueContainer (*c.curve));

        phasor->process (data, out.size(), { 0, 0, false });

        EXPECT_NEAR (out[(std::size_t) std::lround (c.phase * 48.0)], c.expected, 1.0e-5) << c.name;
    }
}

TEST (Phasor, ChannelsKeepTheirOwnPhase)
{
    // Two channels at different frequencies, run together and one call per channel.
    constexpr std::size_t n = 500;
    ChannelBuffers frequency (2, n);
    std::fill (frequency.channel (0).begin(), frequency.channel (0).end(), 700.0f);
    std::fill (frequency.channel (1).begin(), frequency.channel (1).end(), -90.0f);

    auto together = makePhasor (48000.0f, 2);
    auto apart = makePhasor (48000.0f, 2);
    ChannelBuffers a (2, n), b (2, n);

    for (std::size_t offset = 0; offset < n; offset += 100)
    {
        PhasorData data;
        data.frequency.set (ValueContainer (0.0f, nullptr, frequency.table(), offset));
        data.output = BlockBus (0.0f, nullptr, a.table(), offset);
        together->process (data, 100, { 0, 1, false });

        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            PhasorData single;
            single.frequency.set (ValueContainer (0.0f, frequency[channel] + offset));
            single.output = BlockBus (0.0f, b[channel] + offset);
            apart->process (single, 100, { channel, channel, false });
        }
    }

    for (std::size_t channel = 0; channel < 2; ++channel)
        EXPECT_TRUE (matchesReference (a.channel (channel), b.channel (channel), 0.0)) << "channel " << channel;

    EXPECT_NEAR (together->getPhase (0), cycleOf (700.0 * n / 48000.0, 1.0), 1.0e-9);
    EXPECT_NEAR (together->getPhase (1), cycleOf (-90.0 * n / 48000.0, -1.0), 1.0e-9);
}

TEST (Phasor, PhaseOperations)
{
    auto a = makePhasor (48000.0f, 2);
    auto b = makePhasor (48000.0f, 3);
    runConstant (*a, 1000.0f, 10, 0);
    runConstant (*a, 2000.0f, 10, 1);

    b->copyPhasesFrom (*a);
    EXPECT_DOUBLE_EQ (b->getPhase (0), a->getPhase (0));
    EXPECT_DOUBLE_EQ (b->getPhase (1), a->getPhase (1));
    EXPECT_DOUBLE_EQ (b->getPhase (2), 0.0);

    a->resetChannel (1);
    EXPECT_NE (a->getPhase (0), 0.0);
    EXPECT_EQ (a->getPhase (1), 0.0);

    a->reset();
    EXPECT_EQ (a->getPhase (0), 0.0);

    // A new channel starts at 0 and the others keep their phase.
    b->prepare (4, 48000.0f);
    EXPECT_DOUBLE_EQ (b->getPhase (0), 10.0 / 48.0);
    EXPECT_EQ (b->getPhase (3), 0.0);
}

//==============================================================================
// Transport lock

struct TransportBlock
{
    bool playing;
    double ppq;
    double bpm;
    double expectedFirstPhase;
};

TEST (Phasor, TransportLockModesTable)
{
    // 2 Hz at 120 bpm: one beat is half a second, one cycle; the locked phase at a song
    // position of q quarter notes is frac (q). Blocks of 480 samples (10 ms, 0.02 cycles).
    constexpr float frequency = 2.0f;
    constexpr std::size_t n = 480;

    struct Case
    {
        std::string name;
        int mode;
        std::vector<TransportBlock> blocks;
    };

    const Case cases[] {
        { "free running ignores the song position", Phasor::freeRunning,
          { { true, 3.3, 120.0, 0.0 }, { true, 7.7, 120.0, 0.02 }, { false, 0.0, 120.0, 0.04 } } },
        { "lock on start: the first playing block, then free", Phasor::lockOnStart,
          { { false, 5.5, 120.0, 0.0 }, { true, 3.3, 120.0, 0.3 }, { true, 7.7, 120.0, 0.32 },
            { false, 7.7, 120.0, 0.34 }, { true, 1.6, 120.0, 0.6 } } },
        { "lock every block", Phasor::lockEveryBlock,
          { { true, 3.3, 120.0, 0.3 }, { true, 7.7, 120.0, 0.7 }, { true, 0.45, 120.0, 0.45 } } },
        { "a negative song position counts as 0", Phasor::lockEveryBlock,
          { { true, -2.0, 120.0, 0.0 } } },
        { "a tempo of 0 or NaN keeps the last valid one", Phasor::lockEveryBlock,
          { { true, 1.5, 60.0, 0.0 }, { true, 1.25, 0.0, 0.5 },
            { true, 1.25, std::numeric_limits<double>::quiet_NaN(), 0.5 }, { true, 1.25, 120.0, 0.25 } } },
    };

    // Two channels run one call each, as the feedback cascade runs them: each remembers
    // for itself whether the transport was playing, so the second locks at a start too.
    for (const auto& c : cases)
    {
        auto phasor = makePhasor (48000.0f, 2);
        phasor->setSyncMode (c.mode);

        PlayHeadInfo info;
        phasor->setPlayHeadInfo (&info, nullptr);

        for (std::size_t b = 0; b < c.blocks.size(); ++b)
        {
            const auto& block = c.blocks[b];
            info.isPlaying = block.playing;
            info.ppqPosition = block.ppq;
            info.bpm = block.bpm;

            for (std::size_t channel = 0; channel < 2; ++channel)
            {
                const auto out = runConstant (*phasor, frequency, n, channel);
                EXPECT_NEAR (out[0], block.expectedFirstPhase, 1.0e-5) << c.name << ", block " << b << ", channel " << channel;
                EXPECT_TRUE (std::isfinite (phasor->getPhase (channel))) << c.name << ", block " << b;
            }
        }
    }
}

TEST (Phasor, AResetDuringPlaybackLocksTheNextPlayingBlockToTheSongAgain)
{
    // Locked on start at 3.3 quarter notes, then a state change resets the phasor while the
    // song plays on: the next block at 7.7 must start on the song's grid (frac = 0.7 at one
    // cycle a beat), not from the cleared phase. Whole reset and one channel's alike.
    for (const bool wholeReset : { true, false })
    {
        auto phasor = makePhasor (48000.0f);
        phasor->setSyncMode (Phasor::lockOnStart);

        PlayHeadInfo info;
        info.isPlaying = true;
        info.bpm = 120.0;
        info.ppqPosition = 3.3;
        phasor->setPlayHeadInfo (&info, nullptr);

        ASSERT_NEAR (runConstant (*phasor, 2.0f, 480)[0], 0.3, 1.0e-5);

        if (wholeReset)
            phasor->reset();
        else
            phasor->resetChannel (0);

        info.ppqPosition = 7.7;
        EXPECT_NEAR (runConstant (*phasor, 2.0f, 480)[0], 0.7, 1.0e-5) << (wholeReset ? "reset" : "resetChannel");

        // After that lock it runs free again, as on any start.
        info.ppqPosition = 1.1;
        EXPECT_NEAR (runConstant (*phasor, 2.0f, 480)[0], 0.72, 1.0e-5);
    }
}

TEST (Phasor, LockPlacesASubBlockByItsSampleOffset)
{
    // 120 bpm at 48 kHz: 24000 samples a beat; a sub-block 6000 samples in is a quarter
    // beat further. At 4 Hz (two cycles a beat) that is half a cycle.
    auto phasor = makePhasor (48000.0f);
    phasor->setSyncMode (Phasor::lockEveryBlock);

    PlayHeadInfo info;
    info.isPlaying = true;
    info.ppqPosition = 2.0;
    phasor->setPlayHeadInfo (&info, nullptr);
    phasor->setSampleOffset (6000);

    const auto out = runConstant (*phasor, 4.0f, 64);
    EXPECT_NEAR (out[0], 0.5, 1.0e-6);
}

TEST (Phasor, LoopEndSplitsTheBlockAndRestartsFromTheLoopStart)
{
    // 120 bpm at 48 kHz: 1 / 24000 beats a sample. The block starts 10.5 samples before
    // the loop end, so the first 10 samples run on, and sample 10 takes the loop start.
    constexpr double beatsPerSample = 2.0 / 48000.0;
    constexpr float frequency = 1001.0f;

    for (auto mode : { Phasor::lockOnStart, Phasor::lockEveryBlock })
    {
        auto phasor = makePhasor (48000.0f);
        phasor->setSyncMode (mode);

        PlayHeadInfo info;
        info.isPlaying = true;
        info.isLooping = true;
        info.ppqLoopStart = 1.25;
        info.ppqLoopEnd = 4.0;
        info.ppqPosition = 4.0 - 10.5 * beatsPerSample;
        phasor->setPlayHeadInfo (&info, nullptr);

        // One block before it, so lock-on-start has already locked and only the jump locks.
        {
            auto early = info;
            early.ppqPosition = 2.0;
            phasor->setPlayHeadInfo (&early, nullptr);
            runConstant (*phasor, frequency, 64);
            phasor->setPlayHeadInfo (&info, nullptr);
        }

        const auto out = runConstant (*phasor, frequency, 64);
        const auto cyclesPerBeat = (double) frequency / 2.0;
        const auto increment = (double) frequency / 48000.0;

        for (std::size_t i = 0; i < 64; ++i)
        {
            const auto expected = i < 10 ? cycleOf (cyclesPerBeat * info.ppqPosition + (double) i * increment, 1.0)
                                         : cycleOf (cyclesPerBeat * 1.25 + (double) (i - 10) * increment, 1.0);
            ASSERT_NEAR (out[i], expected, 1.0e-5) << "mode " << mode << ", sample " << i;
        }
    }
}

TEST (Phasor, NoLockWithoutATransport)
{
    auto phasor = makePhasor (48000.0f);
    phasor->setSyncMode (Phasor::lockEveryBlock);
    runConstant (*phasor, 1000.0f, 10);

    // No play-head record at all: the phasor runs free.
    const auto out = runConstant (*phasor, 1000.0f, 10);
    EXPECT_NEAR (out[0], 10.0 / 48.0, 1.0e-6);
}

//==============================================================================
TEST (CosOscillator, CosineOfCyclesMatchesTheLibraryCosine)
{
    double worst = 0.0;

    for (int k = -200000; k <= 200000; ++k)
    {
        const auto p = (float) k / 200001.0f;
        const auto error = std::fabs ((double) PhaseMath::cosineOfCycles (p) - std::cos (2.0 * pi * (double) p));
        worst = std::max (worst, error);
    }

    EXPECT_LT (worst, 2.0e-7);

    EXPECT_EQ (PhaseMath::cosineOfCycles (0.0f), 1.0f);
    EXPECT_EQ (PhaseMath::cosineOfCycles (0.25f), 0.0f);
    EXPECT_EQ (PhaseMath::cosineOfCycles (-0.25f), 0.0f);
    EXPECT_NEAR (PhaseMath::cosineOfCycles (0.5f), -1.0f, 2.0e-7f);
    EXPECT_NEAR (PhaseMath::cosineOfCycles (-0.5f), -1.0f, 2.0e-7f);
}

TEST (CosOscillator, CosineOfCyclesIsWithinItsBoundOverTheWholeCycleAndTheSameOnEitherSideOfAWrap)
{
    // Every 17th float of [0, 1) (the low bits vary, so every stretch of the mantissa is met)
    // and every float near the points where the series meet or the fold turns.
    double worst = 0.0;
    const auto check = [&] (float p)
    {
        const auto c = PhaseMath::cosineOfCycles (p);
        worst = std::max (worst, std::fabs ((double) c - std::cos (2.0 * pi * (double) p)));

        // The fold: p, -p and the same phase a cycle on the other side of the wrap agree.
        ASSERT_EQ (PhaseMath::cosineOfCycles (-p), c) << p;

        if (p >= 0.5f)
        {
            ASSERT_EQ (PhaseMath::cosineOfCycles (1.0f - p), c) << p;
        }

        ASSERT_LE (std::fabs (c), 1.0f) << p;
    };

    for (auto bits = std::bit_cast<std::uint32_t> (0.0f); bits < std::bit_cast<std::uint32_t> (1.0f); bits += 17)
        check (std::bit_cast<float> (bits));

    for (const auto centre : { 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f })
    {
        auto p = centre;

        for (int k = 0; k < 20000 && p > 0.0f; ++k, p = std::nextafter (p, 0.0f))
            check (p);

        p = centre;

        for (int k = 0; k < 20000 && p < 1.0f; ++k, p = std::nextafter (p, 1.0f))
            check (p);
    }

    EXPECT_LT (worst, 2.0e-7);

    // Within a hair of a whole cycle the cosine is 1 as the library rounds it, on both sides:
    // one ulp below 1 and any phase just above 0 give exactly what phase 0 gives.
    for (auto p = 0.99999f; p < 1.0f; p = std::nextafter (p, 1.0f))
    {
        EXPECT_EQ (PhaseMath::cosineOfCycles (p), std::cos (6.2831855f * p)) << p;
        ASSERT_EQ (PhaseMath::cosineOfCycles (p), PhaseMath::cosineOfCycles (1.0f - p)) << p;
    }

    EXPECT_EQ (PhaseMath::cosineOfCycles (std::nextafter (1.0f, 0.0f)), 1.0f);
    EXPECT_EQ (PhaseMath::cosineOfCycles (1.0e-6f), 1.0f);
    EXPECT_EQ (PhaseMath::cosineOfCycles (0.5f), -1.0f);
    EXPECT_EQ (PhaseMath::cosineOfCycles (std::nextafter (0.5f, 1.0f)), -1.0f);
}

TEST (CosOscillator, ProducesACosineAtTheFrequency)
{
    auto oscillator = CosOscillator::create();
    oscillator->prepare (1, 48000.0f);
    attachPool (*oscillator);

    constexpr std::size_t length = 5000;
    std::vector<float> out (length);

    forEachBlock (randomPartition (length, 7), [&] (std::size_t offset, std::size_t n)
    {
        CosOscillatorData data;
        data.output = BlockBus (0.0f, out.data() + offset);
        data.frequency.set (ValueContainer (1000.0f));
        data.firstPhaseOffset.set (ValueContainer (-0.25f));
        oscillator->process (data, n, { 0, 0, false });
    });

    // cos (2 pi (f t - 1/4)) = sin (2 pi f t).
    EXPECT_TRUE (matchesReference (out, makeSine (length, 1000.0, 48000.0), 2.0e-6));
}

//==============================================================================
TEST (Phasor, TriggerModeRestartsThePhaseAtEveryRisingEdgeOfTheResetSignalWhateverTheSplit)
{
    // A moving frequency; the reset signal a gate whose rising edges (through 0.5) fall at
    // the listed samples, one on a block boundary of the fixed split. The phase is the
    // frequency's running sum since the last edge (or since the start), in cycles:
    // p[i] = frac (sum of f[j] / rate for j from the edge to i - 1), and 0 at each edge.
    constexpr std::size_t total = 4096;
    constexpr double rate = 48000.0;
    const std::vector<std::size_t> edges { 100, 333, 700, 1500, 2048, 2079 };

    std::vector<float> frequency (total), gate (total, 0.0f);

    for (std::size_t i = 0; i < total; ++i)
        frequency[i] = (float) (700.0 + 300.0 * std::sin (2.0 * pi * (double) i / 500.0));

    for (const auto edge : edges)
        std::fill_n (gate.begin() + (long) edge, 20, 1.0f);

    const auto closedForm = [&] (bool restarting)
    {
        std::vector<double> expected (total);
        double sum = 0.0;

        for (std::size_t i = 0; i < total; ++i)
        {
            if (restarting && std::find (edges.begin(), edges.end(), i) != edges.end())
                sum = 0.0;

            expected[i] = cycleOf (sum, 1.0);
            sum += (double) frequency[i] / rate;
        }

        return expected;
    };

    for (const bool on : { true, false })
    {
        for (const auto& partition : hostPartitions (total))
        {
            auto phasor = makePhasor ((float) rate);
            phasor->setTriggerFinder (std::make_shared<TriggerFinder> (TriggerFinder::upwardCrossings));
            phasor->setUseTriggers (on);

            std::vector<float> out (total);
            auto frequencyCopy = frequency;
            auto gateCopy = gate;

            forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
            {
                PhasorData data;
                data.output = BlockBus (0.0f, out.data() + offset);
                data.frequency.set (ValueContainer (0.0f, frequencyCopy.data() + offset));
                data.resetSignal.set (ValueContainer (0.0f, gateCopy.data() + offset));
                phasor->process (data, n, { 0, 0, false });
            });

            // A phase just below a whole cycle may round to either side of the wrap.
            const auto expected = closedForm (on);

            for (std::size_t i = 0; i < total; ++i)
            {
                const auto error = std::abs ((double) out[i] - expected[i]);
                ASSERT_LT (std::min (error, 1.0 - error), 1.0e-5) << (on ? "trigger mode" : "off") << ", sample " << i;
            }
        }
    }
}

TEST (Phasor, SkippingListsTheSteadySamplesAndWritesEveryOtherOneAsUsual)
{
    // Against a phasor that writes everything, over the same blocks: every sample the run
    // lists lies at least steadyAfter samples into a run of one frequency, and its listed
    // phase (plus the offsets) is the written one's within the float rounding of the run's
    // first phase; every other sample is written exactly as usual.
    constexpr std::size_t total = 60000;
    const float offset = 0.3f;
    std::vector<float> frequency (total, 5.0f);

    for (std::size_t i = 20000; i < total; ++i)
        frequency[i] = i < 20500 ? 5.0f + 0.01f * (float) (i - 20000) : 11.0f;

    for (const auto& partition : { fixedPartition (4096, total), fixedPartition (97, total), randomPartition (total, 5, 4096) })
    {
        SCOPED_TRACE (partition.name);
        auto skipping = makePhasor (48000.0f), writing = makePhasor (48000.0f);
        std::vector<float> skipped (total, 7.0f), written (total);
        std::size_t listed = 0;

        forEachBlock (partition, [&] (std::size_t at, std::size_t n)
        {
            for (auto* phasor : { skipping.get(), writing.get() })
            {
                PhasorData data;
                data.output = BlockBus (0.0f, (phasor == skipping.get() ? skipped : written).data() + at);
                data.frequency.set (ValueContainer (0.0f, frequency.data() + at));
                data.secondPhaseOffset.set (ValueContainer (offset));
                phasor->setSkippingSteadyOutput (phasor == skipping.get());
                phasor->process (data, n, { 0, 0, false });
            }

            const auto& run = skipping->getSteadyRun (0);
            ASSERT_TRUE (run.steady);
            std::vector<bool> isListed (n, false);

            for (std::size_t p = 0; p < run.numPieces; ++p)
            {
                const auto& piece = run.pieces[p];
                ASSERT_GE (piece.first, Phasor::steadyAfter);

                for (std::size_t i = 0; i < piece.length; ++i)
                {
                    isListed[piece.at + i] = true;
                    const auto phase = piece.anchor + (double) (piece.first + i) * piece.increment + run.offset;
                    const auto error = std::abs (PhaseMath::fractionOf (phase) - (double) written[at + piece.at + i]);
                    ASSERT_LT (std::min (error, 1.0 - error), 1.0e-7) << "sample " << at + piece.at + i;
                }

                listed += piece.length;
            }

            for (std::size_t i = 0; i < n; ++i)
            {
                if (! isListed[i])
                {
                    ASSERT_EQ (skipped[at + i], written[at + i]) << "sample " << at + i;
                }
            }
        });

        // The two steady stretches (up to the ramp, whose first value is the old one, and
        // after it) less their first steadyAfter samples each, in every partition alike.
        EXPECT_EQ (listed, (20001 - Phasor::steadyAfter) + (total - 20500 - Phasor::steadyAfter));
    }
}

/** Whether channels 0 and 1 of phasor keep the same states and phase, wrote the same n
    samples in out and list the same steady run, to the bit; a failure names what differs. */
::testing::AssertionResult channelsAlike (const Phasor& phasor, const std::vector<float> (&out)[2], std::size_t n)
{
    const auto bits64 = [] (double x) { return std::bit_cast<std::uint64_t> (x); };

    if (! phasor.channelStatesMatch (0, 1) || bits64 (phasor.getPhase (0)) != bits64 (phasor.getPhase (1)))
        return ::testing::AssertionFailure() << "states differ";

    for (std::size_t i = 0; i < n; ++i)
        if (std::bit_cast<std::uint32_t> (out[0][i]) != std::bit_cast<std::uint32_t> (out[1][i]))
            return ::testing::AssertionFailure() << "sample " << i << ": " << out[0][i] << " against " << out[1][i];

    const auto& a = phasor.getSteadyRun (0);
    const auto& b = phasor.getSteadyRun (1);

    if (a.steady != b.steady || bits64 (a.offset) != bits64 (b.offset) || a.numPieces != b.numPieces)
        return ::testing::AssertionFailure() << "runs differ: steady " << a.steady << " against " << b.steady << ", offset " << a.offset
                                             << " against " << b.offset << ", " << a.numPieces << " against " << b.numPieces << " pieces";

    for (std::size_t p = 0; p < a.numPieces; ++p)
    {
        const auto& x = a.pieces[p];
        const auto& y = b.pieces[p];

        if (x.at != y.at || bits64 (x.anchor) != bits64 (y.anchor) || bits64 (x.increment) != bits64 (y.increment)
            || x.first != y.first || x.length != y.length)
            return ::testing::AssertionFailure() << "piece " << p << " differs";
    }

    return ::testing::AssertionSuccess();
}

TEST (Phasor, ASteadyRunGoingOnLeavesWhatTheGeneralPathLeaves)
{
    // Channel 0 reads the frequency as one value, which lets a steady run go on by the
    // short path; channel 1 reads a buffer holding the same value, which the general path
    // takes. Through new frequencies, a slope reaching its length, a reset, a curve, a
    // falling phase and calls that do not skip, both channels list the same pieces, write
    // the same samples and keep the same states, to the bit.
    struct Stretch
    {
        std::size_t from;
        float frequency;
        float curve;
    };

    const Stretch stretches[] { { 0, 5.0f, 0.0f },      { 30000, 11.0f, 0.0f }, { 100000, 11.0f, 0.4f },
                                { 110000, 11.0f, 0.0f }, { 150000, -3.0f, 0.0f }, { 190000, 0.0f, 0.0f } };
    constexpr std::size_t total = 220000, resetAt = 130000;

    for (const auto& partition : { fixedPartition (4096, total), fixedPartition (256, total), randomPartition (total, 9, 4096) })
    {
        SCOPED_TRACE (partition.name);
        auto phasor = makePhasor (48000.0f, 2);
        std::vector<float> out[2] { std::vector<float> (4096, 7.0f), std::vector<float> (4096, 7.0f) };
        std::vector<float> buffer (4096);
        float* outputs[2] { out[0].data(), out[1].data() };
        float* frequencies[2] { nullptr, buffer.data() };
        std::size_t shortCalls = 0, call = 0;

        forEachBlock (partition, [&] (std::size_t at, std::size_t n)
        {
            const auto* stretch = &stretches[0];

            for (const auto& s : stretches)
                if (s.from <= at)
                    stretch = &s;

            if (at <= resetAt && resetAt < at + n)
                phasor->reset();

            std::fill (buffer.begin(), buffer.begin() + (std::ptrdiff_t) n, stretch->frequency);

            PhasorData data;
            data.output = BlockBus (0.0f, nullptr, outputs);
            data.frequency.set (ValueContainer (stretch->frequency, nullptr, frequencies));
            data.secondPhaseOffset.set (ValueContainer (0.3f));
            data.curve.set (ValueContainer (stretch->curve));
            phasor->setSkippingSteadyOutput (++call % 7 != 0);
            phasor->process (data, n, { 0, 1, false });

            ASSERT_TRUE (channelsAlike (*phasor, out, n)) << "block at " << at;
            const auto& a = phasor->getSteadyRun (0);

            if (a.numPieces == 1 && a.pieces[0].at == 0 && a.pieces[0].length == n)
                ++shortCalls;
        });

        // The steady stretches were listed whole in most of their calls.
        EXPECT_GT (shortCalls, partition.sizes.size() / 3);
    }
}

TEST (Phasor, ASteadyRunGoesOnByTheShortPathOnlyWithOffsetsThatHoldOneValueAsGiven)
{
    // As above, channel 0 reads the frequency as one value and channel 1 a buffer of it; both
    // read the same offsets: one value, a buffer holding one value other than the member's
    // own, or a buffer that moves, on either offset, and the phasor's own offset.
    struct Case
    {
        const char* name;
        float first, second; // the members' single values
        float firstSamples, secondSamples; // a buffer holding this on every sample (NaN: none)
        bool firstMoves;
        float phaseOffset;
    };

    constexpr auto none = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] {
        { "a first offset", 0.2f, 0.0f, none, none, false, 0.0f },
        { "both offsets and the phasor's own", 0.2f, 0.3f, none, none, false, 0.1f },
        { "a first offset's buffer holding one value", 0.0f, 0.0f, 0.2f, none, false, 0.0f },
        { "a first offset's buffer that moves", 0.0f, 0.0f, 0.2f, none, true, 0.0f },
        { "a second offset's buffer holding one value", 0.0f, 0.0f, none, 0.3f, false, 0.0f },
    };

    constexpr std::size_t total = 40000, call = 512;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto phasor = makePhasor (48000.0f, 2);
        phasor->setPhaseOffset (c.phaseOffset);
        phasor->setSkippingSteadyOutput (true);
        std::vector<float> out[2] { std::vector<float> (call, 7.0f), std::vector<float> (call, 7.0f) };
        std::vector<float> buffer (call, 5.0f), firstSamples (call), secondSamples (call, c.secondSamples);
        float* outputs[2] { out[0].data(), out[1].data() };
        float* frequencies[2] { nullptr, buffer.data() };
        float* firsts[2] { firstSamples.data(), firstSamples.data() };
        float* seconds[2] { secondSamples.data(), secondSamples.data() };
        std::size_t steadyCalls = 0;

        for (std::size_t at = 0; at < total; at += call)
        {
            for (std::size_t i = 0; i < call; ++i)
                firstSamples[i] = c.firstMoves ? c.firstSamples * (float) ((at + i) % 1000) / 1000.0f : c.firstSamples;

            PhasorData data;
            data.output = BlockBus (0.0f, nullptr, outputs);
            data.frequency.set (ValueContainer (5.0f, nullptr, frequencies));
            data.firstPhaseOffset.set (ValueContainer (c.first, nullptr, std::isnan (c.firstSamples) ? nullptr : firsts));
            data.secondPhaseOffset.set (ValueContainer (c.second, nullptr, std::isnan (c.secondSamples) ? nullptr : seconds));
            phasor->process (data, call, { 0, 1, false });

            ASSERT_TRUE (channelsAlike (*phasor, out, call)) << "block at " << at;
            steadyCalls += phasor->getSteadyRun (1).steady && phasor->getSteadyRun (1).numPieces == 1 ? 1u : 0u;
        }

        // Past the first steadyAfter samples, every call of one offset lists its samples.
        EXPECT_EQ (steadyCalls > 0, ! c.firstMoves);
    }
}

TEST (Phasor, ARunStartedAgainWhereAnEarlierOneStartedIsNotSteadyUntilItHasHeldAgain)
{
    // A reset starts the run again from phase 0 at the frequency the first run started with
    // there: the same first phase and increment, but not steady until it has held again. As
    // above, channel 0 takes the short path where it may and channel 1 the general one.
    for (const auto wholeReset : { true, false })
    {
        SCOPED_TRACE (wholeReset ? "reset" : "resetChannel on both");
        constexpr std::size_t total = 30000, call = 512, resetAt = 10240;
        auto phasor = makePhasor (48000.0f, 2);
        phasor->setSkippingSteadyOutput (true);
        std::vector<float> out[2] { std::vector<float> (call, 7.0f), std::vector<float> (call, 7.0f) };
        std::vector<float> buffer (call, 5.0f);
        float* outputs[2] { out[0].data(), out[1].data() };
        float* frequencies[2] { nullptr, buffer.data() };

        for (std::size_t at = 0; at < total; at += call)
        {
            if (at == resetAt && wholeReset)
                phasor->reset();
            else if (at == resetAt)
                for (std::size_t channel = 0; channel < 2; ++channel)
                    phasor->resetChannel (channel);

            PhasorData data;
            data.output = BlockBus (0.0f, nullptr, outputs);
            data.frequency.set (ValueContainer (5.0f, nullptr, frequencies));
            phasor->process (data, call, { 0, 1, false });
            ASSERT_TRUE (channelsAlike (*phasor, out, call)) << "block at " << at;
        }
    }
}

TEST (Phasor, ARepeatedSteadyCallOfAnotherLengthDoesAsProcessDoes)
{
    // A caller repeats the record of a steady call of 512 samples with calls of other
    // lengths: longer than a steady run lists, as long, shorter. Each must leave what process
    // leaves, whether or not it takes the short path; channel 0 of one phasor repeats, and
    // channel 1 of the same calls through process.
    for (const std::size_t length : { std::size_t { 8192 }, std::size_t { 4096 }, std::size_t { 512 }, std::size_t { 100 } })
    {
        SCOPED_TRACE (length);
        std::shared_ptr<Phasor> phasors[2] { makePhasor (48000.0f), makePhasor (48000.0f) };
        std::vector<float> out[2] { std::vector<float> (8192, 7.0f), std::vector<float> (8192, 7.0f) };
        std::size_t repeated = 0;

        for (std::size_t call = 0; call < 40; ++call)
        {
            const auto n = call < 20 ? std::size_t { 512 } : length;

            for (std::size_t p = 0; p < 2; ++p)
            {
                auto& phasor = *phasors[p];
                phasor.setSkippingSteadyOutput (true);

                if (p == 0 && call >= 20 && phasor.repeatSteadyCall (n, { 0, 0, false }, [] (double, double) { return true; }))
                {
                    ++repeated;
                    continue;
                }

                PhasorData data;
                data.output = BlockBus (0.0f, out[p].data());
                data.frequency.set (ValueContainer (5.0f));
                data.secondPhaseOffset.set (ValueContainer (0.3f));
                phasor.process (data, n, { 0, 0, false });
            }

            const auto bits64 = [] (double x) { return std::bit_cast<std::uint64_t> (x); };
            const auto& a = phasors[0]->getSteadyRun (0);
            const auto& b = phasors[1]->getSteadyRun (0);
            ASSERT_EQ (bits64 (phasors[0]->getPhase (0)), bits64 (phasors[1]->getPhase (0))) << "call " << call;
            ASSERT_EQ (a.steady, b.steady) << "call " << call;
            ASSERT_EQ (a.numPieces, b.numPieces) << "call " << call;

            // Where the run lists no piece, every sample is written.
            for (std::size_t i = 0; a.numPieces == 0 && i < n; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (out[0][i]), std::bit_cast<std::uint32_t> (out[1][i])) << "call " << call << ", sample " << i;
        }

        EXPECT_EQ (repeated > 0, length <= Phasor::steadyAfter);
    }
}

} // namespace
} // namespace Zenket::DSP
