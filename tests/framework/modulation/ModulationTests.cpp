#include "framework/modulation/Modulation.h"
#include "framework/parameters/NormalisedMapping.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace Zenket::DSP
{
namespace
{

constexpr std::size_t numSamples = 64;

/** Two channels of a destination's values, filled with one value, read as per-channel buffers. */
struct Channels
{
    explicit Channels (float start)
        : left (numSamples, start), right (numSamples, start)
    {
    }

    std::vector<float> left, right;
    float* table[2] { left.data(), right.data() };
};

DestinationMapping identityMapping() { return {}; }

DestinationMapping scaledMapping()
{
    DestinationMapping mapping;
    mapping.minimum = -24.0f;
    mapping.maximum = 24.0f;
    return mapping;
}

/** 0..10 in whole steps with a 1 ms ramp: 48 samples at 48 kHz. */
DestinationMapping steppedMapping()
{
    DestinationMapping mapping;
    mapping.minimum = 0.0f;
    mapping.maximum = 10.0f;
    mapping.snapToLegalValue = roundValues;
    mapping.rampTimeMs = 1.0f;
    return mapping;
}

DestinationMapping boolMapping()
{
    DestinationMapping mapping;
    mapping.isBool = true;
    mapping.snapToLegalValue = roundValues;
    return mapping;
}

struct Settings
{
    std::int32_t polarity = Modulation::bipolar;
    bool stereo = false;
    float amount = 1.0f;
    float source = 1.0f;
    bool fine = false;
    float curve = 0.0f;
};

/** One call of a prepared two-channel unit over destination values that start at start. */
Channels runOnce (const DestinationMapping& mapping, const Settings& settings, float start, Modulation* reuse = nullptr)
{
    Modulation local;
    auto& unit = reuse != nullptr ? *reuse : local;

    if (reuse == nullptr)
    {
        unit.prepare (2, 48000.0f);
        unit.setDestinationMapping (mapping);
    }

    unit.setPolarity (settings.polarity);
    unit.setStereo (settings.stereo);
    unit.setMultiplier (settings.fine ? Modulation::fineMultiplier : 1.0f);

    Channels values (start);
    ModulationData data;
    data.input = BlockBus (settings.source);
    data.output.channelBuffers = values.table;
    data.amount = BlockParameter<1> (settings.amount, true);
    data.curve = BlockParameter<1> (settings.curve, true);

    unit.process (data, numSamples, ChannelRange { 0, 1, false });
    return values;
}

//==============================================================================
// The per-channel result in the normalised range, worked out by hand: bipolar sources are
// centred (s - 0.5), odd channels in stereo take the inverse, the amount scales, the fine
// multiplier takes 1 %, and the sum with the start is clamped to 0..1. A bool destination
// takes the source itself (1 - s on odd stereo channels) and rounds it.
struct Row
{
    const char* name;
    Settings settings;
    bool isBool;
    float start;
    float expectedLeft;
    float expectedRight;
};

const Row rows[] = {
    { "bipolar full source adds half", { Modulation::bipolar, false, 1.0f, 1.0f }, false, 0.5f, 1.0f, 1.0f },
    { "bipolar centre adds nothing", { Modulation::bipolar, false, 1.0f, 0.5f }, false, 0.25f, 0.25f, 0.25f },
    { "bipolar quarter", { Modulation::bipolar, false, 1.0f, 0.75f }, false, 0.5f, 0.75f, 0.75f },
    { "bipolar zero source subtracts half", { Modulation::bipolar, false, 1.0f, 0.0f }, false, 0.75f, 0.25f, 0.25f },
    { "bipolar stereo opposes the channels", { Modulation::bipolar, true, 1.0f, 1.0f }, false, 0.5f, 1.0f, 0.0f },
    { "bipolar stereo half amount", { Modulation::bipolar, true, 0.5f, 1.0f }, false, 0.5f, 0.75f, 0.25f },
    { "bipolar negative amount", { Modulation::bipolar, false, -0.5f, 1.0f }, false, 0.5f, 0.25f, 0.25f },
    { "bipolar clamps at the top", { Modulation::bipolar, false, 1.0f, 1.0f }, false, 0.75f, 1.0f, 1.0f },
    { "unipolar negative amount clamps at 0", { Modulation::unipolar, false, -1.0f, 1.0f }, false, 0.5f, 0.0f, 0.0f },
    { "unipolar half amount", { Modulation::unipolar, false, 0.5f, 0.5f }, false, 0.5f, 0.75f, 0.75f },
    { "unipolar stereo", { Modulation::unipolar, true, 0.5f, 0.4f }, false, 0.5f, 0.7f, 0.3f },
    { "fine multiplier takes one percent", { Modulation::bipolar, false, 1.0f, 1.0f, true }, false, 0.5f, 0.505f, 0.505f },
    { "fine multiplier unipolar stereo", { Modulation::unipolar, true, 1.0f, 1.0f, true }, false, 0.5f, 0.51f, 0.49f },
    { "bipolar curve bends the quarter", { Modulation::bipolar, false, 1.0f, 0.75f, false, 0.5f }, false, 0.5f, 0.875f, 0.875f },
    { "unipolar curve bends the half", { Modulation::unipolar, false, 0.5f, 0.5f, false, -0.5f }, false, 0.25f, 0.375f, 0.375f },
    { "bool takes the source, rounded up", { Modulation::bipolar, false, 0.3f, 0.8f }, true, 0.0f, 1.0f, 1.0f },
    { "bool ignores the polarity and amount size", { Modulation::bipolar, false, -0.1f, 0.2f }, true, 1.0f, 0.0f, 0.0f },
    { "bool stereo takes the inverse on channel 1", { Modulation::unipolar, true, 1.0f, 0.8f }, true, 0.0f, 1.0f, 0.0f },
    { "bool ignores the multiplier", { Modulation::unipolar, false, 1.0f, 0.7f, true }, true, 0.0f, 1.0f, 1.0f },
};

TEST (Modulation, PerChannelChangeOnIdentityScaledAndBoolDestinations)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        if (row.isBool)
        {
            const auto result = runOnce (boolMapping(), row.settings, row.start);
            EXPECT_EQ (result.left[0], row.expectedLeft);
            EXPECT_EQ (result.right[0], row.expectedRight);
            EXPECT_EQ (result.left[numSamples - 1], row.expectedLeft);
            continue;
        }

        const auto identity = runOnce (identityMapping(), row.settings, row.start);
        EXPECT_NEAR (identity.left[0], row.expectedLeft, 1.0e-6f);
        EXPECT_NEAR (identity.right[0], row.expectedRight, 1.0e-6f);
        EXPECT_NEAR (identity.left[numSamples - 1], row.expectedLeft, 1.0e-6f);

        // The same change on -24..24: the start and the result map linearly.
        const auto scaled = runOnce (scaledMapping(), row.settings, -24.0f + 48.0f * row.start);
        EXPECT_NEAR (scaled.left[0], -24.0f + 48.0f * row.expectedLeft, 1.0e-4f);
        EXPECT_NEAR (scaled.right[0], -24.0f + 48.0f * row.expectedRight, 1.0e-4f);
        EXPECT_NEAR (scaled.right[numSamples - 1], -24.0f + 48.0f * row.expectedRight, 1.0e-4f);
    }
}

TEST (Modulation, ZeroAmountLeavesTheChannelsAndClearsTheDisplayNextCall)
{
    Modulation unit;
    unit.prepare (2, 48000.0f);
    unit.setDestinationMapping (scaledMapping());

    runOnce ({}, { Modulation::bipolar, false, 1.0f, 1.0f }, 0.0f, &unit);
    EXPECT_FLOAT_EQ (unit.getLastValues()[0], 1.0f);

    for (const float start : { 3.0f, -24.0f, 24.0f })
    {
        const auto result = runOnce ({}, { Modulation::bipolar, false, 0.0f, 1.0f }, start, &unit);
        EXPECT_EQ (result.left, std::vector<float> (numSamples, start));
        EXPECT_EQ (result.right, std::vector<float> (numSamples, start));
        EXPECT_TRUE (unit.isResetRequested());
    }

    // The reset the zero amount asked for clears the display in the next call.
    runOnce ({}, { Modulation::bipolar, false, 0.0f, 1.0f }, 0.0f, &unit);
    EXPECT_EQ (unit.getLastValues(), (std::vector<float> { 0.0f, 0.0f }));
}

TEST (Modulation, DisplayShowsTheFullScaleContribution)
{
    Modulation unit;
    unit.prepare (2, 48000.0f);
    unit.setDestinationMapping (identityMapping());

    runOnce ({}, { Modulation::bipolar, true, 0.5f, 1.0f }, 0.5f, &unit);
    EXPECT_FLOAT_EQ (unit.getLastValues()[0], 0.5f);
    EXPECT_FLOAT_EQ (unit.getLastValues()[1], -0.5f);

    runOnce ({}, { Modulation::unipolar, false, 0.5f, 0.5f }, 0.5f, &unit);
    EXPECT_FLOAT_EQ (unit.getLastValues()[0], 0.25f);
}

TEST (Modulation, StereoWidensOnlyOverChannelBuffers)
{
    Modulation unit;
    unit.prepare (2, 48000.0f);
    unit.setDestinationMapping (identityMapping());
    unit.setStereo (true);

    // One buffer shared by the channels: channel 1 must not undo channel 0 on it.
    std::vector<float> shared (numSamples, 0.5f);
    ModulationData data;
    data.input = BlockBus (1.0f);
    data.output.buffer = shared.data();
    data.amount = BlockParameter<1> (1.0f, true);

    unit.process (data, numSamples, ChannelRange { 0, 0, false });
    EXPECT_FLOAT_EQ (shared[0], 1.0f);
    EXPECT_FLOAT_EQ (shared[numSamples - 1], 1.0f);
}

TEST (Modulation, ClampsSendNaNToTheLowerBound)
{
    Modulation unit;
    unit.prepare (2, 48000.0f);
    unit.setDestinationMapping (scaledMapping());

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto result = runOnce ({}, { Modulation::bipolar, false, 1.0f, nan }, 0.0f, &unit);
    EXPECT_EQ (result.left[0], -24.0f);
    EXPECT_EQ (result.right[numSamples - 1], -24.0f);
}

TEST (Modulation, ClampsInTheNormalisedRangeBeforeMappingBack)
{
    // A square-law destination over 0..100: n -> 100 n^2, which folds negative n back up.
    DestinationMapping mapping;
    mapping.minimum = 0.0f;
    mapping.maximum = 100.0f;
    mapping.fromNormalised = [] (float, float, float* values, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            values[i] = 100.0f * values[i] * values[i];
    };
    mapping.toNormalised = [] (float, float, float* values, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            values[i] = std::sqrt (values[i] / 100.0f);
    };

    // From 25 (normalised 0.5) a full unipolar source with amount -1 goes to -0.5: the
    // bottom of the range, not 25 again.
    const auto down = runOnce (mapping, { Modulation::unipolar, false, -1.0f, 1.0f }, 25.0f);
    EXPECT_FLOAT_EQ (down.left[0], 0.0f);

    const auto up = runOnce (mapping, { Modulation::unipolar, false, 1.0f, 0.75f }, 25.0f);
    EXPECT_FLOAT_EQ (up.right[numSamples - 1], 100.0f);
}

TEST (Modulation, IntegerDestinationIsClampedAsPositionsBeforeItsStoredValues)
{
    // Positions 0..4 store the values 10, 20, .. 50: far outside the positions' range.
    DestinationMapping mapping;
    mapping.minimum = 0.0f;
    mapping.maximum = 4.0f;
    mapping.snapToLegalValue = roundValues;
    mapping.valueToStored = [] (float, float, float* values, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            values[i] = 10.0f * (std::round (values[i]) + 1.0f);
    };
    mapping.storedToValue = [] (float, float, float* values, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            values[i] = values[i] / 10.0f - 1.0f;
    };

    struct Case
    {
        float amount, expectedStored;
    };

    // From position 2 (stored 30), a unipolar full source moves by amount x 4 positions.
    for (const auto& c : { Case { 0.25f, 40.0f }, Case { 1.0f, 50.0f }, Case { -0.5f, 10.0f }, Case { -1.0f, 10.0f } })
    {
        SCOPED_TRACE (c.amount);
        const auto result = runOnce (mapping, { Modulation::unipolar, false, c.amount, 1.0f }, 30.0f);
        EXPECT_FLOAT_EQ (result.left[0], c.expectedStored);
        EXPECT_FLOAT_EQ (result.right[numSamples - 1], c.expectedStored);
    }
}

TEST (Modulation, SteppedValuesGlideWithTheRampTimeButNotRightAfterAReset)
{
    const auto mapping = steppedMapping();

    Modulation unit;
    unit.prepare (2, 48000.0f);
    unit.setDestinationMapping (mapping);

    // First call after the mapping arrived: the values are taken as they are (5 + 2 = 7).
    auto result = runOnce ({}, { Modulation::unipolar, false, 0.2f, 1.0f }, 5.0f, &unit);
    EXPECT_EQ (result.left[0], 7.0f);
    EXPECT_EQ (result.left[numSamples - 1], 7.0f);

    // A step to 9 glides from 7 over 48 samples.
    result = runOnce ({}, { Modulation::unipolar, false, 0.4f, 1.0f }, 5.0f, &unit);
    EXPECT_NEAR (result.left[0], 7.0f + 2.0f / 48.0f, 1.0e-4f);
    EXPECT_NEAR (result.left[23], 8.0f, 1.0e-4f);
    EXPECT_NEAR (result.left[47], 9.0f, 1.0e-4f);
    EXPECT_EQ (result.left[numSamples - 1], 9.0f);

    // A new mapping resets: no glide in from the old values.
    unit.setDestinationMapping (mapping);
    result = runOnce ({}, { Modulation::unipolar, false, 0.1f, 1.0f }, 2.0f, &unit);
    EXPECT_EQ (result.left[0], 3.0f);
}

TEST (Modulation, TheResetOfANewMappingCrossesWithIt)
{
    // A block that took over the routing just before a new mapping was published must not
    // use up the new mapping's reset: the block after, with the new mapping, starts from
    // its own values instead of gliding in from the old destination's.
    const auto mapping = steppedMapping();

    Modulation unit;
    unit.prepare (2, 48000.0f);
    unit.setDestinationMapping (mapping);
    runOnce ({}, { Modulation::unipolar, false, 0.2f, 1.0f }, 5.0f, &unit);
    runOnce ({}, { Modulation::unipolar, false, 0.4f, 1.0f }, 5.0f, &unit);

    // The audio thread takes over (nothing new), the routing thread publishes, the block
    // then applies the mapping it had.
    unit.takeOverMapping();
    unit.setDestinationMapping (mapping);

    Channels values (5.0f);
    ModulationData data;
    data.input = BlockBus (1.0f);
    data.output.channelBuffers = values.table;
    data.amount = BlockParameter<1> (0.4f, true);
    data.curve = BlockParameter<1> (0.0f, true);
    unit.applyMapping (data, numSamples, ChannelRange { 0, 1, false });
    EXPECT_EQ (values.left[numSamples - 1], 9.0f);

    const auto result = runOnce ({}, { Modulation::unipolar, false, 0.1f, 1.0f }, 2.0f, &unit);
    EXPECT_EQ (result.left[0], 3.0f);
}

TEST (Modulation, MappingCrossesWithItsDestination)
{
    Modulation unit;
    unit.prepare (2, 48000.0f);

    int marker = 0;
    auto* tag = reinterpret_cast<Parameter*> (&marker);
    unit.setDestinationMapping (scaledMapping(), tag);

    // Not before the audio thread takes it over.
    EXPECT_EQ (unit.getActiveDestination(), nullptr);
    unit.takeOverMapping();
    EXPECT_EQ (unit.getActiveDestination(), tag);
    EXPECT_EQ (unit.getActiveMapping().minimum, -24.0f);

    unit.setDestinationMapping (identityMapping(), nullptr);
    unit.takeOverMapping();
    EXPECT_EQ (unit.getActiveDestination(), nullptr);
    EXPECT_EQ (unit.getActiveMapping().minimum, 0.0f);
}

//==============================================================================
// The plain case (a float destination without steps, no curve) runs in one fused pass and
// maps a destination that stands still once; a channel that would compute what the one
// before it did copies it. Each must give the general path's values to the bit. A snap
// that changes nothing (with no ramp time) sends the same call down the general path.
DestinationMapping throughGeneralPath (DestinationMapping mapping)
{
    mapping.snapToLegalValue = [] (float, float, float*, std::size_t) {};
    mapping.rampTimeMs = 0.0f;
    return mapping;
}

struct PathCase
{
    const char* name;
    DestinationMapping mapping;
    std::int32_t polarity;
    bool stereo;
    bool fine;
    bool movingAmount;
    bool movingDestination;
    bool sharedSource;
    bool equalSources = false;
};

struct PathRun
{
    std::vector<float> left, right;
    std::vector<float> display;
};

PathRun runPath (const PathCase& c, const DestinationMapping& mapping)
{
    Modulation unit;
    unit.prepare (2, 48000.0f);
    unit.setDestinationMapping (mapping);
    unit.setPolarity (c.polarity);
    unit.setStereo (c.stereo);
    unit.setMultiplier (c.fine ? Modulation::fineMultiplier : 1.0f);

    // Mid-range values of the destination, moving or not; a source that sweeps 0..1 (one
    // buffer for both channels, or one each); an amount that moves or holds.
    const auto low = mapping.minimum, width = mapping.maximum - mapping.minimum;
    std::vector<float> left (numSamples), right (numSamples), sourceLeft (numSamples), sourceRight (numSamples),
        amounts (numSamples);

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const auto t = (float) i / (float) numSamples;
        left[i] = right[i] = low + width * (c.movingDestination ? 0.3f + 0.2f * t : 0.4f);
        sourceLeft[i] = t;
        sourceRight[i] = c.sharedSource || c.equalSources ? t : 1.0f - t;
        amounts[i] = 0.9f - 0.5f * t;
    }

    float* table[2] { left.data(), right.data() };
    float* sources[2] { sourceLeft.data(), sourceRight.data() };

    ModulationData data;
    data.input = c.sharedSource ? BlockBus (0.0f, sourceLeft.data()) : BlockBus (0.0f, nullptr, sources);
    data.output.channelBuffers = table;
    data.amount = BlockParameter<1> (0.7f, true);

    if (c.movingAmount)
        data.amount.set (ValueContainer (0.0f, amounts.data()));

    data.curve = BlockParameter<1> (0.0f, true);

    unit.process (data, numSamples, ChannelRange { 0, 1, false });
    return { left, right, unit.getLastValues() };
}

/** A range with its own mapping functions. */
DestinationMapping mappedRange (float minimum, float maximum, BlockFunction fromNormalised, BlockFunction toNormalised)
{
    DestinationMapping mapping;
    mapping.minimum = minimum;
    mapping.maximum = maximum;
    mapping.fromNormalised = std::move (fromNormalised);
    mapping.toNormalised = std::move (toNormalised);
    return mapping;
}

DestinationMapping skewed() { return mappedRange (1.0f, 2000.0f, skewFromNormalised (3.0f), skewToNormalised (1.0f / 3.0f)); }
DestinationMapping frequencies() { return mappedRange (20.0f, 20000.0f, frequencyFromNormalised, frequencyToNormalised); }

TEST (Modulation, ThePlainCaseGivesTheGeneralPathsValuesToTheBit)
{
    constexpr auto bi = Modulation::bipolar;
    constexpr auto uni = Modulation::unipolar;

    const PathCase cases[] {
        { "identity, bipolar, held destination, shared source", identityMapping(), bi, false, false, false, false, true },
        { "identity, unipolar, moving destination", identityMapping(), uni, false, false, false, true, true },
        { "scaled, bipolar, stereo", scaledMapping(), bi, true, false, false, false, true },
        { "scaled, fine, moving amount", scaledMapping(), bi, false, true, true, false, true },
        { "scaled, a source per channel", scaledMapping(), bi, false, false, false, false, false },
        { "scaled, a source per channel with equal samples", scaledMapping(), bi, false, false, false, false, false, true },
        { "skewed, equal sources, moving amount", skewed(), uni, false, false, true, false, false, true },
        { "skewed, bipolar, held", skewed(), bi, false, false, false, false, true },
        { "skewed, unipolar, moving destination and amount", skewed(), uni, false, false, true, true, false },
        { "frequency, bipolar, held", frequencies(), bi, false, false, false, false, true },
        { "frequency, stereo, moving amount", frequencies(), bi, true, false, true, false, true },
    };

    for (const auto& c : cases)
    {
        const auto fused = runPath (c, c.mapping);
        const auto general = runPath (c, throughGeneralPath (c.mapping));

        EXPECT_EQ (fused.left, general.left) << c.name;
        EXPECT_EQ (fused.right, general.right) << c.name;
        EXPECT_EQ (fused.display, general.display) << c.name;

        // The case does modulate: a call that changed nothing would match trivially.
        EXPECT_NE (fused.left.front(), fused.left.back()) << c.name;
    }
}

// A caller may hand over held destination channels that hold their value at the first
// sample alone (the rest unwritten: NaN here); the call fills or writes each channel it
// runs and marks it, and the caller fills the rest. The result must be the full copies'.
TEST (Modulation, HeldChannelsGivenAsTheirFirstSampleEndAsFullCopiesDo)
{
    struct FirstCase
    {
        const char* name;
        DestinationMapping mapping;
        std::int32_t polarity;
        bool stereo;
        float amount;
        float curve;
        bool oneChannel;
        std::size_t length;
    };

    constexpr auto bi = Modulation::bipolar;
    const FirstCase cases[] {
        { "plain, scaled", scaledMapping(), bi, false, 0.7f, 0.0f, false, 64 },
        { "plain, stereo", scaledMapping(), bi, true, 0.7f, 0.0f, false, 64 },
        { "plain, skewed", skewed(), Modulation::unipolar, false, 0.7f, 0.0f, false, 64 },
        { "general path: a curve", scaledMapping(), bi, false, 0.7f, 0.4f, false, 64 },
        { "general path: stepped", steppedMapping(), bi, false, 0.7f, 0.0f, false, 64 },
        { "general path: bool", boolMapping(), bi, true, 0.7f, 0.0f, false, 64 },
        { "a zero amount leaves the channels", scaledMapping(), bi, false, 0.0f, 0.0f, false, 64 },
        { "the call runs channel 0 alone", scaledMapping(), bi, false, 0.7f, 0.0f, true, 64 },
        { "longer than one work buffer", scaledMapping(), bi, false, 0.7f, 0.0f, false, bufferPoolBufferSize + 900 },
    };

    const auto run = [] (const FirstCase& c, bool fromFirst)
    {
        Modulation unit;
        unit.prepare (2, 48000.0f);
        unit.setDestinationMapping (c.mapping);
        unit.setPolarity (c.polarity);
        unit.setStereo (c.stereo);

        const auto held = c.mapping.minimum + 0.4f * (c.mapping.maximum - c.mapping.minimum);
        const auto unwritten = fromFirst ? std::numeric_limits<float>::quiet_NaN() : held;
        std::vector<float> left (c.length, unwritten), right (c.length, unwritten), source (c.length);
        left[0] = right[0] = held;

        for (std::size_t i = 0; i < c.length; ++i)
            source[i] = (float) (i % 97) / 96.0f;

        float* table[2] { left.data(), right.data() };
        ModulationData data;
        data.input = BlockBus (0.0f, source.data());
        data.output.channelBuffers = table;
        data.amount = BlockParameter<1> (c.amount, true);
        data.curve = BlockParameter<1> (c.curve, true);
        data.outputHeld = true;
        data.outputFromFirst = fromFirst;
        unit.process (data, c.length, ChannelRange { 0, c.oneChannel ? 0u : 1u, false });

        // The caller's part: a channel the call did not write is filled from its first sample.
        for (auto* channel : { &left, &right })
            if (fromFirst && ((data.channelsWritten >> (channel == &left ? 0 : 1)) & 1) == 0)
                std::fill (channel->begin() + 1, channel->end(), channel->front());

        return std::pair { left, right };
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto full = run (c, false);
        const auto first = run (c, true);

        // Compared as bits, so a NaN left behind counts.
        ASSERT_EQ (full.first.size(), first.first.size());
        EXPECT_EQ (0, std::memcmp (full.first.data(), first.first.data(), full.first.size() * sizeof (float)));
        EXPECT_EQ (0, std::memcmp (full.second.data(), first.second.data(), full.second.size() * sizeof (float)));
    }
}

// Where the source, the amount and the curve read alike on every channel of a held
// destination, a channel takes the key of the plain one before it with its own value, and a
// call the work buffer holds runs as one chunk without it: the result must be that of the
// general loop, every key worked out in full, whether the channels' values are the same (the
// later ones copy the first) or not (each is computed), and with the values given as their
// first sample alone.
TEST (Modulation, ChannelsThatReadAlikeGiveTheGeneralLoopsValuesToTheBit)
{
    struct KeyCase
    {
        const char* name;
        DestinationMapping mapping;
        bool stereo;
        float amount;
        float curve;
        std::array<float, 3> held;
        bool sourcePerChannel;
        bool fromFirst = false;
        std::size_t length = 96;
    };

    const KeyCase cases[] {
        { "equal values", scaledMapping(), false, 0.7f, 0.0f, { 3.0f, 3.0f, 3.0f }, false },
        { "the middle channel apart", scaledMapping(), false, 0.7f, 0.0f, { 3.0f, -5.0f, 3.0f }, false },
        { "the last channel apart", skewed(), false, 0.4f, 0.0f, { 100.0f, 100.0f, 7.0f }, false },
        { "zeros of both signs", identityMapping(), false, 0.7f, 0.0f, { 0.0f, -0.0f, 0.0f }, false },
        { "stereo", scaledMapping(), true, 0.7f, 0.0f, { 3.0f, 3.0f, 3.0f }, false },
        { "a zero amount", scaledMapping(), false, 0.0f, 0.0f, { 3.0f, 3.0f, 3.0f }, false },
        { "a curve", scaledMapping(), false, 0.7f, 0.3f, { 3.0f, 1.0f, 3.0f }, false },
        { "a source per channel", scaledMapping(), false, 0.7f, 0.0f, { 3.0f, 3.0f, 3.0f }, true },
        { "given as the first sample", scaledMapping(), false, 0.7f, 0.0f, { 3.0f, 3.0f, -2.0f }, false, true },
        { "longer than the work buffer", scaledMapping(), false, 0.7f, 0.0f, { 3.0f, 3.0f, -2.0f }, false, true,
          bufferPoolBufferSize + 900 },
    };

    const auto run = [] (const KeyCase& c, bool alike)
    {
        Modulation unit;
        unit.prepare (3, 48000.0f);
        unit.setDestinationMapping (c.mapping);
        unit.setStereo (c.stereo);
        unit.setKeysTakenAlike (alike);
        unit.setHeldPathTaken (alike);

        std::vector<std::vector<float>> channels;
        std::vector<float> source (c.length), otherSource (c.length);

        for (const auto value : c.held)
        {
            channels.emplace_back (c.length, c.fromFirst ? std::numeric_limits<float>::quiet_NaN() : value);
            channels.back().front() = value;
        }

        for (std::size_t i = 0; i < c.length; ++i)
        {
            source[i] = (float) (i % 41) / 40.0f;
            otherSource[i] = 1.0f - source[i];
        }

        float* table[3] { channels[0].data(), channels[1].data(), channels[2].data() };
        float* sources[3] { source.data(), source.data(), otherSource.data() };
        ModulationData data;
        data.input = c.sourcePerChannel ? BlockBus (0.0f, nullptr, sources) : BlockBus (0.0f, source.data());
        data.output.channelBuffers = table;
        data.amount = BlockParameter<1> (c.amount, true);
        data.curve = BlockParameter<1> (c.curve, true);
        data.outputHeld = true;
        data.outputFromFirst = c.fromFirst;
        unit.process (data, c.length, ChannelRange { 0, 2, false });

        channels.push_back (unit.getLastValues());
        channels.push_back ({ (float) data.channelsWritten });
        return channels;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto alike = run (c, true);
        const auto general = run (c, false);

        // Compared as bits: -0 and +0 count apart, and so does a NaN left unwritten.
        for (std::size_t i = 0; i < general.size(); ++i)
        {
            ASSERT_EQ (general[i].size(), alike[i].size());
            EXPECT_EQ (0, std::memcmp (general[i].data(), alike[i].data(), general[i].size() * sizeof (float))) << "row " << i;
        }
    }
}

/** A source that steps through 0..1 over a call. */
std::vector<float> steppedSource()
{
    std::vector<float> source (numSamples);

    for (std::size_t i = 0; i < numSamples; ++i)
        source[i] = (float) (i % 23) / 22.0f;

    return source;
}

/** One call of unit over both channels of values (held or not) with an amount of 0.6; the
    channels' values go to the end of results. */
void processInto (std::vector<float>& results, Modulation& unit, std::vector<float>& source, Channels& values, bool held)
{
    ModulationData data;
    data.input = BlockBus (0.0f, source.data());
    data.output.channelBuffers = values.table;
    data.amount = BlockParameter<1> (0.6f, true);
    data.outputHeld = held;
    unit.process (data, numSamples, ChannelRange { 0, 1, false });

    results.insert (results.end(), values.left.begin(), values.left.end());
    results.insert (results.end(), values.right.begin(), values.right.end());
}

/** The calls run makes (run (unit, source, results)) on a unit whose keep (unit, true) keeps
    a decision give the bits they give where keep (unit, false) has it made again each time. */
template <typename Keep, typename Run>
void expectKeptGivesTheGeneralBits (const Keep& keep, const Run& run)
{
    const auto runWith = [&] (bool kept)
    {
        Modulation unit;
        unit.prepare (2, 48000.0f);
        keep (unit, kept);

        std::vector<float> results;
        auto source = steppedSource();
        run (unit, source, results);
        return results;
    };

    const auto kept = runWith (true);
    const auto general = runWith (false);
    ASSERT_EQ (general.size(), kept.size());
    EXPECT_EQ (0, std::memcmp (general.data(), kept.data(), general.size() * sizeof (float)));
}

// What a mapping decides for every call is kept until another mapping is taken over: a
// unit that switches between mappings from call to call, held destinations and moving ones,
// must give what it gives when it decides again in every call.
TEST (Modulation, KeptMappingFactsGiveWhatEachCallDecidingAgainGivesToTheBit)
{
    const DestinationMapping mappings[] { scaledMapping(), skewed(), boolMapping(), identityMapping(), steppedMapping(),
                                          frequencies(), scaledMapping() };

    const auto run = [&] (Modulation& unit, std::vector<float>& source, std::vector<float>& results)
    {

        for (std::size_t call = 0; call < 2 * std::size (mappings); ++call)
        {
            // Every other call keeps the mapping, so kept facts serve a second call too.
            const auto& mapping = mappings[call / 2];

            if (call % 2 == 0)
                unit.setDestinationMapping (mapping);

            const auto start = 0.5f * (mapping.minimum + mapping.maximum);
            Channels values (start);
            const auto held = call % 4 < 2;

            if (! held)
                for (std::size_t i = 0; i < numSamples; ++i)
                    values.right[i] = values.left[i] = start + 0.001f * (float) i * (mapping.maximum - mapping.minimum);

            processInto (results, unit, source, values, held);
            results.insert (results.end(), unit.getLastValues().begin(), unit.getLastValues().end());
        }

    };

    expectKeptGivesTheGeneralBits ([] (Modulation& unit, bool kept) { unit.setMappingFactsKept (kept); }, run);
}

// A held destination's value mapped to 0..1 is kept for the calls after it: a run of held
// calls whose value or mapping changes from one to the next, or stays, must give what
// mapping the value again in every call gives.
TEST (Modulation, AKeptHeldValueGivesWhatMappingItInEachCallGivesToTheBit)
{
    const DestinationMapping mappings[] { scaledMapping(), mappedRange (-12.0f, 36.0f, linearFromNormalised, linearToNormalised),
                                          skewed() };

    struct Call
    {
        std::size_t mapping;
        float value;
    };

    // A new mapping with the value held before it, the same value again, a new value.
    const Call calls[] { { 0, 1.5f }, { 0, 1.5f }, { 0, 2.0f }, { 1, 2.0f }, { 1, 2.0f }, { 2, 2.0f },
                         { 2, 20.0f }, { 0, 20.0f }, { 0, -3.0f } };

    const auto run = [&] (Modulation& unit, std::vector<float>& source, std::vector<float>& results)
    {

        auto current = std::size (mappings);

        for (const auto& call : calls)
        {
            if (call.mapping != current)
                unit.setDestinationMapping (mappings[call.mapping]);

            current = call.mapping;
            Channels values (call.value);

            processInto (results, unit, source, values, true);
        }

    };

    expectKeptGivesTheGeneralBits ([] (Modulation& unit, bool kept) { unit.setHeldBaseKept (kept); }, run);
}

FloatParameterAttributes withMappings (float min, float max, BlockFunction from, BlockFunction to)
{
    return withToNormalised (withFromNormalised (FloatParameterAttributes (min, max, 0), std::move (from)), std::move (to));
}

TEST (Modulation, AFrequencyDestinationMapsBackByTheApproximateExponential)
{
    // Modulation maps every sample back to the destination's values: a frequency takes the
    // vectorised form, within its bound of the parameter's own mapping; anything else keeps
    // its own function.
    const FloatParameter frequency (ParameterId::of (1), "Frequency", 1000.0f,
                                    withMappings (20.0f, 20000.0f, frequencyFromNormalised, frequencyToNormalised));
    const auto mapping = captureDestinationMapping (frequency);
    using Mapping = void (*) (float, float, float*, std::size_t) noexcept;
    ASSERT_NE (mapping.fromNormalised.target<Mapping>(), nullptr);
    EXPECT_EQ (*mapping.fromNormalised.target<Mapping>(), &approximateFrequencyFromNormalised);
    EXPECT_EQ (*mapping.toNormalised.target<Mapping>(), &frequencyToNormalised);

    const FloatParameter skewedParameter (ParameterId::of (2), "Skewed", 250.0f,
                                          withMappings (1.0f, 2000.0f, skewFromNormalised (3.0f), skewToNormalised (1.0f / 3.0f)));
    EXPECT_EQ (captureDestinationMapping (skewedParameter).fromNormalised.target<Mapping>(), nullptr);
}

TEST (Modulation, ASkewedDestinationMapsBackByTheFloatPowerWhileTheParameterKeepsItsOwn)
{
    // Each skew's mapping for modulation gives the float power's values, the unipolar and
    // the bipolar form each their own; the parameter itself, which maps its held values,
    // keeps the exact function, and so does the way back to 0..1.
    struct SkewCase
    {
        float exponent;
        bool bipolar;
        float min, max;
    };

    const SkewCase cases[] { { 3.0f, false, 1.0f, 2000.0f }, { 3.0f, true, -1000.0f, 1000.0f }, { 2.0f, false, -50.0f, 0.0f } };
    std::vector<float> inputs;

    for (auto i = 0; i <= 64; ++i)
        inputs.push_back ((float) i / 64.0f + 0.001f * (float) (i % 3));

    for (const auto& c : cases)
    {
        const auto from = c.bipolar ? bipolarSkewFromNormalised (c.exponent) : skewFromNormalised (c.exponent);
        const auto to = c.bipolar ? bipolarSkewToNormalised (1.0f / c.exponent) : skewToNormalised (1.0f / c.exponent);
        const FloatParameter parameter (ParameterId::of (3), "Skewed", c.max, withMappings (c.min, c.max, from, to));
        const auto mapping = captureDestinationMapping (parameter);

        auto mapped = inputs;
        mapping.fromNormalised (c.min, c.max, mapped.data(), mapped.size());
        auto expected = inputs;

        if (c.bipolar)
            approximateBipolarSkewFromNormalised (c.exponent, c.min, c.max, expected.data(), expected.size());
        else
            approximateSkewFromNormalised (c.exponent, c.min, c.max, expected.data(), expected.size());

        auto own = inputs;
        parameter.fromNormalised (c.min, c.max, own.data(), own.size());
        auto exact = inputs;
        from (c.min, c.max, exact.data(), exact.size());

        auto ownBack = own;
        auto exactBack = own;
        mapping.toNormalised (c.min, c.max, ownBack.data(), ownBack.size());
        to (c.min, c.max, exactBack.data(), exactBack.size());

        EXPECT_EQ (mapped, expected) << "exponent " << c.exponent << (c.bipolar ? ", bipolar" : "");
        EXPECT_NE (mapped, exact) << "the float power must differ somewhere, or this case shows nothing";
        EXPECT_EQ (own, exact);
        EXPECT_EQ (ownBack, exactBack);
    }
}

// The held pass runs in a version the machine picks at load; on a machine with AVX2 only this
// test runs the plain loop. Every odd sample (a zero of either sign, NaN, infinities, a
// subnormal, values far out) at every position of every length up to three wide steps and a
// long one, over ranges that are odd themselves, must give the plain loop's bits.
TEST (Modulation, TheHeldPassGivesThePlainLoopsBitsForEveryKindOfSample)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto tiny = std::numeric_limits<float>::denorm_min();
    constexpr auto big = std::numeric_limits<float>::max();

    const float odds[] { 0.0f, -0.0f, 0.5f, -0.5f, 1.5f, nan, -nan, inf, -inf, tiny, -tiny, 1.0e30f, -1.0e30f };

    struct Range
    {
        float min, max;
    };

    const Range ranges[] { { -24.0f, 24.0f }, { -0.0f, 1.0f }, { 0.0f, 2.0f }, { 0.1f, 0.7f }, { 1.0e-8f, 1.0f }, { 5.0f, -3.0f },
                           { -0.0f, -0.0f }, { 3.0f, 3.0f },
                           { -big, big }, { -inf, 1.0f }, { 1.0f, nan } };

    struct Setting
    {
        float base, centre, sign, amount, scale;
    };

    const Setting settings[] { { 0.5f, -0.5f, 1.0f, 0.75f, 1.0f }, { 0.25f, -0.0f, -1.0f, 0.75f, 0.01f },
                               { -0.0f, -0.5f, 1.0f, -0.0f, 1.0f }, { 0.0f, -0.5f, -1.0f, 1.0f, 1.0f },
                               { 1.0f, -0.0f, 1.0f, inf, 1.0f }, { nan, -0.5f, 1.0f, 0.75f, 0.01f },
                               { 0.5f, -0.5f, 1.0f, nan, 1.0f }, { -inf, -0.0f, 1.0f, 0.5f, 1.0f } };

    std::vector<std::size_t> lengths;

    for (std::size_t n = 0; n <= 24; ++n)
        lengths.push_back (n);

    lengths.push_back (203);

    const auto same = [] (const std::vector<float>& a, const std::vector<float>& b)
    { return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0; };

    for (const auto n : lengths)
        for (const auto& range : ranges)
            for (const auto& s : settings)
                for (const auto odd : odds)
                    for (std::size_t at = 0; at < std::max<std::size_t> (n, 1); at += (n > 24 ? 7 : 1))
                        for (int variant = 0; variant < 4; ++variant)
                        {
                            // Written twice or once; the range's own width, or another (the pass
                            // takes any).
                            const auto twice = (variant & 1) != 0, flipped = (variant & 2) != 0;
                            std::vector<float> source (n + 8);

                            for (std::size_t i = 0; i < n; ++i)
                                source[i] = (float) ((i * 37 + 11) % 29) / 29.0f;

                            if (at < n)
                                source[at] = odd;

                            // Past the end: must stay untouched.
                            std::vector<float> chosen (n + 8, 77.0f), plain = chosen, chosenAlso = chosen, plainAlso = chosen;
                            const auto width = flipped ? range.min - range.max : range.max - range.min;

                            ModulationPasses::addHeldToRange (chosen.data(), twice ? chosenAlso.data() : nullptr, s.base,
                                                              source.data(), s.centre, s.sign, s.amount, s.scale, range.min,
                                                              width, range.max, n);
                            ModulationPasses::Plain::addHeldToRange (plain.data(), twice ? plainAlso.data() : nullptr, s.base,
                                                                     source.data(), s.centre, s.sign, s.amount, s.scale,
                                                                     range.min, width, range.max, n);

                            const auto matches = same (chosen, plain) && same (chosenAlso, plainAlso);
                            ASSERT_TRUE (matches) << "n " << n << ", range " << range.min << ".." << range.max << ", base "
                                                  << s.base << ", amount " << s.amount << ", sign " << s.sign << ", "
                                                  << odd << " at " << at << (twice ? ", twice" : "")
                                                  << (flipped ? ", width flipped" : "");
                        }

    // The held pass is the one under test: the plain loop's own values stand where expected.
    std::vector<float> source (16, 1.0f), d (16), also (16);
    source[3] = nan;
    source[4] = -0.0f;
    ModulationPasses::addHeldToRange (d.data(), also.data(), 0.25f, source.data(), -0.5f, 1.0f, 0.5f, 1.0f, -24.0f, 48.0f,
                                      24.0f, 16);
    EXPECT_EQ (d[0], (0.25f + 0.5f * 0.5f) * 48.0f - 24.0f);
    EXPECT_EQ (d[3], -24.0f);
    EXPECT_EQ (d[4], -24.0f);
    EXPECT_EQ (d, also);
}

} // namespace
} // namespace Zenket::DSP
