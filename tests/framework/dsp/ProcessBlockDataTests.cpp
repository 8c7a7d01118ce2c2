/*
 * Checks how a value container is read, written and added, how two block parameters are combined
 * by maximum, and which bus the base records name as the deciding one. A container holds a
 * constant, a shared buffer and per-channel buffers, together with a sample offset. One table from
 * readCases fixes the reading rules and is used for getSample, writeTo and addTo alike, so the
 * three have to agree. The buffers in Samples carry values that tell which buffer and which index
 * a sample came from.
 */
#include "framework/dsp/ProcessBlockData.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

/** Recognisable samples: buffer b holds b x 1000 + i at index i. */
struct Samples
{
    // A wrong result names its source: 3065 can only be index 65 of the right buffer.
    Samples()
    {
        for (std::size_t i = 0; i < shared.size(); ++i)
        {
            shared[i] = 1000.0f + (float) i;
            left[i] = 2000.0f + (float) i;
            right[i] = 3000.0f + (float) i;
        }
    }

    std::array<float, 128> shared {}, left {}, right {};
    // Points into this object's own arrays. A copied Samples would still point at the original, so
    // the tests hand it around by reference.
    float* channels[2] { left.data(), right.data() };
};

struct ReadCase
{
    std::string name;
    ValueContainer container;
    // Expected samples 0 to 2 with the container's offset already applied.
    std::array<float, 3> channel0;
    std::array<float, 3> channel1;
};

// The containers hold bare pointers into s, so s has to outlive the returned list. Their arguments
// are constant, shared buffer, channel buffers and offset. Channel buffers win over the shared
// buffer, which wins over the constant; the offset applies to buffers and leaves a constant alone.
std::vector<ReadCase> readCases (Samples& s)
{
    return {
        { "constant", ValueContainer (0.25f), { 0.25f, 0.25f, 0.25f }, { 0.25f, 0.25f, 0.25f } },
        { "constant ignores the offset", ValueContainer (-2.0f, nullptr, nullptr, 9), { -2.0f, -2.0f, -2.0f }, { -2.0f, -2.0f, -2.0f } },
        { "shared buffer", ValueContainer (5.0f, s.shared.data()), { 1000.0f, 1001.0f, 1002.0f }, { 1000.0f, 1001.0f, 1002.0f } },
        { "shared buffer from offset 2", ValueContainer (5.0f, s.shared.data(), nullptr, 2), { 1002.0f, 1003.0f, 1004.0f }, { 1002.0f, 1003.0f, 1004.0f } },
        { "channel buffers", ValueContainer (5.0f, nullptr, s.channels), { 2000.0f, 2001.0f, 2002.0f }, { 3000.0f, 3001.0f, 3002.0f } },
        { "channel buffers from offset 64", ValueContainer (5.0f, nullptr, s.channels, 64), { 2064.0f, 2065.0f, 2066.0f }, { 3064.0f, 3065.0f, 3066.0f } },
        { "channel buffers win over the shared one", ValueContainer (5.0f, s.shared.data(), s.channels, 1), { 2001.0f, 2002.0f, 2003.0f }, { 3001.0f, 3002.0f, 3003.0f } },
    };
}

TEST (ValueContainer, DefaultIsTheConstantZero)
{
    const ValueContainer container;

    EXPECT_EQ (container.value, 0.0f);
    EXPECT_EQ (container.buffer, nullptr);
    EXPECT_EQ (container.channelBuffers, nullptr);
    EXPECT_EQ (container.sampleOffset, 0u);
    EXPECT_TRUE (container.isConstant());
}

TEST (ValueContainer, ReadingRules)
{
    Samples s;

    for (const auto& testCase : readCases (s))
    {
        for (std::size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (testCase.container.getSample (0, i), testCase.channel0[i]) << testCase.name;
            EXPECT_EQ (testCase.container.getSample (1, i), testCase.channel1[i]) << testCase.name;
        }
    }
}

TEST (ValueContainer, WriteToFollowsTheReadingRules)
{
    Samples s;

    for (const auto& testCase : readCases (s))
    {
        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            // One slot more than is written: the last must keep its -1, which exposes a loop that
            // runs past the count.
            std::array<float, 4> destination { -1.0f, -1.0f, -1.0f, -1.0f };
            testCase.container.writeTo (destination.data(), channel, 3);

            const auto& expected = channel == 0 ? testCase.channel0 : testCase.channel1;

            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ (destination[i], expected[i]) << testCase.name << ", channel " << channel;

            EXPECT_EQ (destination[3], -1.0f) << testCase.name << ": wrote past the count";
        }
    }
}

TEST (ValueContainer, AddToAddsTheContainerToTheSource)
{
    Samples s;
    // These values and their sums with the table's samples are exact in float, for example 0.5 +
    // 3064 = 3064.5, so the results can be compared for equality.
    const std::array<float, 3> source { 0.5f, -1.5f, 4.0f };

    for (const auto& testCase : readCases (s))
    {
        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            std::array<float, 4> destination { -1.0f, -1.0f, -1.0f, -1.0f };
            addTo (source.data(), testCase.container, destination.data(), channel, 3);

            const auto& expected = channel == 0 ? testCase.channel0 : testCase.channel1;

            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ (destination[i], source[i] + expected[i]) << testCase.name << ", channel " << channel;

            EXPECT_EQ (destination[3], -1.0f) << testCase.name;
        }
    }
}

TEST (ValueContainer, AddToWorksInPlace)
{
    std::array<float, 3> samples { 1.0f, 2.0f, 3.0f };
    // Source and destination may be the same array, since a result depends on nothing but the
    // sample at its own index.
    addTo (samples.data(), ValueContainer (10.0f), samples.data(), 0, 3);
    EXPECT_EQ (samples, (std::array<float, 3> { 11.0f, 12.0f, 13.0f }));
}

TEST (ValueContainer, AMissingChannelEntryReadsTheConstant)
{
    float left[2] { 1.0f, 2.0f };
    // The list of channel buffers exists but has no entry for channel 1. Reading that channel must
    // fall back to the constant rather than follow the null pointer or borrow the left buffer.
    float* channels[2] { left, nullptr };
    const ValueContainer container (0.75f, nullptr, channels);

    float destination[2] {};
    container.writeTo (destination, 1, 2);

    EXPECT_EQ (destination[0], 0.75f);
    EXPECT_EQ (destination[1], 0.75f);
}

//==============================================================================
struct MaxCase
{
    std::string name;
    // The two sides have different template arguments on purpose: maxInto has to work across
    // kinds.
    BlockParameter<0> mine;
    BlockParameter<1> other;
    std::size_t channel;
    std::array<float, 3> expected;
};

// Filling through set also marks the parameter as having a value. A default-constructed one stays
// without, which is what the cases written as {} rely on.
BlockParameter<0> member0 (ValueContainer source)
{
    BlockParameter<0> member;
    member.set (source);
    return member;
}

BlockParameter<1> member1 (ValueContainer source)
{
    BlockParameter<1> member;
    member.set (source);
    return member;
}

TEST (BlockParameter, MaxIntoHonoursHasValue)
{
    float rising[3] { 0.1f, 0.6f, 0.4f };
    float falling[3] { 0.9f, 0.2f, 0.5f };
    // Index 0 holds 9 in both channel buffers. It would win the maximum at once if the offset of 1
    // were ignored.
    float left[4] { 9.0f, 0.0f, 1.0f, 0.0f };
    float right[4] { 9.0f, -3.0f, -2.0f, -1.0f };
    float* channels[2] { left, right };

    // If neither side has a value the destination is filled with 0; if one has, its samples are
    // taken. The last case reads -3, -2, -1 from the right buffer at offset 1 and compares them
    // with -2.5, giving -2.5, -2 and -1.
    std::vector<MaxCase> cases {
        { "neither has a value", {}, {}, 0, { 0.0f, 0.0f, 0.0f } },
        { "only the other has a value", {}, member1 (ValueContainer (0.7f)), 0, { 0.7f, 0.7f, 0.7f } },
        { "only this has a value", member0 (ValueContainer (0.0f, rising)), {}, 0, { 0.1f, 0.6f, 0.4f } },
        { "two constants", member0 (ValueContainer (0.3f)), member1 (ValueContainer (0.5f)), 0, { 0.5f, 0.5f, 0.5f } },
        { "two constants, larger first", member0 (ValueContainer (0.5f)), member1 (ValueContainer (0.3f)), 0, { 0.5f, 0.5f, 0.5f } },
        { "buffer with constant", member0 (ValueContainer (0.0f, rising)), member1 (ValueContainer (0.5f)), 0, { 0.5f, 0.6f, 0.5f } },
        { "constant with buffer", member0 (ValueContainer (0.5f)), member1 (ValueContainer (0.0f, rising)), 0, { 0.5f, 0.6f, 0.5f } },
        { "buffer with buffer", member0 (ValueContainer (0.0f, rising)), member1 (ValueContainer (0.0f, falling)), 0, { 0.9f, 0.6f, 0.5f } },
        { "channel buffers from an offset", member0 (ValueContainer (0.0f, nullptr, channels, 1)), member1 (ValueContainer (-2.5f)), 1, { -2.5f, -2.0f, -1.0f } },
    };

    for (const auto& testCase : cases)
    {
        // The 9s are larger than any expected result, so old destination contents that slipped
        // into the maximum would show. The -1 guards the end of the written range.
        std::array<float, 4> destination { 9.0f, 9.0f, 9.0f, -1.0f };
        testCase.mine.maxInto (testCase.other, destination.data(), testCase.channel, 3);

        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ (destination[i], testCase.expected[i]) << testCase.name << ", sample " << i;

        EXPECT_EQ (destination[3], -1.0f) << testCase.name << ": wrote past the count";
    }
}

TEST (BlockParameter, MaxIntoWorksInPlace)
{
    float samples[3] { 0.1f, 0.6f, 0.4f };
    // This parameter reads from the array that is also the destination, so each sample must be
    // read before it is overwritten.
    const auto mine = member0 (ValueContainer (0.0f, samples));
    const auto other = member1 (ValueContainer (0.5f));

    mine.maxInto (other, samples, 0, 3);

    EXPECT_EQ (samples[0], 0.5f);
    EXPECT_EQ (samples[1], 0.6f);
    EXPECT_EQ (samples[2], 0.5f);
}

TEST (BlockParameter, KindsPresetsAndFilling)
{
    const BlockParameter<0> plain;
    const BlockParameter<1> preset (-90.0f, true);

    EXPECT_EQ (plain.getKind(), 0);
    EXPECT_FALSE (plain.hasValue);
    EXPECT_EQ (preset.getKind(), 1);
    EXPECT_TRUE (preset.hasValue);
    EXPECT_EQ (preset.value, -90.0f);

    float samples[2] {};
    BlockParameter<0> member;
    member.set (ValueContainer (0.5f, samples, nullptr, 1));

    EXPECT_TRUE (member.hasValue);
    EXPECT_EQ (member.value, 0.5f);
    EXPECT_EQ (member.buffer, samples);
    EXPECT_EQ (member.sampleOffset, 1u);
}

TEST (ProcessBlockData, DecidingBusOfTheBaseRecords)
{
    const BlockDataWithInOut inOut;
    const BlockDataPlaceholder placeholder;

    // The deciding bus is returned as the address of the record's own member, so the pointer is
    // valid for as long as the record is.
    EXPECT_EQ (inOut.getOutputBus(), &inOut.inOut);
    EXPECT_EQ (placeholder.getOutputBus(), nullptr);
}

} // namespace
} // namespace Zenket::DSP
