#include "framework/parameters/ParameterValue.h"

#include "framework/parameters/Parameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Zenket::DSP
{
namespace
{

constexpr double sampleRate = 48000.0;

/** Reads every sample of the value's plain buffer over several blocks. */
std::vector<float> render (ContinuousParameterValue& value, std::size_t total, std::size_t blockSize)
{
    std::vector<float> samples;

    while (samples.size() < total)
    {
        const auto n = std::min (blockSize, total - samples.size());
        value.beginBlock (n);

        ValueContainer out;
        value.getBlockValue (out, nullptr);

        for (std::size_t i = 0; i < n; ++i)
            samples.push_back (out.getSample (0, i));

        value.endBlock (n);
    }

    return samples;
}

/** A pool with the given arrays of two channels, as the DSP core sizes it. */
std::shared_ptr<BufferPool<float>> makePool (std::size_t numArrays, std::size_t numChannels = 2)
{
    auto pool = std::make_shared<BufferPool<float>>();
    pool->publishSizes (0, numArrays, numChannels);
    pool->update();
    return pool;
}

struct CountingRegistry : Visualizable::Listener
{
    void addVisualizable (Visualizable*) override { ++added; }
    void removeVisualizable (Visualizable*) override { ++removed; }

    int added = 0;
    int removed = 0;
};

struct StopReceiver
{
    void visualizerDataReady (const ParameterId&, const float*, std::size_t, float, float, float) { ++ready; }
    void visualizerStopped (const ParameterId&) { ++stopped; }

    int ready = 0;
    int stopped = 0;
};

/** A modulated value as the modulation system leaves it: prepared, with a pool and a
    per-channel request. */
struct Modulated
{
    explicit Modulated (bool perChannel = true)
    {
        value.setBufferPool (pool);
        value.getVisualizer().setListener (&registry);
        value.prepare (2, sampleRate);
        value.setPerChannelValues (perChannel);
    }

    std::shared_ptr<BufferPool<float>> pool = makePool (1);
    CountingRegistry registry;
    ContinuousParameterValue value { ParameterId::of (7), 0.5f, 0.02f };
};

//==============================================================================
TEST (ContinuousParameterValue, TheFirstBlockHoldsTheInitialValue)
{
    ContinuousParameterValue value (ParameterId::of (1), 0.25f, 0.02f);
    value.prepare (2, sampleRate);

    const auto samples = render (value, 64, 64);

    for (const auto sample : samples)
        ASSERT_EQ (sample, 0.25f);
}

TEST (ContinuousParameterValue, AChangeBeforeTheFirstBlockDoesNotRampFromZero)
{
    // Start-up pushes defaults and host values before any audio has run.
    ContinuousParameterValue value (ParameterId::of (1), 0.25f, 0.02f);
    value.prepare (1, sampleRate);
    value.setValue (0.75f);

    const auto samples = render (value, 64, 64);

    for (const auto sample : samples)
        ASSERT_EQ (sample, 0.75f);
}

TEST (ContinuousParameterValue, RampsLinearlyOverTheRampTime)
{
    struct Case
    {
        float from;
        float to;
        float rampTime;
        double rate;
        std::size_t expectedLength;
        std::size_t blockSize;
    };

    const std::vector<Case> cases {
        { 0.0f, 1.0f, 0.02f, 48000.0, 960, 256 },
        { 0.0f, 1.0f, 0.02f, 48000.0, 960, 1000 },
        { -1.0f, 3.0f, 0.01f, 44100.0, 441, 64 },
        { 0.5f, 0.25f, 0.0f, 48000.0, 1, 32 },   // ramp time 0 still takes one sample
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << " to " << c.to << " over " << c.rampTime << " s at " << c.rate
                                         << " in blocks of " << c.blockSize);

        ContinuousParameterValue value (ParameterId::of (1), c.from, c.rampTime);
        value.prepare (1, c.rate);
        render (value, 100, 100);

        value.setValue (c.to);
        EXPECT_EQ (value.getTargetValue(), c.to);

        const auto samples = render (value, c.expectedLength + 300, c.blockSize);

        // Sample k of the stream after the change: from + (to - from) * min (k, L) / L,
        // so the first sample repeats the old value and sample L is the target.
        for (std::size_t k = 0; k < samples.size(); ++k)
        {
            const auto fraction = (double) std::min (k, c.expectedLength) / (double) c.expectedLength;
            const auto expected = (double) c.from + ((double) c.to - (double) c.from) * fraction;
            ASSERT_NEAR (samples[k], expected, 1.0e-4) << "sample " << k;
        }

        EXPECT_EQ (samples.back(), c.to);
    }
}

TEST (ContinuousParameterValue, ReportsItsRampTimeAndAPlainBuffer)
{
    ContinuousParameterValue value (ParameterId::of (1), 0.0f, 0.05f);
    EXPECT_FLOAT_EQ (value.getRampTime(), 0.05f);

    value.prepare (2, sampleRate);
    value.beginBlock (16);

    ValueContainer out;
    value.getBlockValue (out, nullptr);
    EXPECT_NE (out.buffer, nullptr);
    EXPECT_EQ (out.channelBuffers, nullptr);

    ValueContainer empty (5.0f, out.buffer);
    value.getEmptyValue (empty);
    EXPECT_TRUE (empty.isConstant());
    EXPECT_EQ (empty.value, 0.0f);
}

TEST (ContinuousParameterValue, ABlockLongerThanTheRampBufferWritesNoFurther)
{
    ContinuousParameterValue value (ParameterId::of (1), 2.0f, 0.02f);
    value.prepare (1, sampleRate);
    value.beginBlock (2 * bufferPoolBufferSize);

    ValueContainer out;
    value.getBlockValue (out, nullptr);
    EXPECT_EQ (out.getSample (0, bufferPoolBufferSize - 1), 2.0f);
}

//==============================================================================
TEST (ContinuousParameterValue, PerChannelValuesPostOneDisplayValueWhenChannelsAgree)
{
    struct Case
    {
        const char* name;
        float channel1Offset;
        std::int64_t expectedCount;
        std::vector<float> expectedValues;
    };

    const std::vector<Case> cases {
        { "equal channels", 0.0f, 1, { 0.5f } },
        { "different channels", 0.25f, 2, { 0.5f, 0.75f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Modulated m;
        auto& data = m.value.getVisualizer().getVisualizerData();

        m.value.beginBlock (32);
        EXPECT_TRUE (m.value.holdsChannelValues());

        // A modulation node reads first and adds its contribution in place.
        ValueContainer first;
        m.value.getBlockValue (first, nullptr);
        ASSERT_NE (first.channelBuffers, nullptr);

        for (std::size_t i = 0; i < 32; ++i)
            first.channelBuffers[1][i] += c.channel1Offset;

        // A block reads the modulated channels.
        ValueContainer later;
        m.value.getBlockValue (later, nullptr);
        EXPECT_EQ (later.channelBuffers, first.channelBuffers);

        EXPECT_EQ (data.numValues.load(), c.expectedCount);
        ASSERT_EQ (data.getNumValues(), c.expectedValues.size());

        for (std::size_t i = 0; i < c.expectedValues.size(); ++i)
            EXPECT_FLOAT_EQ (data.postedValues[i], c.expectedValues[i]);

        EXPECT_EQ (m.value.getVisualizer().getState(), VisualizableState::active);
        EXPECT_EQ (m.registry.added, 1);
        EXPECT_EQ (data.changed.load(), 1);
    }
}

TEST (ContinuousParameterValue, ChannelsThatBecomeEqualAgainReportOneValue)
{
    Modulated m;
    auto& data = m.value.getVisualizer().getVisualizerData();

    const auto block = [&] (float channel1Offset)
    {
        m.value.beginBlock (32);
        ValueContainer out;
        m.value.getBlockValue (out, nullptr);

        for (std::size_t i = 0; i < 32; ++i)
            out.channelBuffers[1][i] += channel1Offset;

        m.value.getBlockValue (out, nullptr);
        m.value.endBlock (32);
    };

    block (0.25f);
    ASSERT_EQ (data.getNumValues(), 2u);
    data.changed.store (0);

    block (0.0f);
    ASSERT_EQ (data.getNumValues(), 1u);
    EXPECT_EQ (data.postedValues[0], 0.5f);
    EXPECT_EQ (data.changed.load(), 1) << "the display must learn that one value is left";
}

TEST (ContinuousParameterValue, ALayoutChangeDuringASubBlockKeepsWhatANodeAdded)
{
    Modulated m (false);
    m.value.beginBlock (16);

    // A node reads channel 0 and adds to it in place ...
    ValueContainer node;
    m.value.getBlockValue (node, nullptr);
    ASSERT_NE (node.buffer, nullptr);

    for (std::size_t i = 0; i < 16; ++i)
        node.buffer[i] += 0.25f;

    // ... then the layout switches to per channel while the sub-block still runs.
    m.value.setPerChannelValues (true);

    ValueContainer reader;
    m.value.getBlockValue (reader, nullptr);
    EXPECT_EQ (reader.channelBuffers, nullptr) << "the layout holds for the whole sub-block";
    EXPECT_EQ (reader.getSample (0, 15), 0.75f);
    m.value.endBlock (16);

    // From the next sub-block on, readers get one buffer per channel.
    m.value.beginBlock (16);
    m.value.getBlockValue (reader, nullptr);
    EXPECT_NE (reader.channelBuffers, nullptr);
    EXPECT_EQ (reader.getSample (1, 0), 0.5f);
}

TEST (ContinuousParameterValue, ChannelsAreCopiedOncePerSubBlockAndVoice)
{
    Modulated m;
    int voiceA = 0, voiceB = 0;

    m.value.beginBlock (16);

    ValueContainer first;
    m.value.getBlockValue (first, &voiceA);
    first.channelBuffers[0][3] = 9.0f;

    ValueContainer sameVoice;
    m.value.getBlockValue (sameVoice, &voiceA);
    EXPECT_EQ (sameVoice.channelBuffers, first.channelBuffers);
    EXPECT_EQ (sameVoice.channelBuffers[0][3], 9.0f);

    // Another voice restarts from the ramp.
    ValueContainer otherVoice;
    m.value.getBlockValue (otherVoice, &voiceB);
    EXPECT_EQ (otherVoice.channelBuffers[0][3], 0.5f);

    // So does the next sub-block.
    m.value.endBlock (16);
    m.value.beginBlock (16);
    otherVoice.channelBuffers[1][0] = 4.0f;
    m.value.getBlockValue (otherVoice, &voiceB);
    EXPECT_EQ (otherVoice.channelBuffers[1][0], 0.5f);
}

TEST (ContinuousParameterValue, WithoutPerChannelLayoutReadersGetChannelZeroAsOneBuffer)
{
    Modulated m (false);
    m.value.beginBlock (16);

    ValueContainer out;
    m.value.getBlockValue (out, nullptr);

    EXPECT_TRUE (m.value.holdsChannelValues());
    EXPECT_EQ (out.channelBuffers, nullptr);
    ASSERT_NE (out.buffer, nullptr);
    EXPECT_EQ (out.buffer[15], 0.5f);
    EXPECT_EQ (m.value.getVisualizer().getVisualizerData().numValues.load(), 1);
}

TEST (ContinuousParameterValue, WithdrawingTheRequestStopsTheDisplayOnce)
{
    Modulated m;
    StopReceiver receiver;
    auto& data = m.value.getVisualizer().getVisualizerData();

    m.value.beginBlock (16);
    ValueContainer out;
    m.value.getBlockValue (out, nullptr);
    m.value.endBlock (16);
    ASSERT_EQ (m.pool->getBufferArrays().getNumLendable(), 0u);

    m.value.clearLayoutChanged();

    for (int block = 0; block < 3; ++block)
    {
        m.value.beginBlock (16);

        // The core hands over between the values' beginBlock and endBlock.
        data.handOver (ParameterId::of (7), receiver);
        m.value.endBlock (16);
    }

    EXPECT_FALSE (m.value.holdsChannelValues());
    EXPECT_EQ (m.pool->getBufferArrays().getNumLendable(), 1u);
    EXPECT_EQ (receiver.stopped, 1);
    EXPECT_EQ (m.registry.removed, 1);
    EXPECT_EQ (m.value.getVisualizer().getState(), VisualizableState::inactive);

    // Back to the plain ramp buffer.
    m.value.getBlockValue (out, nullptr);
    EXPECT_EQ (out.channelBuffers, nullptr);
}

TEST (ContinuousParameterValue, AValueThatNeverDisplayedReportsNoStop)
{
    Modulated m;
    StopReceiver receiver;

    m.value.beginBlock (16);
    m.value.endBlock (16);
    m.value.clearLayoutChanged();
    m.value.beginBlock (16);
    m.value.getVisualizer().getVisualizerData().handOver (ParameterId::of (7), receiver);
    m.value.endBlock (16);

    EXPECT_EQ (receiver.stopped, 0);
}

TEST (ContinuousParameterValue, SaysItsCopiesHoldOneValueOnlyWhenEachDoes)
{
    // Blocks of 256 at 48 kHz: the 20 ms ramp of a change spans four blocks and ends inside
    // the fourth. Each row: the blocks' new values (none: NaN), smoothed or jumping.
    struct Row
    {
        const char* name;
        std::vector<float> changes;
        bool smooth;
        std::size_t blockSize;
    };

    constexpr auto none = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        { "settled", { none, none, none }, true, 256 },
        { "a smoothed change", { none, 0.9f, none, none, none, none, none, none }, true, 256 },
        { "a jump", { none, 0.9f, none, 0.1f, none }, false, 256 },
        { "changes in short blocks", { 0.2f, none, 0.7f, none, none, none }, true, 64 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Modulated m;
        std::size_t claimed = 0;

        for (std::size_t block = 0; block < row.changes.size(); ++block)
        {
            if (! std::isnan (row.changes[block]))
            {
                m.value.setValue (row.changes[block]);

                // A reset makes the value stand at its target from the next block: a jump.
                if (! row.smooth)
                    m.value.reset();
            }

            // Two sub-blocks, the second at an offset, as the core splits at events.
            const auto half = row.blockSize / 2;

            for (const auto offset : { std::size_t { 0 }, half })
            {
                m.value.beginBlockAt (offset, half);

                ValueContainer out;
                m.value.getBlockValue (out, nullptr);
                ASSERT_NE (out.channelBuffers, nullptr);

                auto each = true;

                for (std::size_t c = 0; c < 2; ++c)
                {
                    const auto* x = out.getChannelPointer (c);
                    each = each && std::all_of (x, x + half, [&] (float v) { return v == x[0]; });
                }

                SCOPED_TRACE (block);
                EXPECT_TRUE (! m.value.gaveHeldCopies() || each);
                if (m.value.gaveHeldCopies())
                    ++claimed;

                // A reader that wrote into the copies: the next one is not told they hold.
                out.getChannelPointer (1)[half - 1] += 1.0f;
                ValueContainer again;
                m.value.getBlockValue (again, nullptr);
                EXPECT_FALSE (m.value.gaveHeldCopies());

                m.value.endBlock (half);
            }
        }

        // A settled block says so.
        EXPECT_GT (claimed, 0u);
    }
}

TEST (ContinuousParameterValue, CopiesToWriteEndAsTheFullCopiesOnceTheUnwrittenAreFilled)
{
    // Settled blocks, a smoothed change through them, and sub-blocks at an offset. Two
    // values alike: one gives its copies in full, the other as first samples where they
    // hold; a reader writes channel 0 in full and leaves channel 1 for the fill, or writes
    // both (nothing left to fill).
    constexpr auto none = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> changes { none, none, 0.9f, none, none, none, none, none, none };

    for (const std::uint64_t written : { std::uint64_t { 1 }, std::uint64_t { 3 } })
    {
        SCOPED_TRACE (written);
        Modulated full, toWrite;
        std::size_t fromFirst = 0;

        for (const auto change : changes)
        {
            for (auto* m : { &full, &toWrite })
                if (! std::isnan (change))
                    m->value.setValue (change);

            for (const auto offset : { std::size_t { 0 }, std::size_t { 128 } })
            {
                ValueContainer a, b;
                full.value.beginBlockAt (offset, 128);
                toWrite.value.beginBlockAt (offset, 128);
                full.value.getBlockValue (a, nullptr);
                toWrite.value.getBlockValueToWrite (b, nullptr);
                ASSERT_NE (a.channelBuffers, nullptr);
                ASSERT_NE (b.channelBuffers, nullptr);
                EXPECT_EQ (toWrite.value.gaveHeldCopies(), full.value.gaveHeldCopies());
                EXPECT_TRUE (! toWrite.value.copiesFilledFromFirst() || toWrite.value.gaveHeldCopies());
                fromFirst += toWrite.value.copiesFilledFromFirst() ? 1u : 0u;

                for (auto* out : { &a, &b })
                    for (std::size_t c = 0; c < 2; ++c)
                        if (((written >> c) & 1) != 0)
                            for (std::size_t i = 0; i < 128; ++i)
                                out->getChannelPointer (c)[i] = (float) (i + c);

                toWrite.value.fillCopiesFromFirst (written);
                EXPECT_FALSE (toWrite.value.copiesFilledFromFirst());

                for (std::size_t c = 0; c < 2; ++c)
                    EXPECT_EQ (0, std::memcmp (a.getChannelPointer (c), b.getChannelPointer (c), 128 * sizeof (float))) << c;

                // A later reader is handed the same filled copies.
                ValueContainer again;
                toWrite.value.getBlockValue (again, nullptr);
                EXPECT_EQ (0, std::memcmp (again.getChannelPointer (1), a.getChannelPointer (1), 128 * sizeof (float)));

                full.value.endBlock (128);
                toWrite.value.endBlock (128);
            }
        }

        // Settled sub-blocks came as first samples; the ramping ones in full.
        EXPECT_GT (fromFirst, 0u);
        EXPECT_LT (fromFirst, 2 * changes.size());
    }
}

TEST (ContinuousParameterValue, AWritersDisplayEndsEachBlockAsWithFullCopies)
{
    // Two values alike, one read in full, one handed copies to write: each block a writer
    // adds a row's contribution to the copies, with or without readers after it, in two
    // sub-blocks through settled and ramping blocks. Before the hand-over (where the owner
    // posts what is held back) and after the block's end, the two display records must
    // hold the same values and count, and the same mark of a change.
    struct Row
    {
        const char* name;
        float added[2];
        bool moving;
        int writers;
        int readers;
        bool otherVoice;
    };

    const Row rows[] = {
        { "writer then reader", { 0.25f, -0.25f }, true, 1, 1, false },
        { "held contribution", { 0.25f, -0.25f }, false, 1, 1, false },
        { "contribution alike", { 0.1f, 0.1f }, false, 1, 2, false },
        { "no contribution", { 0.0f, 0.0f }, false, 1, 1, false },
        { "writer alone", { 0.25f, -0.25f }, false, 1, 0, false },
        { "two writers", { 0.25f, 0.5f }, true, 2, 1, false },
        { "a reader of another voice", { 0.25f, -0.25f }, false, 1, 1, true },
    };

    constexpr auto none = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> changes { none, none, 0.9f, none, none, none, none, 0.1f, none };
    static const int otherVoice = 0;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Modulated full, toWrite;

        const auto expectSameRecords = [&] (int block)
        {
            SCOPED_TRACE (block);
            auto& a = full.value.getVisualizer().getVisualizerData();
            auto& b = toWrite.value.getVisualizer().getVisualizerData();
            ASSERT_EQ (a.numValues.load(), b.numValues.load());
            EXPECT_EQ (a.state.load(), b.state.load());
            EXPECT_EQ (a.changed.exchange (0), b.changed.exchange (0));

            for (std::size_t i = 0; i < a.getNumValues(); ++i)
                EXPECT_EQ (a.postedValues[i], b.postedValues[i]) << i;
        };

        for (int block = 0; block < (int) changes.size(); ++block)
        {
            for (auto* m : { &full, &toWrite })
                if (! std::isnan (changes[(std::size_t) block]))
                    m->value.setValue (changes[(std::size_t) block]);

            for (const auto offset : { std::size_t { 0 }, std::size_t { 128 } })
            {
                const auto step = row.moving ? 0.01f * (float) block : 0.0f;

                for (auto* m : { &full, &toWrite })
                {
                    m->value.beginBlockAt (offset, 128);

                    for (int w = 0; w < row.writers; ++w)
                    {
                        ValueContainer out;

                        if (m == &toWrite)
                        {
                            m->value.getBlockValueToWrite (out, nullptr);
                            m->value.fillCopiesFromFirst (0);
                        }
                        else
                        {
                            m->value.getBlockValue (out, nullptr);
                        }

                        ASSERT_NE (out.channelBuffers, nullptr);

                        for (std::size_t c = 0; c < 2; ++c)
                            for (std::size_t i = 0; i < 128; ++i)
                                out.getChannelPointer (c)[i] += row.added[c] + step;
                    }

                    for (int r = 0; r < row.readers; ++r)
                    {
                        ValueContainer out;
                        m->value.getBlockValue (out, row.otherVoice ? &otherVoice : nullptr);
                    }
                }

                if (offset == 0)
                    continue;

                for (auto* m : { &full, &toWrite })
                    m->value.postHeldBackDisplay();

                expectSameRecords (block);
            }

            for (auto* m : { &full, &toWrite })
                m->value.endBlock (256);

            expectSameRecords (block);
        }
    }
}

TEST (ContinuousParameterValue, CopiesOfMoreChannelsThanAReaderCanNameComeWhole)
{
    // A reader names the channels it wrote in 64 bits: past that the copies are given whole,
    // and a channel it wrote in full keeps what it wrote.
    constexpr std::size_t channels = 66;
    ContinuousParameterValue value { ParameterId::of (7), 0.5f, 0.02f };
    value.setBufferPool (makePool (1, channels));
    value.prepare (channels, sampleRate);
    value.setPerChannelValues (true);

    value.beginBlockAt (0, 128);
    ValueContainer out;
    value.getBlockValueToWrite (out, nullptr);
    ASSERT_NE (out.channelBuffers, nullptr);
    EXPECT_FALSE (value.copiesFilledFromFirst());

    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < 128; ++i)
            ASSERT_EQ (out.getChannelPointer (c)[i], 0.5f) << c << ", " << i;

    for (std::size_t i = 0; i < 128; ++i)
        out.getChannelPointer (channels - 1)[i] = (float) i;

    value.fillCopiesFromFirst (~std::uint64_t { 0 });

    for (std::size_t i = 0; i < 128; ++i)
        ASSERT_EQ (out.getChannelPointer (channels - 1)[i], (float) i) << i;

    value.endBlock (128);
}

TEST (ContinuousParameterValue, KeepsItsArrayAcrossAPoolRebuild)
{
    Modulated m;
    m.value.beginBlock (16);
    ASSERT_TRUE (m.value.holdsChannelValues());

    // A rebuild with more channels replaces every array; the value gives its own back
    // first and takes a new one afterwards.
    m.pool->publishSizes (0, 2, 3);
    m.pool->update();

    EXPECT_TRUE (m.value.holdsChannelValues());
    EXPECT_EQ (m.pool->getBufferArrays().getNumLendable(), 1u);

    m.value.beginBlock (16);
    ValueContainer out;
    m.value.getBlockValue (out, nullptr);
    EXPECT_EQ (out.channelBuffers[1][15], 0.5f);
}

TEST (ContinuousParameterValue, WithoutAFreeArrayTheValueStaysPlain)
{
    Modulated m;
    // Another value holds the only array.
    auto& other = m.pool->getBufferArrays().lend();
    (void) other;

    m.value.beginBlock (16);
    ValueContainer out;
    m.value.getBlockValue (out, nullptr);

    EXPECT_FALSE (m.value.holdsChannelValues());
    EXPECT_EQ (out.channelBuffers, nullptr);
    EXPECT_EQ (out.buffer[0], 0.5f);
}

TEST (ContinuousParameterValue, WithoutAPoolTheValueStaysPlain)
{
    ContinuousParameterValue value (ParameterId::of (1), 0.5f, 0.02f);
    value.prepare (2, sampleRate);
    value.enablePerChannelValues();
    value.beginBlock (16);

    EXPECT_FALSE (value.holdsChannelValues());
    EXPECT_EQ (value.getBufferPool(), nullptr);
}

//==============================================================================
TEST (DiscreteParameterValue, HandsOutAConstantAndNoRamp)
{
    DiscreteParameterValue value (3.0f);
    value.setValue (4.0f);

    ValueContainer out;
    value.getBlockValue (out, nullptr);

    EXPECT_TRUE (out.isConstant());
    EXPECT_EQ (out.value, 4.0f);
    EXPECT_EQ (value.getTargetValue(), 4.0f);
    EXPECT_EQ (value.getRampTime(), 0.0f);
    EXPECT_EQ (value.getVisualizerData(), nullptr);

    value.getEmptyValue (out);
    EXPECT_TRUE (out.isConstant());
    EXPECT_EQ (out.value, 0.0f);
}

//==============================================================================
TEST (Parameter, DisplayValuesOfAStoredFormAreShownInTheParametersTerms)
{
    // Stored as twice the value; the display shows the value itself.
    auto attributes = IntParameterAttributes (0, 10, UnitType::none).withValueKind (ValueKind::continuous);
    attributes.valueToStored = [] (float, float, float* v, std::size_t n) { for (std::size_t i = 0; i < n; ++i) v[i] *= 2.0f; };
    attributes.storedToValue = [] (float, float, float* v, std::size_t n) { for (std::size_t i = 0; i < n; ++i) v[i] *= 0.5f; };

    IntParameter parameter (ParameterId::of (3), "Steps", 4, attributes);
    auto* value = dynamic_cast<ContinuousParameterValue*> (parameter.getValueObject());
    ASSERT_NE (value, nullptr);

    auto pool = makePool (1);
    value->setBufferPool (pool);
    value->prepare (1, sampleRate);
    value->enablePerChannelValues();
    value->beginBlock (8);

    ValueContainer out;
    parameter.getBlockValue (out, nullptr);
    EXPECT_EQ (out.value, 4.0f);   // the value object's own form

    auto* data = parameter.getVisualizerData();
    ASSERT_NE (data, nullptr);
    ASSERT_EQ (data->getNumValues(), 1u);
    EXPECT_EQ (data->postedValues[0], 2.0f);
}

} // namespace
} // namespace Zenket::DSP

namespace Zenket::DSP
{
namespace
{

/** The message thread sets targets and switches the layout while the audio thread runs
    blocks; meant to be run under ThreadSanitizer as well. */
TEST (ContinuousParameterValue, TargetsAndLayoutRequestsCrossThreadsWhileBlocksRun)
{
    Modulated m;
    std::atomic<bool> stop { false };

    std::thread messageThread ([&]
    {
        for (int i = 0; i < 2000; ++i)
        {
            m.value.setValue ((float) (i % 10) * 0.1f);

            if (i % 50 == 0)
                m.value.setPerChannelValues (i % 100 == 0);
            else if (i % 75 == 0)
                m.value.clearLayoutChanged();
        }

        stop.store (true);
    });

    int blocks = 0;

    while (! stop.load() || blocks < 50)
    {
        m.value.beginBlock (64);

        ValueContainer out;
        m.value.getBlockValue (out, nullptr);

        for (std::size_t i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (1, i)));

        m.value.endBlock (64);
        ++blocks;
    }

    messageThread.join();
    EXPECT_FLOAT_EQ (m.value.getTargetValue(), 0.9f);
}

//==============================================================================
TEST (ContinuousParameterValue, TheShortReadAgreesWithTheFullOneInEveryState)
{
    Modulated m (false);
    m.value.clearLayoutChanged();

    // Each step runs before a block; the readers then see what the block holds.
    struct Step
    {
        const char* name;
        void (*before) (ContinuousParameterValue&);
    };

    const std::vector<Step> steps {
        { "first block", [] (ContinuousParameterValue&) {} },
        { "settled", [] (ContinuousParameterValue& v) { v.settle(); } },
        { "new target", [] (ContinuousParameterValue& v) { v.setValue (0.9f); } },
        { "ramping", [] (ContinuousParameterValue&) {} },
        { "ramp done", [] (ContinuousParameterValue& v) { for (int i = 0; i < 100; ++i) { v.beginBlock (64); v.endBlock (64); } } },
        { "settled again", [] (ContinuousParameterValue& v) { v.settle(); } },
        { "per channel", [] (ContinuousParameterValue& v) { v.setPerChannelValues (true); } },
        { "per channel withdrawn", [] (ContinuousParameterValue& v) { v.clearLayoutChanged(); } },
        { "settled after modulation", [] (ContinuousParameterValue& v) { v.beginBlock (64); v.endBlock (64); v.settle(); } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.before (m.value);

        // settle() stands for blocks that are not visited; the others begin a block.
        if (std::string (step.name).rfind ("settled", 0) != 0)
            m.value.beginBlock (64);

        ValueContainer shortRead (-1.0f), fullRead (-2.0f);
        m.value.readBlockValue (shortRead, nullptr);
        m.value.getBlockValue (fullRead, nullptr);

        EXPECT_EQ (shortRead.value, fullRead.value);
        EXPECT_EQ (shortRead.buffer, fullRead.buffer);
        EXPECT_EQ (shortRead.channelBuffers, fullRead.channelBuffers);
        EXPECT_EQ (shortRead.sampleOffset, fullRead.sampleOffset);

        if (std::string (step.name).rfind ("settled", 0) != 0)
            m.value.endBlock (64);
    }
}


TEST (ValueChangeMarks, EveryMarkIsVisitedOnceAcrossWords)
{
    ValueChangeMarks marks (200);
    const std::vector<std::size_t> indices { 0, 63, 64, 130, 199 };

    for (const auto index : indices)
        marks.mark (index);

    marks.mark (64); // twice before a take: visited once
    marks.mark (200); // past the end: ignored

    std::vector<std::size_t> visited;
    marks.takeMarks ([&] (std::size_t index) { visited.push_back (index); });
    EXPECT_EQ (visited, indices);

    // Nothing marked since: nothing visited; a new mark is seen at the next take.
    visited.clear();
    marks.takeMarks ([&] (std::size_t index) { visited.push_back (index); });
    EXPECT_TRUE (visited.empty());

    marks.mark (130);
    marks.takeMarks ([&] (std::size_t index) { visited.push_back (index); });
    EXPECT_EQ (visited, std::vector<std::size_t> { 130 });
}

TEST (ValueChangeMarks, AMarkSetWhileTheMarksAreTakenIsVisitedByTheNextTake)
{
    // The visitor runs at the race point: the summary has been taken and the words are being
    // read. A mark of a word already read (index 3) and of one still to come (index 150)
    // must each be visited, now or by the next take, and never be lost.
    ValueChangeMarks marks (200);
    marks.mark (70);

    std::vector<std::size_t> first, second;
    marks.takeMarks ([&] (std::size_t index)
    {
        first.push_back (index);

        if (index == 70)
        {
            marks.mark (3);
            marks.mark (150);
        }
    });

    marks.takeMarks ([&] (std::size_t index) { second.push_back (index); });

    std::vector<std::size_t> all = first;
    all.insert (all.end(), second.begin(), second.end());
    std::sort (all.begin(), all.end());
    EXPECT_EQ (all, (std::vector<std::size_t> { 3, 70, 150 })) << "each mark visited exactly once";
    EXPECT_NE (std::find (second.begin(), second.end(), 3), second.end()) << "the mark behind the scan waits for the next take";
}

} // namespace
} // namespace Zenket::DSP
