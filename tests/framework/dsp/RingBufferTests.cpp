/*
 * Checks the ring buffer from the outside by writing numbered samples and comparing what its
 * consumer callback receives with worked values or a simple stream model. The tests set a length,
 * a sample rate and an interval, and most then register a recording consumer before the first
 * write, so that each call ends up in a vector. Positions and counts are compared through the
 * recorded calls, while sample values are compared separately against the copied store. The later
 * tests cover interval conversion, resizing, a zero length, an interval changed with samples
 * pending, and writing with no consumer.
 */
#include "framework/dsp/RingBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace Zenket::DSP
{
namespace
{

// One consumer call as received. The consumed count is relative to the write that triggered the
// call, not to the whole stream.
struct ConsumerCall
{
    std::size_t writePosition, length, filled, consumed;
    // A copy, because later samples in the same write may overwrite the store before the test
    // looks at it.
    std::vector<float> contents;

    // Leaves contents out, so expected calls can be written with an empty vector; tests that care
    // about the samples compare them on their own.
    bool operator== (const ConsumerCall& other) const
    {
        return writePosition == other.writePosition && length == other.length && filled == other.filled
            && consumed == other.consumed;
    }
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a call when an assertion
// fails.
void PrintTo (const ConsumerCall& call, std::ostream* os)
{
    *os << "{pos " << call.writePosition << ", len " << call.length << ", filled " << call.filled
        << ", consumed " << call.consumed << "}";
}

/** Records every consumer call, with a copy of the store's first `length` samples. */
std::vector<ConsumerCall>& recordCalls (RingBuffer<float>& ring, std::vector<ConsumerCall>& calls)
{
    // The lambda keeps a reference to the vector, so it must still exist whenever the ring is
    // written to.
    ring.setConsumer ([&calls] (const float* samples, std::size_t pos, std::size_t length, std::size_t filled, std::size_t consumed)
                      { calls.push_back ({ pos, length, filled, consumed, std::vector<float> (samples, samples + length) }); });
    return calls;
}

// Consecutive values make each sample identify its place in the stream, and whole numbers this
// small are exact in a float, so equality comparisons are reliable.
std::vector<float> ramp (std::size_t count, float start = 1.0f)
{
    std::vector<float> samples (count);

    for (std::size_t i = 0; i < count; ++i)
        samples[i] = start + static_cast<float> (i);

    return samples;
}

TEST (RingBufferTests, TenSamplesIntoLengthEightWithIntervalFourCallTheConsumerTwice)
{
    RingBuffer<float> ring;
    ring.setSize (8);
    ring.setSampleRate (1000.0f);
    // At 1000 Hz one millisecond is one sample, so the interval in milliseconds is also the
    // interval in samples.
    ring.setInterval (4.0f);
    ASSERT_EQ (ring.getIntervalSamples(), 4u);

    std::vector<ConsumerCall> calls;
    recordCalls (ring, calls);

    const auto input = ramp (10);
    ring.write (input.data(), input.size());

    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0], (ConsumerCall { 4, 8, 4, 4, {} }));
    EXPECT_EQ (calls[1], (ConsumerCall { 0, 8, 4, 8, {} }));
    // Only the first four slots have been written at the first call, so the rest are not compared.
    EXPECT_EQ ((std::vector<float> (calls[0].contents.begin(), calls[0].contents.begin() + 4)), ramp (4));
    EXPECT_EQ (calls[1].contents, ramp (8));

    // Samples 9 and 10 wrap round into slots 0 and 1 and stay pending, two short of the next
    // interval.
    EXPECT_EQ (ring.getFilled(), 2u);
    EXPECT_EQ (ring.getWritePosition(), 2u);
    EXPECT_EQ (ring.getStorage()[0], 9.0f);
    EXPECT_EQ (ring.getStorage()[1], 10.0f);

    // Two more samples complete the pending interval.
    const auto more = ramp (2, 11.0f);
    ring.write (more.data(), more.size());
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[2], (ConsumerCall { 4, 8, 4, 2, {} }));
}

TEST (RingBufferTests, ManySmallWritesMatchAStreamModel)
{
    struct Case
    {
        std::size_t length, interval, maxWrite;
    };

    // The cases include an interval that does not divide the length (16 and 5), writes longer than
    // the whole buffer (7 and 20), a call for every sample, and an interval longer than the buffer
    // (6 and 9).
    for (const auto& c : std::vector<Case> { { 8, 4, 3 }, { 16, 5, 7 }, { 7, 7, 20 }, { 10, 1, 4 }, { 6, 9, 5 } })
    {
        SCOPED_TRACE (::testing::Message() << "length " << c.length << ", interval " << c.interval << ", writes up to " << c.maxWrite);

        RingBuffer<float> ring (c.length);
        ring.setSize (c.length);
        ring.setSampleRate (1000.0f);
        ring.setInterval (static_cast<float> (c.interval));
        ASSERT_EQ (ring.getIntervalSamples(), c.interval);

        std::vector<ConsumerCall> calls;
        recordCalls (ring, calls);

        std::mt19937 random (1234);
        // Zero is in the range, so empty writes are exercised too.
        std::uniform_int_distribution<std::size_t> writeSize (0, c.maxWrite);
        std::vector<float> stream;
        std::vector<std::size_t> callEnds;

        for (int w = 0; w < 200; ++w)
        {
            const auto input = ramp (writeSize (random), static_cast<float> (stream.size()) + 1.0f);
            const auto callsBefore = calls.size();
            const auto streamBefore = stream.size();
            ring.write (input.data(), input.size());
            stream.insert (stream.end(), input.begin(), input.end());

            // The model: one call each time the total count crosses a multiple of the interval.
            std::vector<ConsumerCall> expected;

            // With interval 5 and 7 samples before a write of 7, the first end is (7 / 5 + 1) * 5
            // = 10 and the next, 15, is past 14: one call, with 3 consumed. A count already on a
            // multiple starts at the following one, since the earlier write reported it.
            for (auto end = (streamBefore / c.interval + 1) * c.interval; end <= stream.size(); end += c.interval)
                expected.push_back ({ end % c.length, c.length, c.interval, end - streamBefore, {} });

            ASSERT_EQ (calls.size() - callsBefore, expected.size());

            for (std::size_t i = 0; i < expected.size(); ++i)
            {
                const auto& call = calls[callsBefore + i];
                ASSERT_EQ (call, expected[i]);

                // The newest min(length, samples so far) samples end just before the write position.
                const auto end = streamBefore + call.consumed;

                // The limit keeps early calls from looking back before the first sample. Adding
                // the length before subtracting keeps the unsigned index from wrapping below zero:
                // position 0, back 1, length 8 gives slot 7.
                for (std::size_t back = 1; back <= std::min (c.length, end); ++back)
                    ASSERT_EQ (call.contents[(call.writePosition + c.length - back) % c.length], stream[end - back]);
            }

            ASSERT_EQ (ring.getFilled(), stream.size() % c.interval);
            ASSERT_EQ (ring.getWritePosition(), stream.size() % c.length);
        }
    }
}

TEST (RingBufferTests, IntervalIsMillisecondsOfSamplesAtLeastOne)
{
    struct Case
    {
        float sampleRate, ms;
        std::size_t length, expected;
    };

    // The first row works out as 44100 * 60 / 1000 = 2646. The last expects 2^53, far above its
    // length of 16, so a long interval is not cut down to the buffer length.
    const std::vector<Case> cases {
        { 44100.0f, 60.0f, 8192, 2646 },
        { 48000.0f, 10.0f, 4096, 480 },
        { 44100.0f, 0.0f, 4096, 4096 },  // whole length
        { 44100.0f, -5.0f, 300, 300 },
        { 44100.0f, 0.01f, 4096, 1 },    // 0.441 samples truncates to 0
        { 0.0f, 60.0f, 4096, 1 },        // sample rate not set yet
        { 44100.0f, 3.0e38f, 16, 9007199254740992u },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.ms << " ms at " << c.sampleRate << " Hz");

        RingBuffer<float> ring;
        ring.setSampleRate (c.sampleRate);
        ring.setSize (c.length);
        ring.setInterval (c.ms);
        EXPECT_EQ (ring.getIntervalSamples(), c.expected);
        // The milliseconds read back as they were set, even when negative or when the sample count
        // fell back to another value.
        EXPECT_EQ (ring.getIntervalMs(), c.ms);
    }
}

TEST (RingBufferTests, SetSizeGrowsTheStoreOnlyWhenTooSmallAndRestartsAtZero)
{
    RingBuffer<float> ring (16);
    ring.setSampleRate (1000.0f);
    ring.setInterval (0.0f);
    // Kept to show that shrinking to 10 reuses the same 16-sample allocation.
    const auto* before = ring.getStorage().getData();

    const auto input = ramp (5);
    ring.write (input.data(), input.size());
    ring.setSize (10);

    EXPECT_EQ (ring.getStorage().getData(), before);
    EXPECT_EQ (ring.getStorage().getSize(), 16u);
    EXPECT_EQ (ring.getLength(), 10u);
    EXPECT_EQ (ring.getWritePosition(), 0u);
    EXPECT_EQ (ring.getIntervalSamples(), 10u); // recomputed from 0 ms: the whole length

    ring.setSize (40);
    EXPECT_EQ (ring.getStorage().getSize(), 40u);
    EXPECT_EQ (ring.getLength(), 40u);

    // Growing leaves no trace of the five samples written earlier.
    for (std::size_t i = 0; i < 40; ++i)
        ASSERT_EQ (ring.getStorage()[i], 0.0f);
}

TEST (RingBufferTests, ZeroSizeIsClampedToOneSoWritesEnd)
{
    RingBuffer<float> ring;
    ring.setSize (0);
    ring.setInterval (0.0f);
    EXPECT_EQ (ring.getLength(), 1u);
    EXPECT_EQ (ring.getIntervalSamples(), 1u);

    std::vector<ConsumerCall> calls;
    recordCalls (ring, calls);

    const auto input = ramp (3);
    // Each sample fills the one-slot buffer and completes an interval, so the position returns to
    // 0 every time.
    ring.write (input.data(), input.size());

    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[2], (ConsumerCall { 0, 1, 1, 3, {} }));
    EXPECT_EQ (calls[2].contents[0], 3.0f);
}

TEST (RingBufferTests, AnIntervalShortenedBelowThePendingCountHandsThemOnAtTheNextWrite)
{
    RingBuffer<float> ring;
    ring.setSize (8);
    ring.setSampleRate (1000.0f);
    ring.setInterval (6.0f);

    std::vector<ConsumerCall> calls;
    recordCalls (ring, calls);

    const auto input = ramp (5);
    ring.write (input.data(), input.size());
    ASSERT_TRUE (calls.empty());

    ring.setInterval (2.0f);
    const auto more = ramp (3, 6.0f);
    ring.write (more.data(), more.size());

    ASSERT_EQ (calls.size(), 2u);
    // The five pending samples already exceed the new interval of 2, so they are handed on before
    // any new sample is taken: consumed is 0 and filled is 5, more than the interval. Two new
    // samples then make the second call, and the third stays pending.
    EXPECT_EQ (calls[0], (ConsumerCall { 5, 8, 5, 0, {} }));
    EXPECT_EQ (calls[1], (ConsumerCall { 7, 8, 2, 2, {} }));
    EXPECT_EQ (ring.getFilled(), 1u);
}

TEST (RingBufferTests, WritesWithoutAConsumerStillAdvance)
{
    RingBuffer<double> ring;
    ring.setSize (4);
    ring.setSampleRate (1000.0f);
    ring.setInterval (3.0f);

    const std::vector<double> input { 1.0, 2.0, 3.0, 4.0, 5.0 };
    ring.write (input.data(), input.size());

    // Five samples in a buffer of four leave the position at 5 % 4 = 1, and the pending count
    // still restarts after three, leaving 2.
    EXPECT_EQ (ring.getWritePosition(), 1u);
    EXPECT_EQ (ring.getFilled(), 2u);
    EXPECT_EQ (ring.getStorage()[0], 5.0);
}

} // namespace
} // namespace Zenket::DSP
