#include "framework/units/DelayLine.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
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

// 25 ms at 48 kHz: the longest delay is 1200 samples.
constexpr float storeMs = 25.0f;
constexpr double longestDelay = 1200.0;

/** The delay in samples as the unit carries it: the time in ms at the rate, rounded to
    single precision once. */
double delayInSamples (float ms, float sampleRate = rate)
{
    return (double) (float) ((double) ms * (double) sampleRate / 1000.0);
}

/** The read distance of a head: 64 behind the write, plus the delay held to [64, longest];
    the four-point read lies one sample further back. */
double readDistance (double delaySamples, std::int32_t mode)
{
    return 64.0 + std::clamp (delaySamples, 64.0, longestDelay) + (mode == DelayRead::lagrange ? 1.0 : 0.0);
}

struct LineRun
{
    std::int32_t mode = DelayRead::lagrange;
    float timeMs = 2.0f;
    float glideMs = 0.0f;
    bool hasFeedback = false;
    float feedback = 0.0f;
};

/** Runs a self-writing single-line delay over x in the blocks of partition. */
std::vector<float> runLine (const std::vector<float>& x, const BlockPartition& partition, const LineRun& run,
                            const std::vector<float>* timeBuffer = nullptr)
{
    auto line = std::make_shared<DelayLine> (1, storeMs, true, false);
    line->setInterpolationMode (run.mode);
    line->prepare (1, rate);
    attachPool (*line);

    auto io = x;

    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        DelayLineData data;
        data.bus = BlockBus (0.0f, io.data() + offset);

        if (timeBuffer != nullptr)
            data.time.set (ValueContainer (0.0f, const_cast<float*> (timeBuffer->data()), nullptr, offset));
        else
            data.time.set (ValueContainer (run.timeMs));

        data.glide.set (ValueContainer (run.glideMs));

        if (run.hasFeedback)
            data.feedback.set (ValueContainer (run.feedback));

        line->process (data, n, { 0, 0, false });
    });

    return io;
}

//==============================================================================
TEST (DelayWrite, SizesItsStoreWithRoomForTheReadsBeyondTheLongestDelay)
{
    struct Case
    {
        float sampleRate;
        float maxMs;
        std::int32_t longest;
    };

    const std::vector<Case> cases {
        { 48000.0f, 25.0f, 1200 },
        { 44100.0f, 5000.0f, 220500 },
        { 192000.0f, 5000.0f, 960000 },
        { 44100.0f, 1.0f, 44 },      // 44.1 samples
        { 48000.0f, 0.0f, 1 },       // never shorter than one sample
        { 48000.0f, -5.0f, 1 },
        { 48000.0f, std::nanf (""), 1 },
    };

    for (const auto& c : cases)
    {
        DelayWrite writer;
        writer.prepare (c.sampleRate, c.maxMs);

        const auto rounded = (c.longest + 3) / 4 * 4;
        EXPECT_EQ (writer.getMaximumDelay(), c.longest) << c.sampleRate << " Hz, " << c.maxMs << " ms";
        EXPECT_EQ (writer.getLength(), rounded + 64 + 4 + 4096);
        EXPECT_EQ (writer.getAllocatedLength(), writer.getLength() + 4);
        EXPECT_EQ (writer.getWritePosition(), 4);
        EXPECT_TRUE (writer.isPrepared());
    }
}

TEST (DelayWrite, WrapsAtTheEndAndKeepsTheGuardsInStepAfterEveryWrite)
{
    DelayWrite writer;
    writer.prepare (rate, 1.0f);
    const auto length = (std::size_t) writer.getLength();

    // Numbered samples show where each one lands.
    std::vector<float> source (length + 100);

    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = (float) (i + 1);

    // Up to two samples short of the end: no wrap, but two of the last four are new.
    writer.write (source.data(), length - 2);
    EXPECT_EQ (writer.getWritePosition(), (std::int32_t) length + 2);

    // Exactly to the end: the position stays there.
    writer.write (source.data() + length - 2, 2);
    EXPECT_EQ (writer.getWritePosition(), (std::int32_t) length + 4);

    const auto* samples = writer.getSamples();

    for (int g = 0; g < 4; ++g)
        EXPECT_EQ (samples[g], samples[length + (std::size_t) g]) << "guard " << g << " after a write to the end";

    // The next write starts at index 4.
    writer.write (source.data() + length, 3);
    EXPECT_EQ (writer.getWritePosition(), 7);
    EXPECT_EQ (samples[4], (float) (length + 1));

    // A write across the end continues at index 4.
    writer.write (source.data(), length - 5);
    writer.write (source.data() + 50, 10);
    EXPECT_EQ (writer.getWritePosition(), 4 + 8);
    EXPECT_EQ (samples[length + 3], 52.0f);
    EXPECT_EQ (samples[4], 53.0f);

    for (int g = 0; g < 4; ++g)
        EXPECT_EQ (samples[g], samples[length + (std::size_t) g]) << "guard " << g << " after a wrapping write";
}

TEST (DelayWrite, TheGuardsMatchTheLastFourSamplesAfterEveryWriteHoweverTheWritesAreSplit)
{
    // Splits that end inside the last four samples, on the end, on the sample before them,
    // and ones far from it, over several wraps: after every write of every kind the guards
    // hold what the last four samples of the store hold.
    for (const std::size_t size : std::initializer_list<std::size_t> { 1, 2, 3, 5, 63, 64, 65, 127, 509 })
    {
        for (const auto kind : { 0, 1, 2 })
        {
            DelayWrite writer;
            writer.prepare (rate, 1.0f);
            const auto length = (std::size_t) writer.getLength();
            const auto* samples = writer.getSamples();
            std::vector<float> source (size);
            auto next = 1.0f;

            for (std::size_t written = 0; written < 3 * length + 11; written += size)
            {
                for (auto& sample : source)
                    sample = next++;

                // Kind 2 writes sound and silence by turns.
                if (kind == 1)
                    writer.writeCleaned (source.data(), size);
                else if (kind == 2 && (written / size) % 2 == 1)
                    writer.writeSilence (size);
                else
                    writer.write (source.data(), size);

                for (std::size_t g = 0; g < 4; ++g)
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (samples[g]), std::bit_cast<std::uint32_t> (samples[length + g]))
                        << "guard " << g << ", writes of " << size << ", kind " << kind << ", at position "
                        << writer.getWritePosition();
            }
        }
    }
}

TEST (DelayWrite, AClearKeepsThePositionAndMakesTheStoreSilent)
{
    DelayWrite unprepared;
    unprepared.clear();
    EXPECT_FALSE (unprepared.isPrepared());
    EXPECT_FALSE (unprepared.isSilent());

    DelayWrite writer;
    writer.prepare (rate, 1.0f);
    EXPECT_TRUE (writer.isSilent()) << "a fresh store";

    const auto noise = makeNoise (300, 7);
    writer.write (noise.data(), noise.size());
    EXPECT_FALSE (writer.isSilent());

    writer.clear();
    EXPECT_EQ (writer.getWritePosition(), 304);
    EXPECT_EQ (writer.getWrittenCount(), 300u);
    EXPECT_EQ (writer.getSilentBefore(), 300u);
    EXPECT_TRUE (writer.isSilent());

    // Silence written for a whole store length silences it as well.
    writer.write (noise.data(), noise.size());
    EXPECT_FALSE (writer.isSilent());

    for (std::int32_t done = 0; done < writer.getLength(); done += 100)
    {
        EXPECT_FALSE (writer.isSilent()) << done;
        writer.writeSilence (100);
    }

    EXPECT_TRUE (writer.isSilent());
}

TEST (DelayWrite, APrepareLeavesEveryStoredSampleAtZeroWhetherTheSizeChangesOrNot)
{
    // The same length keeps the memory, which must then be cleared by hand; a new one
    // arrives zeroed.
    for (const auto secondMs : { 1.0f, 1.0f, 3.0f, 0.5f })
    {
        SCOPED_TRACE (secondMs);
        DelayWrite writer;
        writer.prepare (rate, 1.0f);
        const auto noise = makeNoise (400, 3);
        writer.write (noise.data(), noise.size());

        writer.prepare (rate, secondMs);
        const auto* samples = writer.getSamples();

        for (std::int32_t i = 0; i < writer.getAllocatedLength(); ++i)
            ASSERT_EQ (samples[i], 0.0f) << "sample " << i;
    }
}

// A store of the length an instance keeps for seconds of delay comes mapped, and a released
// one is kept for the next store of its length, cleared only as far as it was written: each
// way it was written (a little, past its end, from a position a follower took over) must
// leave nothing behind, whether the same writer prepares again or a new one takes the memory.
TEST (DelayWrite, ALongStoreMadeAgainReadsZeroHoweverItWasWritten)
{
    constexpr float longMs = 2000.0f;
    DelayWrite leader;
    leader.prepare (rate, longMs);
    leader.writeSilence (500);

    struct WriteCase
    {
        const char* name;
        std::size_t samples;
        bool follow;
    };

    for (const auto& [name, samples, follow] : { WriteCase { "nothing", 0, false }, WriteCase { "a few samples", 300, false },
                                                 WriteCase { "past the end twice", 200000, false },
                                                 WriteCase { "then cleared and behind a leader's shorter count", 3000, true } })
    {
        for (const auto sameWriter : { true, false })
        {
            SCOPED_TRACE (std::string (name) + (sameWriter ? ", prepared again" : ", made anew"));
            BufferMemory::releaseRecycled();
            const float* first = nullptr;
            std::int32_t allocated = 0;

            auto writer = std::make_unique<DelayWrite>();
            writer->prepare (rate, longMs);
            first = writer->getSamples();

            std::vector<float> ones (4096, 1.0f);

            for (std::size_t done = 0; done < samples; done += ones.size())
                writer->write (ones.data(), std::min (ones.size(), samples - done));

            if (follow)
            {
                writer->clear();
                writer->followCount (leader);
            }

            if (! sameWriter)
                writer = std::make_unique<DelayWrite>();

            writer->prepare (rate, longMs);
            allocated = writer->getAllocatedLength();
            EXPECT_EQ (writer->getSamples(), first) << "the memory was not taken again";

            const auto* stored = writer->getSamples();
            const auto nonZero = std::count_if (stored, stored + allocated, [] (float x) { return x != 0.0f; });
            EXPECT_EQ (nonZero, 0) << "of " << allocated;
        }
    }
}

//==============================================================================
struct ReadCase
{
    std::string name;
    std::int32_t mode;
    float timeMs;
};

std::vector<ReadCase> readCases()
{
    std::vector<ReadCase> cases;

    const std::vector<std::pair<std::string, float>> times {
        { "the shortest delay", 64.0f / 48.0f },
        { "below the shortest delay, raised to it", 0.5f },
        { "a whole number of samples", 2.0f },
        { "a quarter sample past a whole one", 120.25f / 48.0f },
        { "a fraction near the wrap of the store", 1199.6f / 48.0f },
        { "exactly the longest delay", storeMs },
        { "beyond the longest delay, lowered to it", 40.0f },
        { "a NaN time, taken as the shortest", std::nanf ("") },
    };

    for (const auto mode : { (std::int32_t) DelayRead::linear, (std::int32_t) DelayRead::lagrange })
        for (const auto& [name, ms] : times)
            cases.push_back ({ (mode == DelayRead::linear ? "linear, " : "Lagrange, ") + name, mode, ms });

    return cases;
}

TEST (DelayLine, MatchesAPlainDelayForEveryModeDelayAndPartition)
{
    // Long enough to wrap the store twice and to hold several host blocks of 4096.
    const auto x = makeNoise (3 * 4096 + 517, 11);

    for (const auto& c : readCases())
    {
        const auto wanted = std::isnan (c.timeMs) ? 0.0 : delayInSamples (c.timeMs);
        const auto expected = referenceDelay (x, readDistance (wanted, c.mode), c.mode == DelayRead::lagrange
                                                                                     ? Interpolation::lagrange
                                                                                     : Interpolation::linear);

        for (const auto& partition : hostPartitions (x.size()))
        {
            LineRun run;
            run.mode = c.mode;
            run.timeMs = c.timeMs;

            EXPECT_TRUE (matchesReference (runLine (x, partition, run), expected, 2.0e-6))
                << c.name << ", " << partition.name;
        }
    }
}

TEST (DelayLine, FeedbackMatchesACombFilterForEveryPartition)
{
    const auto x = makeNoise (2 * 4096 + 300, 12);

    for (const auto mode : { (std::int32_t) DelayRead::linear, (std::int32_t) DelayRead::lagrange })
    {
        // 100 samples of delay: 164 (165) samples from write to read.
        const auto distance = (std::size_t) readDistance (100.0, mode);
        const auto expected = referenceComb (x, distance, 0.5);

        for (const auto& partition : hostPartitions (x.size()))
        {
            LineRun run;
            run.mode = mode;
            run.timeMs = 100.0f / 48.0f;
            run.hasFeedback = true;
            run.feedback = 0.5f;

            // The line outputs the delayed signal; the comb's output is exactly that.
            EXPECT_TRUE (matchesReference (runLine (x, partition, run), expected, 1.0e-5))
                << "mode " << mode << ", " << partition.name;
        }
    }
}

TEST (DelayLine, AnAllZeroFeedbackBufferBehavesAsNoFeedback)
{
    const auto x = makeNoise (2000, 13);
    const std::vector<float> zeros (x.size(), 0.0f);

    for (const auto passDelayed : { false, true })
    {
        std::vector<std::vector<float>> outputs;

        for (const auto withZeroBuffer : { false, true })
        {
            auto line = std::make_shared<DelayLine> (1, storeMs, true, passDelayed);
            line->prepare (1, rate);
            attachPool (*line);

            auto io = x;

            forEachBlock (fixedPartition (256, x.size()), [&] (std::size_t offset, std::size_t n)
            {
                DelayLineData data;
                data.bus = BlockBus (0.0f, io.data() + offset);
                data.time.set (ValueContainer (3.0f));
                data.glide.set (ValueContainer (0.0f));

                if (withZeroBuffer)
                    data.feedback.set (ValueContainer (0.0f, const_cast<float*> (zeros.data()), nullptr, offset));

                line->process (data, n, { 0, 0, false });
            });

            outputs.push_back (io);
        }

        EXPECT_EQ (outputs[0], outputs[1]) << (passDelayed ? "passing the delayed signal" : "passing the input");
    }
}

TEST (DelayLine, TheFeedbackHookSeesTheDelayedSignalBeforeTheFeedbackGain)
{
    class HookedLine final : public DelayLine
    {
    public:
        HookedLine() : DelayLine (1, storeMs, true, false) {}

        void processFeedback (float* buffer, std::size_t numSamples, std::size_t channel) override
        {
            EXPECT_EQ (channel, 0u);
            seen.insert (seen.end(), buffer, buffer + numSamples);

            // Halving here as well makes the loop gain 0.25.
            for (std::size_t i = 0; i < numSamples; ++i)
                buffer[i] *= 0.5f;
        }

        std::vector<float> seen;
    };

    const auto x = makeImpulse (1000, 0);
    auto line = std::make_shared<HookedLine>();
    line->prepare (1, rate);
    attachPool (*line);

    auto io = x;
    DelayLineData data;
    data.bus = BlockBus (0.0f, io.data());
    data.time.set (ValueContainer (100.0f / 48.0f));
    data.glide.set (ValueContainer (0.0f));
    data.feedback.set (ValueContainer (0.5f));
    line->process (data, io.size(), { 0, 0, false });

    const auto distance = (std::size_t) readDistance (100.0, DelayRead::lagrange);
    ASSERT_EQ (line->seen.size(), io.size());
    EXPECT_EQ (line->seen, io) << "the hook receives the delayed signal";
    EXPECT_TRUE (matchesReference (io, referenceComb (x, distance, 0.25), 1.0e-6));
}

TEST (DelayLine, ChannelsAreIndependentAndAReversedRangeGivesTheSameOutput)
{
    const auto left = makeNoise (3000, 21);
    const auto right = makeNoise (3000, 22);

    std::vector<ChannelBuffers> results;

    for (const auto reverse : { false, true })
    {
        auto line = std::make_shared<DelayLine> (2, storeMs, true, false);
        line->prepare (2, rate);
        attachPool (*line);

        ChannelBuffers io (2, left.size());
        io.channel (0) = left;
        io.channel (1) = right;

        forEachBlock (fixedPartition (500, left.size()), [&] (std::size_t offset, std::size_t n)
        {
            DelayLineData data;
            data.bus = BlockBus (0.0f, nullptr, io.table(), offset);
            data.time.set (ValueContainer (2.0f));
            data.glide.set (ValueContainer (0.0f));
            line->process (data, n, { 0, 1, reverse });
        });

        results.push_back (io);
    }

    const auto distance = readDistance (96.0, DelayRead::lagrange);
    EXPECT_TRUE (matchesReference (results[0].channel (0), referenceDelay (left, distance, Interpolation::lagrange), 1.0e-6));
    EXPECT_TRUE (matchesReference (results[0].channel (1), referenceDelay (right, distance, Interpolation::lagrange), 1.0e-6));
    EXPECT_EQ (results[0].channel (0), results[1].channel (0));
    EXPECT_EQ (results[0].channel (1), results[1].channel (1));
}

TEST (DelayLine, AGlidedTimeChangeSettlesOnTheNewDelay)
{
    const auto x = makeNoise (10000, 23);
    std::vector<float> times (x.size(), 2.0f);
    std::fill (times.begin() + 5000, times.end(), 4.0f);

    LineRun run;
    run.glideMs = 5.0f;
    const auto y = runLine (x, fixedPartition (128, x.size()), run, &times);

    const auto before = referenceDelay (x, readDistance (96.0, DelayRead::lagrange), Interpolation::lagrange);
    const auto after = referenceDelay (x, readDistance (192.0, DelayRead::lagrange), Interpolation::lagrange);

    // The glide starts at the first delay it is given; a time constant of 240 samples.
    EXPECT_TRUE (matchesReference (y, before, 1.0e-5, 0, 5000));
    EXPECT_TRUE (matchesReference (y, after, 1.0e-4, 9000, y.size()));
    EXPECT_FALSE (matchesReference (y, after, 1.0e-3, 5000, 5300)) << "the change is glided, not a jump";
    EXPECT_TRUE (allFinite (y));
}

TEST (DelayLine, AGlideOverSecondsOfDelayArrivesWithoutAJump)
{
    // A ramp input shows the read position itself: the output is (t - distance) x slope.
    constexpr double slope = 1.0 / 1048576.0;
    constexpr std::size_t length = 340000;
    std::vector<float> x (length);

    for (std::size_t t = 0; t < length; ++t)
        x[t] = (float) ((double) t * slope);

    std::vector<float> times (length, 4000.0f);
    std::fill (times.begin() + 250000, times.end(), 4500.0f);

    auto line = std::make_shared<DelayLine> (1, 5000.0f, true, false);
    line->prepare (1, rate);
    attachPool (*line);

    auto io = x;

    forEachBlock (fixedPartition (512, length), [&] (std::size_t offset, std::size_t n)
    {
        DelayLineData data;
        data.bus = BlockBus (0.0f, io.data() + offset);
        data.time.set (ValueContainer (0.0f, times.data(), nullptr, offset));
        data.glide.set (ValueContainer (50.0f));
        line->process (data, n, { 0, 0, false });
    });

    const auto distanceAt = [&] (std::size_t t) { return (double) t - (double) io[t] / slope; };

    double largestStep = 0.0;

    for (std::size_t t = 250000; t + 1 < length; ++t)
        largestStep = std::max (largestStep, std::fabs (distanceAt (t + 1) - distanceAt (t)));

    EXPECT_NEAR (distanceAt (249000), 64.0 + 192000.0 + 1.0, 0.05);
    EXPECT_NEAR (distanceAt (length - 1), 64.0 + 216000.0 + 1.0, 0.05) << "the glide arrives at its target";
    EXPECT_LT (largestStep, 11.0) << "the read position moves smoothly, without a jump at the end";
}

TEST (DelayLine, SetsTheModeOfEveryHeadAndIgnoresWritesToMissingLines)
{
    DelayLine line (3, storeMs, false, true);
    line.setInterpolationMode (DelayRead::crossfade);

    for (std::size_t i = 0; i < line.getNumLines(); ++i)
        EXPECT_EQ (line.getReader (i).getInterpolationMode(), DelayRead::crossfade);

    line.prepare (3, rate);
    const std::vector<float> samples (10, 1.0f);
    line.write (samples.data(), samples.size(), 3);
    line.write (samples.data(), samples.size(), 1);

    EXPECT_EQ (line.getWriter (0).getWritePosition(), 4);
    EXPECT_EQ (line.getWriter (1).getWritePosition(), 14);
}

TEST (DelayLine, MoreChannelsThanLinesPrepareAndProcessOnlyTheLines)
{
    auto line = std::make_shared<DelayLine> (1, storeMs, true, false);
    line->prepare (2, rate);
    attachPool (*line);

    ChannelBuffers io (2, 512, 1.0f);
    DelayLineData data;
    data.bus = BlockBus (0.0f, nullptr, io.table());
    data.time.set (ValueContainer (2.0f));
    line->process (data, 512, { 0, 1, false });

    EXPECT_TRUE (std::all_of (io.channel (1).begin(), io.channel (1).end(), [] (float s) { return s == 1.0f; }));
}

//==============================================================================
/** The crossfade read: each period boundary hands the tap that has just faded out the
    delay of that moment, and the next period blends towards it with sin^2 / cos^2. */
struct CrossfadeReference
{
    const std::vector<float>& x;
    std::size_t length;

    double tap (std::size_t t, double delay) const { return readAt (x, (double) t - 64.0 - delay, Interpolation::linear); }

    /** Weight of the tap faded in, k samples into a period. */
    double weightIn (std::size_t k) const
    {
        const auto s = std::sin (1.5707963267948966 * (double) k / (double) length);
        return s * s;
    }
};

std::vector<float> runCrossfade (const std::vector<float>& x, const std::vector<float>& times, float glideMs,
                                 const BlockPartition& partition)
{
    auto line = std::make_shared<DelayLine> (1, storeMs, true, false);
    line->setInterpolationMode (DelayRead::crossfade);
    line->prepare (1, rate);
    attachPool (*line);

    auto io = x;

    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        DelayLineData data;
        data.bus = BlockBus (0.0f, io.data() + offset);
        data.time.set (ValueContainer (0.0f, const_cast<float*> (times.data()), nullptr, offset));
        data.glide.set (ValueContainer (glideMs));
        line->process (data, n, { 0, 0, false });
    });

    return io;
}

TEST (DelayLineCrossfade, ReadsTheDelayFromTheFirstSampleAfterPrepare)
{
    const auto x = makeNoise (5000, 31);
    const std::vector<float> times (x.size(), 5.0f); // 240 samples

    // No fade from a stale tap: the current delay from sample 0 on.
    const auto expected = referenceDelay (x, 64.0 + 240.0, Interpolation::linear);

    for (const auto& partition : hostPartitions (x.size()))
        EXPECT_TRUE (matchesReference (runCrossfade (x, times, 10.0f, partition), expected, 0.0)) << partition.name;
}

TEST (DelayLineCrossfade, ASwitchIntoTheCrossfadeReadsTheDelayOfTheMoment)
{
    const auto x = makeNoise (8000, 34);
    constexpr std::size_t switchAt = 3000;

    // 5 ms, 240 samples; the four-point read lies one sample further back than the taps.
    std::vector<double> expected (x.size());
    const auto before = referenceDelay (x, 64.0 + 240.0 + 1.0, Interpolation::lagrange);
    const auto after = referenceDelay (x, 64.0 + 240.0, Interpolation::linear);

    for (std::size_t t = 0; t < x.size(); ++t)
        expected[t] = t < switchAt ? before[t] : after[t];

    for (const auto& partition : { fixedPartition (500, x.size()), fixedPartition (1000, x.size()) })
    {
        // Crossfade first, so the taps hold a delay from before the switches.
        auto line = std::make_shared<DelayLine> (1, storeMs, true, false);
        line->setInterpolationMode (DelayRead::crossfade);
        line->prepare (1, rate);
        attachPool (*line);

        auto io = x;
        const std::vector<float> first (x.size(), 1.5f);

        forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
        {
            line->setInterpolationMode (offset < 1000 ? DelayRead::crossfade : offset < switchAt ? DelayRead::lagrange : DelayRead::crossfade);

            DelayLineData data;
            data.bus = BlockBus (0.0f, io.data() + offset);
            data.time.set (ValueContainer (offset < 1000 ? 1.5f : 5.0f));
            data.glide.set (ValueContainer (0.0f));
            line->process (data, n, { 0, 0, false });
        });

        EXPECT_TRUE (matchesReference (io, expected, 2.0e-6, 1000 + 64 + 305)) << partition.name;
    }
}

TEST (DelayLine, AClearSilencesEveryReadUntilTheStoreIsWrittenAgain)
{
    const auto x = makeNoise (3 * 4096, 35);
    constexpr std::size_t clearAt = 5000;

    // What the reads may find: nothing from before the clear.
    auto heard = x;
    std::fill (heard.begin(), heard.begin() + clearAt, 0.0f);

    std::vector<float> swept (x.size());

    for (std::size_t t = 0; t < swept.size(); ++t)
        swept[t] = 12.0f + 8.0f * (float) std::sin ((double) t * 0.002);

    struct Case
    {
        std::int32_t mode;
        float timeMs;
        bool sweep;
    };

    const Case cases[] {
        { DelayRead::linear, 64.0f / 48.0f, false },   { DelayRead::lagrange, 64.0f / 48.0f, false },
        { DelayRead::lagrange, 12.3f, false },         { DelayRead::linear, 12.3f, false },
        { DelayRead::lagrange, storeMs, false },       { DelayRead::crossfade, 10.0f, false },
        { DelayRead::lagrange, 0.0f, true },           { DelayRead::linear, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        for (const auto& partition : { fixedPartition (64, x.size()), fixedPartition (1000, x.size()), randomPartition (x.size(), 3, 700) })
        {
            auto line = std::make_shared<DelayLine> (1, storeMs, true, false);
            line->setInterpolationMode (c.mode);
            line->prepare (1, rate);
            attachPool (*line);

            // One call of the line over n samples of signal from offset.
            const auto runPiece = [&] (DelayLine& unit, std::vector<float>& signal, std::size_t offset, std::size_t n)
            {
                if (n == 0)
                    return;

                DelayLineData data;
                data.bus = BlockBus (0.0f, signal.data() + offset);
                data.time.set (c.sweep ? ValueContainer (0.0f, swept.data() + offset) : ValueContainer (c.timeMs));
                data.glide.set (ValueContainer (0.0f));
                unit.process (data, n, { 0, 0, false });
            };

            auto io = x;
            auto cleared = false;

            forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
            {
                // The clear comes between two calls; the samples of this call up to the clear
                // go through a call of their own.
                if (! cleared && offset + n > clearAt)
                {
                    runPiece (*line, io, offset, clearAt - offset);
                    line->resetChannel (0);
                    cleared = true;
                    runPiece (*line, io, clearAt, offset + n - clearAt);
                    return;
                }

                runPiece (*line, io, offset, n);
            });

            // Against the same line that never heard what came before the clear.
            auto reference = std::make_shared<DelayLine> (1, storeMs, true, false);
            reference->setInterpolationMode (c.mode);
            reference->prepare (1, rate);
            attachPool (*reference);

            auto expected = heard;

            forEachBlock (fixedPartition (64, x.size()), [&] (std::size_t offset, std::size_t n)
            {
                runPiece (*reference, expected, offset, n);
            });

            EXPECT_TRUE (matchesReference (io, expected, 0.0, clearAt)) << "mode " << c.mode << ", " << c.timeMs << " ms"
                                                                         << (c.sweep ? " swept" : "") << ", " << partition.name;
            EXPECT_GT (peakOf (io, clearAt + 2000, io.size()), 0.1) << "what came after the clear is heard";
        }
    }
}

TEST (DelayLineCrossfade, AStepChangeBlendsTheTwoDelaysFromTheNextPeriodBoundary)
{
    const auto x = makeNoise (6000, 32);

    // The step lands inside the period that starts at 64 + 3 x 480 = 1504.
    constexpr std::size_t step = 1700;
    constexpr std::size_t boundary = 64 + 4 * 480;
    std::vector<float> times (x.size(), 5.0f);
    std::fill (times.begin() + step, times.end(), 10.0f); // 240 to 480 samples

    const CrossfadeReference reference { x, 480 };
    std::vector<double> expected (x.size());

    for (std::size_t t = 0; t < x.size(); ++t)
    {
        if (t < boundary)
            expected[t] = reference.tap (t, 240.0);
        else if (t < boundary + 480)
            expected[t] = reference.tap (t, 240.0) * (1.0 - reference.weightIn (t - boundary)) + reference.tap (t, 480.0) * reference.weightIn (t - boundary);
        else
            expected[t] = reference.tap (t, 480.0);
    }

    for (const auto& partition : hostPartitions (x.size()))
        EXPECT_TRUE (matchesReference (runCrossfade (x, times, 10.0f, partition), expected, 2.0e-6, 64 + 480))
            << partition.name;
}

TEST (DelayLineCrossfade, TheWeightsAddUpToOneAtEverySample)
{
    const std::vector<float> ones (4000, 1.0f);
    std::vector<float> times (ones.size(), 5.0f);
    std::fill (times.begin() + 1000, times.end(), 7.0f);

    // Once the store is full of ones, any blend of two taps reads one.
    const auto y = runCrossfade (ones, times, 3.0f, fixedPartition (100, ones.size()));
    EXPECT_TRUE (matchesReference (y, std::vector<float> (ones.size(), 1.0f), 1.0e-6, 700));
}

TEST (DelayLineCrossfade, AConstantDelayCostsOneTapAndGivesAPlainRead)
{
    // After the start-up fade, the reader's two taps agree and stay so.
    const auto x = makeNoise (3000, 33);
    const std::vector<float> times (x.size(), 5.0f);

    auto line = std::make_shared<DelayLine> (1, storeMs, true, false);
    line->setInterpolationMode (DelayRead::crossfade);
    line->prepare (1, rate);
    attachPool (*line);

    auto io = x;
    DelayLineData data;
    data.bus = BlockBus (0.0f, io.data());
    data.time.set (ValueContainer (0.0f, const_cast<float*> (times.data())));
    data.glide.set (ValueContainer (1.0f)); // 48 samples
    line->process (data, io.size(), { 0, 0, false });

    EXPECT_EQ (line->getReader (0).getTapA(), 240u);
    EXPECT_EQ (line->getReader (0).getTapB(), 240u);
    EXPECT_EQ (line->getReader (0).getCrossfadeLength(), 48u);
    EXPECT_TRUE (matchesReference (io, referenceDelay (x, 304.0, Interpolation::linear), 0.0, 64 + 2 * 48));
}

TEST (DelayLineCrossfade, ABadGlideTimeGivesTheShortestPeriod)
{
    for (const auto glide : { -5.0f, 0.0f, std::nanf (""), std::numeric_limits<float>::infinity() })
    {
        auto line = std::make_shared<DelayLine> (1, storeMs, true, false);
        line->setInterpolationMode (DelayRead::crossfade);
        line->prepare (1, rate);
        attachPool (*line);

        std::vector<float> io (200, 0.5f);
        DelayLineData data;
        data.bus = BlockBus (0.0f, io.data());
        data.time.set (ValueContainer (std::nanf ("")));
        data.glide.set (ValueContainer (glide));
        line->process (data, io.size(), { 0, 0, false });

        const auto expectedLength = std::isinf (glide) ? (std::uint64_t) 1 << 24 : 4u;
        EXPECT_EQ (line->getReader (0).getCrossfadeLength(), expectedLength) << glide;
        EXPECT_TRUE (allFinite (io)) << glide;
    }
}

//==============================================================================
TEST (DelayWrite, ACleanedWriteStoresEveryFiniteSampleFromTheSmallestKeptOnAndZeroForTheRest)
{
    constexpr auto largest = std::numeric_limits<float>::max();
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        std::vector<float> samples;
        bool sounds; // whether the store holds sound afterwards
    };

    const Case cases[] {
        { { 0.5f, -0.25f, largest, -largest, 1.0e-30f, -1.0e-30f }, true },
        { { nan, -nan, infinity, -infinity }, false },
        { { 9.9999e-31f, -9.9999e-31f, 1.0e-40f, -1.0e-45f, -0.0f, 0.0f }, false },
        { { 1.0e-20f, nan, -3.0f, 1.0e-38f, infinity, 2.0e-30f, -1.0e-31f }, true },
    };

    for (const auto& c : cases)
    {
        // Longer than a vector lane count and wrapped past the end of the store.
        std::vector<float> x;

        for (int r = 0; r < 23; ++r)
            x.insert (x.end(), c.samples.begin(), c.samples.end());

        DelayWrite store;
        store.prepare (rate, 1.0f);
        const auto length = (std::size_t) store.getLength();
        std::vector<float> before (length - x.size() / 2, 0.0f);
        store.write (before.data(), before.size());
        store.writeCleaned (x.data(), x.size());

        // The plain model: a finite sample of magnitude 1e-30 or more, else +0.
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const auto kept = std::isfinite (x[i]) && std::fabs (x[i]) >= 1.0e-30f;
            const auto expected = kept ? x[i] : 0.0f;
            const auto index = DelayWrite::guardSamples + (before.size() + i) % length;
            const auto stored = store.getSamples()[index];

            ASSERT_EQ (std::signbit (stored), std::signbit (expected)) << "sample " << i << " = " << x[i];
            ASSERT_EQ (stored, expected) << "sample " << i << " = " << x[i];
        }

        EXPECT_EQ (store.isSilent(), ! c.sounds) << "first sample " << c.samples[0];
        EXPECT_EQ (store.getWrittenCount(), before.size() + x.size());
    }
}

/** Heads of one channel in mode, prepared at the rate with a pool each. */
void prepareHeads (std::int32_t mode, std::initializer_list<DelayRead*> heads)
{
    for (auto* head : heads)
    {
        head->setInterpolationMode (mode);
        head->prepare (1, rate);
        attachPool (*head);
    }
}

/** The samples of one pass of readTwoHeadsThroughNoise: what it writes after each pass, and
    so what each pass must read. */
constexpr std::size_t noisePass = 64;

/** Two heads of each mode over one store, glided as given, read pass by pass through noise
    written after each pass, with the store cleared after pass clearedAfter. readPass (store,
    first, second, glide, pass index) reads both heads for the pass (noisePass samples) and
    checks them; at the end both heads stand alike. */
template <typename ReadPass>
void readTwoHeadsThroughNoise (std::initializer_list<std::int32_t> modes, std::initializer_list<float> glidesMs,
                               std::size_t passes, std::uint32_t seed, std::size_t clearedAfter, ReadPass&& readPass)
{
    constexpr auto pass = noisePass;

    for (const auto mode : modes)
    {
        for (const auto glideMs : glidesMs)
        {
            SCOPED_TRACE (::testing::Message() << "mode " << mode << ", glide " << glideMs);

            DelayWrite store;
            store.prepare (rate, storeMs);

            DelayRead first, second;

            prepareHeads (mode, { &first, &second });

            const auto x = makeNoise (pass * passes, seed);
            const ValueContainer glide (glideMs);

            for (std::size_t block = 0; block < passes; ++block)
            {
                readPass (store, first, second, glide, block);

                if (::testing::Test::HasFatalFailure())
                    return;

                if (block == clearedAfter)
                    store.clear();

                store.write (x.data() + block * pass, pass);
            }

            EXPECT_EQ (first.getGlidedDelay(), second.getGlidedDelay());
            EXPECT_EQ (first.getWriteTracker(), second.getWriteTracker());
        }
    }
}

TEST (DelayRead, ASingleTimeReadsAsTheSameTimeGivenAsABuffer)
{
    // Two heads over one store, one given each time as a single value and one as a buffer
    // holding it: through a start, a glided change, a settled stretch and a clear, they
    // read the same samples to the bit.
    constexpr auto pass = noisePass;
    std::vector<float> times (pass), a (pass), b (pass);

    readTwoHeadsThroughNoise ({ DelayRead::linear, DelayRead::lagrange }, { 0.0f, 3.0f }, 400, 17, 250,
                              [&] (DelayWrite& store, DelayRead& single, DelayRead& buffered, const ValueContainer& glide,
                                   std::size_t block)
                              {
                                  const auto ms = block < 100 ? 10.3f : 12.71f;
                                  std::fill (times.begin(), times.end(), ms);

                                  single.read (store, ValueContainer (ms), &glide, a.data(), pass);
                                  buffered.read (store, ValueContainer (0.0f, times.data()), &glide, b.data(), pass);

                                  for (std::size_t i = 0; i < pass; ++i)
                                      ASSERT_EQ (a[i], b[i]) << "sample " << block * pass + i;
                              });
}

TEST (DelayRead, AHeadPutBackWhereItStoodReadsOnAsItDidThen)
{
    // Two heads read alike; at every pass one reads two passes ahead, is put back where it
    // stood and reads the pass again: it finds what the other reads, to the bit, through a
    // glide, a change of time under way, a clear and every mode, and both read on alike.
    constexpr auto pass = noisePass;
    std::vector<float> a (pass), b (pass), ahead (2 * pass);
    DelayRead::Position stood;

    readTwoHeadsThroughNoise ({ DelayRead::linear, DelayRead::lagrange, DelayRead::crossfade }, { 0.0f, 40.0f }, 300, 19, 200,
                              [&] (DelayWrite& store, DelayRead& plain, DelayRead& putBack, const ValueContainer& glide,
                                   std::size_t block)
                              {
                                  const ValueContainer time (block < 100 ? 10.3f : block < 110 ? 14.9f : 12.71f);

                                  putBack.savePosition (stood);
                                  putBack.read (store, time, &glide, ahead.data(), 2 * pass);
                                  putBack.restorePosition (stood);
                                  putBack.read (store, time, &glide, b.data(), pass);
                                  plain.read (store, time, &glide, a.data(), pass);

                                  for (std::size_t i = 0; i < pass; ++i)
                                  {
                                      ASSERT_EQ (std::bit_cast<std::uint32_t> (a[i]), std::bit_cast<std::uint32_t> (b[i]))
                                          << "sample " << block * pass + i;
                                      ASSERT_EQ (std::bit_cast<std::uint32_t> (ahead[i]), std::bit_cast<std::uint32_t> (a[i]))
                                          << "sample " << block * pass + i;
                                  }
                              });
}

} // namespace
} // namespace Zenket::DSP
