#include "framework/parameters/KeptReadings.h"

#include "framework/parameters/ParameterList.h"
#include "framework/parameters/ParameterValue.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

/** The list, with every direct read counted. */
struct CountingList : ParameterValueSource
{
    explicit CountingList (ParameterList& listToUse) : list (listToUse) {}

    ValueContainer getBlockValue (ParameterId id, VoiceKey voice) override { return list.getBlockValue (id, voice); }

    void readBlockValue (ParameterId id, VoiceKey voice, BlockParameterBase& target) override
    {
        ++reads;
        list.readBlockValue (id, voice, target);
    }

    Generations getGenerations() const noexcept override { return list.getGenerations(); }
    const bool* getVisitedFlag (ParameterId id) const override { return list.getVisitedFlag (id); }

    ParameterList& list;
    int reads = 0;
};

void expectSameReading (const BlockParameterBase& kept, const BlockParameterBase& fresh)
{
    EXPECT_EQ (kept.hasValue, fresh.hasValue);
    EXPECT_EQ (std::bit_cast<std::uint32_t> (kept.value), std::bit_cast<std::uint32_t> (fresh.value));
    EXPECT_EQ (kept.buffer, fresh.buffer);
    EXPECT_EQ (kept.channelBuffers, fresh.channelBuffers);
    EXPECT_EQ (kept.sampleOffset, fresh.sampleOffset);
}

TEST (KeptReadings, KeptMembersReadWhatAFreshReadGivesInEveryBlock)
{
    // A value that ramps after each change, one that jumps, one in per-channel copies and a
    // discrete one, through changes, the block after a ramp ends, a reset, a prepare, a new
    // sample offset and a new voice: in every block each kept member holds what a fresh
    // read gives, and while nothing moves only the copies and the discrete value are read.
    constexpr std::size_t numValues = 4, blockSize = 64;
    ParameterList list (numValues);
    std::array<Parameter*, numValues> parameters {};
    const float rampTimes[] { 0.004f, 0.0f, 0.004f, 0.0f };

    for (std::size_t i = 0; i < numValues; ++i)
        parameters[i] = &dynamic_cast<Parameter&> (list.addParameter (std::make_unique<FloatParameter> (
            ParameterId::of ((std::int64_t) i), "P" + std::to_string (i), 0.5f,
            FloatParameterAttributes (0.0f, 1.0f, UnitType::none)
                .withValueKind (i == 3 ? ValueKind::discrete : ValueKind::continuous)
                .withRampTime (rampTimes[i]))));

    auto pool = std::make_shared<BufferPool<float>>();
    pool->publishSizes (0, numValues, 2);
    pool->update();
    list.setBufferPool (pool);
    list.prepareValues (2, 48000.0);
    parameters[2]->getValueObject()->setPerChannelValues (true);

    auto counting = std::make_shared<CountingList> (list);
    ParameterListUser user;
    user.setParameterList (counting);

    std::array<BlockParameter<1>, numValues + 1> kept;
    KeptReadings readings;

    for (std::size_t i = 0; i < numValues; ++i)
        readings.add (kept[i], ParameterId::of ((std::int64_t) i));

    // An absent id: never read, the member keeps its default.
    readings.add (kept[numValues], ParameterId {});

    // Without the copies: the reads say whether any member reads differently than before.
    const std::size_t alone[] { 0, 1, 3 };
    std::array<BlockParameter<1>, 3> still, previous;
    KeptReadings stillReadings;

    for (std::size_t k = 0; k < 3; ++k)
        stillReadings.add (still[k], ParameterId::of ((std::int64_t) alone[k]));

    // Only the values that hold still between changes: once nothing moves, not even the walk
    // over them is taken.
    std::array<BlockParameter<1>, 2> quiet;
    KeptReadings quietReadings;

    for (std::size_t k = 0; k < 2; ++k)
        quietReadings.add (quiet[k], ParameterId::of ((std::int64_t) k));

    int voices[2] {};
    std::size_t settledBlocks = 0;

    for (std::size_t block = 0; block < 60; ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));

        if (block == 5 || block == 30)
            parameters[0]->setValueWithoutRecording (block == 5 ? 1.0f : 0.25f);

        if (block == 8)
            parameters[1]->setValueWithoutRecording (0.75f);

        if (block == 12)
            parameters[3]->setValueWithoutRecording (0.125f);

        if (block == 31)
            list.resetValues();

        if (block == 40)
            list.prepareValues (2, 96000.0);

        user.setParameterSampleOffset (block >= 45 && block < 50 ? 16 : 0);
        user.setVoice (block >= 52 && block < 55 ? &voices[1] : &voices[0], 0);

        list.beginBlockValues (blockSize, user.getParameterSampleOffset());
        const auto readsBefore = counting->reads;
        readings.read (user);
        const auto readsTaken = counting->reads - readsBefore;

        for (std::size_t i = 0; i < numValues; ++i)
        {
            SCOPED_TRACE (i);
            BlockParameter<1> fresh;
            user.readParameterValue (fresh, ParameterId::of ((std::int64_t) i));
            expectSameReading (kept[i], fresh);
        }

        EXPECT_FALSE (kept[numValues].hasValue);

        const auto readsBeforeQuiet = counting->reads;
        quietReadings.read (user);
        const auto quietReads = counting->reads - readsBeforeQuiet;

        for (std::size_t k = 0; k < 2; ++k)
        {
            SCOPED_TRACE ("quiet " + std::to_string (k));
            BlockParameter<1> fresh;
            user.readParameterValue (fresh, ParameterId::of ((std::int64_t) k));
            expectSameReading (quiet[k], fresh);
        }

        auto moved = block == 0;

        for (std::size_t k = 0; k < 3; ++k)
        {
            BlockParameter<1> fresh;
            user.readParameterValue (fresh, ParameterId::of ((std::int64_t) alone[k]));
            moved = moved || ! fresh.isConstant() || ! previous[k].isConstant() || fresh.sampleOffset != previous[k].sampleOffset
                 || std::bit_cast<std::uint32_t> (fresh.value) != std::bit_cast<std::uint32_t> (previous[k].value);
            previous[k] = fresh;
        }

        EXPECT_EQ (stillReadings.read (user), moved);

        for (std::size_t k = 0; k < 3; ++k)
            expectSameReading (still[k], previous[k]);

        // Settled (nothing marked, no ramp, the same offset and voice as the block before):
        // only the per-channel copies and the discrete value are read.
        if ((block > 20 && block < 30) || (block > 58))
        {
            EXPECT_EQ (readsTaken, 2);
            EXPECT_EQ (quietReads, 0);
            ++settledBlocks;
        }

        list.endBlockValues (blockSize);
    }

    EXPECT_EQ (settledBlocks, 10u);
}

TEST (DirectReading, ReadsWhatTheUsersListGivesThroughEveryChangeOfList)
{
    // Two lists, each with a value that ramps, one that jumps, one in per-channel copies, a
    // discrete one and an empty entry; the user goes from one to the other, to a source
    // without value objects and back, with changes, sample offsets and voices on the way.
    // In every block each direct read holds what readParameterValue gives.
    constexpr std::size_t numValues = 5, blockSize = 64;
    const float rampTimes[] { 0.004f, 0.0f, 0.004f, 0.0f };
    auto pool = std::make_shared<BufferPool<float>>();
    pool->publishSizes (0, 2 * numValues, 2);
    pool->update();

    struct Values
    {
        std::shared_ptr<ParameterList> list;
        std::array<Parameter*, numValues - 1> parameters {};
    };

    std::array<Values, 2> lists;

    for (std::size_t l = 0; l < lists.size(); ++l)
    {
        auto& values = lists[l];
        values.list = std::make_shared<ParameterList> (numValues);

        for (std::size_t i = 0; i + 1 < numValues; ++i)
            values.parameters[i] = &dynamic_cast<Parameter&> (values.list->addParameter (std::make_unique<FloatParameter> (
                ParameterId::of ((std::int64_t) i), "P" + std::to_string (i), 0.25f + 0.5f * (float) l,
                FloatParameterAttributes (0.0f, 1.0f, UnitType::none)
                    .withValueKind (i == 3 ? ValueKind::discrete : ValueKind::continuous)
                    .withRampTime (rampTimes[i]))));

        values.list->setBufferPool (pool);
        values.list->prepareValues (2, 48000.0);
        values.parameters[2]->getValueObject()->setPerChannelValues (true);
    }

    const auto wrapped = std::make_shared<CountingList> (*lists[1].list);
    std::vector<DirectReading> readings;
    std::array<BlockParameter<1>, numValues> direct;

    for (std::size_t i = 0; i < numValues; ++i)
        readings.emplace_back (ParameterId::of ((std::int64_t) i));

    ParameterListUser user;
    int voices[2] {};

    for (std::size_t block = 0; block < 40; ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        const auto which = block < 10 || (block >= 30 && block < 35) ? 0u : 1u;

        if (block == 0 || block == 10 || block == 30 || block == 35)
            user.setParameterList (lists[which].list);

        if (block == 20)
            user.setParameterList (wrapped);

        if (block == 3 || block == 12)
            for (auto* parameter : lists[which].parameters)
                parameter->setValueWithoutRecording (block == 3 ? 0.9f : 0.1f);

        user.setParameterSampleOffset (block % 7 == 2 ? 16 : 0);
        user.setVoice (block % 5 == 4 ? &voices[1] : &voices[0], 0);

        for (auto& values : lists)
            values.list->beginBlockValues (blockSize, user.getParameterSampleOffset());

        for (std::size_t i = 0; i < numValues; ++i)
        {
            SCOPED_TRACE (i);
            readings[i].read (user, direct[i]);
            BlockParameter<1> fresh;
            user.readParameterValue (fresh, ParameterId::of ((std::int64_t) i));
            expectSameReading (direct[i], fresh);
        }

        for (auto& values : lists)
            values.list->endBlockValues (blockSize);
    }
}

TEST (KeptReadings, WithoutAListEveryMemberReadsZero)
{
    ParameterListUser user;
    BlockParameter<1> member (0.5f, false);
    KeptReadings readings;
    readings.add (member, ParameterId::of (0));

    readings.read (user);
    EXPECT_TRUE (member.hasValue);
    EXPECT_TRUE (member.isConstant());
    EXPECT_EQ (member.value, 0.0f);
}

} // namespace
} // namespace Zenket::DSP
