#include "framework/units/DelayLine.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/*  The read head's moving-delay paths: the glide in chunks and the reads in lanes, against
    the head's own per-sample forms, against themselves over every host split and rate, and
    against a naive model of the glide and the interpolation. */

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

constexpr float sceneStoreMs = 60.0f;
constexpr double pi = 3.141592653589793;

/** One second of delay times and glide times in ms that takes a head through every path:
    a slow vibrato under a long glide, a step that settles, a glide time that moves while
    the delay does, no glide at all, a steady delay under a glide still on its way, and a
    fast vibrato under a short glide. automated marks samples whose glide comes as a buffer
    even when it holds one value, as a host's automation does. */
struct GlideScene
{
    explicit GlideScene (float sampleRate)
    {
        const auto length = (std::size_t) sampleRate;
        timesMs.resize (length);
        glidesMs.resize (length);
        automated.resize (length);

        for (std::size_t i = 0; i < length; ++i)
        {
            const auto t = (double) i / (double) sampleRate;
            double time = 10.0, glide = 50.0;
            bool buffer = false;

            if (t < 0.25)
            {
                time = 10.0 + 2.0 * std::sin (2.0 * pi * 1.5 * t);
            }
            else if (t < 0.4)
            {
                time = 20.0;
                glide = 5.0;
            }
            else if (t < 0.55)
            {
                time = 20.0 - 3.0 * std::sin (2.0 * pi * 2.0 * (t - 0.4));
                glide = 5.0 + 35.0 * (t - 0.4) / 0.15;
                buffer = true;
            }
            else if (t < 0.65)
            {
                time = 17.0 + std::sin (2.0 * pi * 3.0 * t);
                glide = 0.0;
            }
            else if (t < 0.72)
            {
                time = 15.0;
                glide = 20.0;
                buffer = t >= 0.7;
            }
            else if (t < 0.8)
            {
                time = 15.0;
                glide = 20.0;
            }
            else
            {
                time = 15.0 + std::sin (2.0 * pi * 6.0 * t);
                glide = 1.0;
            }

            timesMs[i] = (float) time;
            glidesMs[i] = (float) glide;
            automated[i] = buffer ? 1 : 0;
        }
    }

    std::vector<float> timesMs, glidesMs;
    std::vector<std::uint8_t> automated;
};

struct HeadRun
{
    std::vector<float> output;

    /** The head's glided delay after each call, and the count of samples read by then. */
    std::vector<double> glided;
    std::vector<std::size_t> ends;
};

/** Writes x into a store and reads it with one head over the calls of partition, each call
    writing before it reads. A call whose times (or glide times) hold one value hands them
    over as a single value, as a steady parameter does; the rest as buffers. */
HeadRun runHead (const GlideScene& scene, const std::vector<float>& x, float sampleRate, const BlockPartition& partition,
                 std::int32_t mode, bool referencePaths)
{
    DelayWrite store;
    store.prepare (sampleRate, sceneStoreMs);

    DelayRead head;
    head.setInterpolationMode (mode);
    head.setReferencePaths (referencePaths);
    head.prepare (1, sampleRate);
    attachPool (head);

    HeadRun run;
    run.output.resize (x.size());
    auto times = scene.timesMs;
    auto glides = scene.glidesMs;

    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        const auto holdsOne = [n, offset] (const std::vector<float>& v)
        {
            return std::all_of (v.begin() + (std::ptrdiff_t) offset, v.begin() + (std::ptrdiff_t) (offset + n),
                                [&] (float value) { return value == v[offset]; });
        };

        const auto anyAutomated = std::any_of (scene.automated.begin() + (std::ptrdiff_t) offset,
                                               scene.automated.begin() + (std::ptrdiff_t) (offset + n),
                                               [] (std::uint8_t a) { return a != 0; });

        const auto time = holdsOne (times) ? ValueContainer (times[offset]) : ValueContainer (0.0f, times.data() + offset);
        const auto glide = holdsOne (glides) && ! anyAutomated ? ValueContainer (glides[offset])
                                                               : ValueContainer (0.0f, glides.data() + offset);

        store.write (x.data() + offset, n);
        head.read (store, time, &glide, run.output.data() + offset, n);
        run.glided.push_back (head.getGlidedDelay());
        run.ends.push_back (offset + n);
    });

    return run;
}

/** The index of the first sample where a and b differ in their bits, or -1. */
std::ptrdiff_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto at = std::mismatch (a.begin(), a.end(), b.begin(), b.end(),
                                   [] (float p, float q) { return std::bit_cast<std::uint32_t> (p) == std::bit_cast<std::uint32_t> (q); });
    return at.first == a.end() ? -1 : at.first - a.begin();
}

const std::vector<std::size_t> splitSizes { 1, 7, 64, 256, 4096 };

std::string caseName (float rate, std::size_t split, std::int32_t mode)
{
    return std::to_string ((int) rate) + " Hz, calls of " + std::to_string (split) + ", mode " + std::to_string (mode);
}

//==============================================================================
TEST (DelayReadGlide, ChunkedAndPlainFormsGiveTheSameOutputForEveryHostSplitAndRate)
{
    for (const auto rate : hostSampleRates)
    {
        const GlideScene scene (rate);
        const auto x = makeNoise (scene.timesMs.size(), 31);

        for (const auto mode : { (std::int32_t) DelayRead::lagrange, (std::int32_t) DelayRead::linear })
        {
            // Calls of one sample show the glided delay after every sample.
            const auto reference = runHead (scene, x, rate, fixedPartition (1, x.size()), mode, false);

            // The same samples and, in double precision, the same glided delay at the end of
            // every call.
            const auto matchesReferenceRun = [&] (const HeadRun& run)
            {
                if (const auto at = firstDifference (run.output, reference.output); at >= 0)
                    return ::testing::AssertionFailure() << "sample " << at << " differs";

                for (std::size_t k = 0; k < run.glided.size(); ++k)
                    if (run.glided[k] != reference.glided[run.ends[k] - 1])
                        return ::testing::AssertionFailure() << "the glided delay differs after sample " << run.ends[k] - 1;

                return ::testing::AssertionSuccess();
            };

            for (const auto split : splitSizes)
            {
                const auto partition = fixedPartition (split, x.size());
                const auto chunked = runHead (scene, x, rate, partition, mode, false);
                const auto plain = runHead (scene, x, rate, partition, mode, true);

                // However the calls are split, the chunked glide gives the same samples.
                EXPECT_TRUE (matchesReferenceRun (chunked)) << caseName (rate, split, mode);

                // The chunked sums round apart from the steps only in the last places of the
                // double-precision delay (after every call, so after every sample in calls of
                // one); once in single precision the reads agree within the tolerance of the
                // line's reference tests (in every case here they agree to the bit).
                for (std::size_t k = 0; k < chunked.glided.size(); ++k)
                {
                    ASSERT_NEAR (chunked.glided[k], plain.glided[k], 1.0e-12 * plain.glided[k])
                        << caseName (rate, split, mode) << ", call " << k;
                }

                EXPECT_TRUE (matchesReference (chunked.output, plain.output, 2.0e-6)) << caseName (rate, split, mode);
            }

            const auto random = runHead (scene, x, rate, randomPartition (x.size(), 5), mode, false);
            EXPECT_TRUE (matchesReferenceRun (random)) << rate << " Hz, random calls";
        }
    }
}

TEST (DelayReadGlide, LaneReadsMatchPointByPointReadsToTheBit)
{
    // Without a glide the delays are the targets themselves in both forms, so any
    // difference would be the reads'. The fast vibrato crosses whole samples inside chunks
    // of eight; the slow one holds them for many chunks.
    for (const auto rate : hostSampleRates)
    {
        GlideScene scene (rate);
        std::fill (scene.glidesMs.begin(), scene.glidesMs.end(), 0.0f);
        const auto x = makeNoise (scene.timesMs.size(), 37);

        for (const auto mode : { (std::int32_t) DelayRead::lagrange, (std::int32_t) DelayRead::linear })
        {
            for (const auto split : { (std::size_t) 7, (std::size_t) 64, (std::size_t) 4096 })
            {
                const auto partition = fixedPartition (split, x.size());
                const auto lanes = runHead (scene, x, rate, partition, mode, false);
                const auto points = runHead (scene, x, rate, partition, mode, true);
                EXPECT_EQ (firstDifference (lanes.output, points.output), -1) << caseName (rate, split, mode);
            }
        }
    }
}

/** The naive model: the delay in samples glided by a one-pole in double precision from the
    first target on, with the coefficient 1000 / (glide ms x rate) (1 without a glide), and
    the store read 64 samples behind the write, one more for the four-point read. */
std::vector<double> naiveGlidedRead (const GlideScene& scene, const std::vector<float>& x, float rate, std::int32_t mode)
{
    std::vector<double> y (x.size());
    double glided = (double) scene.timesMs[0] * (double) rate * 0.001;

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const auto target = (double) scene.timesMs[i] * (double) rate * 0.001;
        const auto glideMs = (double) scene.glidesMs[i];
        const auto a = glideMs == 0.0 ? 1.0 : std::min (1000.0 / (glideMs * (double) rate), 1.0);
        glided += a * (target - glided);

        const auto distance = 64.0 + glided + (mode == DelayRead::lagrange ? 1.0 : 0.0);
        y[i] = readAt (x, (double) i - distance, mode == DelayRead::lagrange ? Interpolation::lagrange : Interpolation::linear);
    }

    return y;
}

TEST (DelayReadGlide, AMovingGlidedDelayMatchesANaiveModelAtEveryRate)
{
    for (const auto rate : hostSampleRates)
    {
        const GlideScene scene (rate);

        // A low tone: a read position off by a few millionths of a sample moves it by less
        // than the tolerance, while a position off by a whole chunk's step would not.
        const auto x = makeSine (scene.timesMs.size(), 100.0, rate);

        for (const auto mode : { (std::int32_t) DelayRead::lagrange, (std::int32_t) DelayRead::linear })
        {
            const auto expected = naiveGlidedRead (scene, x, rate, mode);

            for (const auto split : { (std::size_t) 7, (std::size_t) 64 })
            {
                const auto run = runHead (scene, x, rate, fixedPartition (split, x.size()), mode, false);

                // From the first sample whose points all lie past the start of the signal.
                const auto from = (std::size_t) (0.02 * rate);
                EXPECT_TRUE (matchesReference (run.output, expected, mode == DelayRead::lagrange ? 2.0e-5 : 5.0e-5, from))
                    << caseName (rate, split, mode);
            }
        }
    }
}

TEST (DelayReadGlide, AFollowingHeadTakesOverAChunkInProgress)
{
    // A head that takes over another's timing in the middle of a chunk, as an idle line
    // does when it wakes, reads on exactly as the one it follows.
    const auto rate = 48000.0f;
    const GlideScene scene (rate);
    const auto x = makeNoise (scene.timesMs.size(), 41);

    DelayWrite store;
    store.prepare (rate, sceneStoreMs);

    DelayRead leader, follower;

    for (auto* head : { &leader, &follower })
    {
        head->prepare (1, rate);
        attachPool (*head);
    }

    std::vector<float> a (x.size()), b (x.size());
    const ValueContainer glide (50.0f);
    std::size_t offset = 0;

    auto times = scene.timesMs;

    // Calls that leave the leader in the middle of a chunk of eight.
    for (const auto n : { (std::size_t) 1003, (std::size_t) 6, (std::size_t) 2000 })
    {
        store.write (x.data() + offset, n);
        leader.read (store, ValueContainer (0.0f, times.data() + offset), &glide, a.data() + offset, n);
        offset += n;
    }

    follower.followTiming (leader);

    for (; offset + 64 <= 10000; offset += 64)
    {
        store.write (x.data() + offset, 64);
        const ValueContainer time (0.0f, times.data() + offset);
        leader.read (store, time, &glide, a.data() + offset, 64);
        follower.read (store, time, &glide, b.data() + offset, 64);

        for (std::size_t i = 0; i < 64; ++i)
            ASSERT_EQ (a[offset + i], b[offset + i]) << "sample " << offset + i;
    }
}

} // namespace
} // namespace Zenket::DSP
