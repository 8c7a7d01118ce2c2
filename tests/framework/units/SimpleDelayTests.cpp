/*
 * Checks that a delay by whole samples returns exact copies of earlier input, however the signal
 * is cut into blocks. A helper runs the signal through in place and may give each block its own
 * delay. The delay line carries its kept samples from one block to the next, so the tests also
 * look at what happens to them when the delay changes, a channel is reset or the channel count
 * shrinks.
 */
#include "framework/units/DelayLine.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

std::vector<float> runSimpleDelay (SimpleDelay& delay, const std::vector<float>& x, const BlockPartition& partition,
                                   const std::vector<std::uint64_t>& delays)
{
    auto io = x;
    std::size_t block = 0;

    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        SimpleDelayData data;
        data.bus = BlockBus (0.0f, io.data() + offset);
        // Block i takes delays[i], and later blocks repeat the last entry, so a single entry means
        // a constant delay. The list must not be empty, or size() - 1 wraps round.
        data.delay = delays[std::min (block++, delays.size() - 1)];
        delay.process (data, n, { 0, 0, false });
    });

    return io;
}

TEST (SimpleDelay, DelaysByWholeSamplesAcrossEveryPartition)
{
    struct Case
    {
        std::uint64_t capacity;
        std::uint64_t delay;
        // The smaller of delay and capacity - 1: 5000 in a buffer of 5000 gives 4999, and 7 in a
        // buffer of 1 gives 0.
        std::uint64_t expected;
    };

    const std::vector<Case> cases {
        { 5000, 0, 0 },       // passes the input through
        { 5000, 1, 1 },
        { 5000, 200, 200 },
        { 5000, 4999, 4999 }, // the longest delay that leaves room for the input
        { 5000, 5000, 4999 }, // beyond the buffer: taken as the longest
        { 100, 90, 90 },      // host blocks far longer than the buffer
        { 1, 7, 0 },
    };

    // 12365 samples, more than twice the largest capacity, so positions in the buffer have to
    // wrap.
    const auto x = makeNoise (3 * 4096 + 77, 41);

    for (const auto& c : cases)
    {
        const auto expected = referenceDelay (x, (double) c.expected, Interpolation::linear);

        for (const auto& partition : hostPartitions (x.size()))
        {
            SimpleDelay delay (c.capacity);
            delay.prepare (1, 48000.0f);

            EXPECT_TRUE (matchesReference (runSimpleDelay (delay, x, partition, { c.delay }), expected, 0.0))
                << "capacity " << c.capacity << ", delay " << c.delay << ", " << partition.name;
        }
    }
}

TEST (SimpleDelay, AChangedDelayContinuesFromTheKeptSamples)
{
    const auto x = makeNoise (2000, 42);

    struct Case
    {
        std::uint64_t from;
        std::uint64_t to;
    };

    for (const auto& c : { Case { 100, 40 }, Case { 40, 100 } })
    {
        SimpleDelay delay (5000);
        delay.prepare (1, 48000.0f);

        // The change comes with the second block, at sample 1000.
        const auto y = runSimpleDelay (delay, x, fixedPartition (1000, x.size()), { c.from, c.to });

        // From 100 to 40, samples 1000 to 1039 still play x[900] to x[939], and x[1000] follows at
        // 1040. From 40 to 100 the kept samples run out at 1040 and x[1000] arrives at 1100; the
        // gap between is not checked.
        for (std::size_t t = 1000; t < 1000 + std::min (c.from, c.to); ++t)
            EXPECT_EQ (y[t], x[t - c.from]) << "the kept samples come first, at " << t;

        for (auto t = (std::size_t) (1000 + c.to); t < y.size(); ++t)
            EXPECT_EQ (y[t], x[t - c.to]) << "then the new delay, at " << t;
    }
}

TEST (SimpleDelay, ResetsSilenceTheKeptSamplesAndStatesAreNeverRemoved)
{
    SimpleDelay delay (300);
    delay.prepare (2, 48000.0f);
    EXPECT_EQ (delay.getNumChannelStates(), 2u);

    ChannelBuffers io (2, 256, 1.0f);

    SimpleDelayData data;
    data.bus = BlockBus (0.0f, nullptr, io.table());
    data.delay = 100;
    delay.process (data, 256, { 0, 1, false });

    delay.resetChannel (1);

    // The block is exactly as long as the delay, so the output consists of kept samples alone:
    // ones on channel 0, zeros on the reset channel 1.
    ChannelBuffers next (2, 100, 0.0f);
    data.bus = BlockBus (0.0f, nullptr, next.table());
    delay.process (data, 100, { 0, 1, true });

    EXPECT_TRUE (std::all_of (next.channel (0).begin(), next.channel (0).end(), [] (float s) { return s == 1.0f; }));
    EXPECT_TRUE (std::all_of (next.channel (1).begin(), next.channel (1).end(), [] (float s) { return s == 0.0f; }));

    delay.prepare (1, 48000.0f);
    // Preparing for fewer channels keeps the second state.
    EXPECT_EQ (delay.getNumChannelStates(), 2u);
}

} // namespace
} // namespace Zenket::DSP
