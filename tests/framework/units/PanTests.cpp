/*
 * Checks the gain a pan applies in place to each channel. For a finite pan, the side panned away
 * from is scaled by 1 minus the pan's magnitude, held to 0..1, while the other side and a middle
 * channel keep their level. The first test feeds ones, so the output is the factor itself; the
 * others feed noise and compare it with a reference or with the untouched input. Each run prepares
 * the unit and attaches a pool before processing.
 */
#include "framework/units/Pan.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

/** Runs a pan over channels of ones and returns the factor each channel ends up with. */
std::vector<float> panFactors (std::size_t numChannels, std::optional<float> pan, bool reverse = false)
{
    auto unit = std::make_shared<Pan>();
    unit->prepare (numChannels, 48000.0f);
    attachPool (*unit, numChannels);

    ChannelBuffers io (numChannels, 64, 1.0f);
    PanData data;
    data.inOut = BlockBus (0.0f, nullptr, io.table());

    // Without a value the record's pan is never set, which is a different path from a pan of 0 but
    // must also give factors of 1.
    if (pan.has_value())
        data.pan.set (ValueContainer (*pan));

    // The range includes its last channel, so numChannels must be at least 1 or the subtraction
    // wraps.
    unit->process (data, 64, { 0, numChannels - 1, reverse });

    std::vector<float> factors;

    for (std::size_t c = 0; c < numChannels; ++c)
    {
        // A NaN is unequal even to itself, so this comparison also fails if one reaches the
        // output.
        for (const auto s : io.channel (c))
            EXPECT_EQ (s, io.channel (c)[0]) << "one factor per channel";

        factors.push_back (io.channel (c)[0]);
    }

    return factors;
}

TEST (Pan, TheBalanceLawForEachChannelCount)
{
    struct Case
    {
        std::string name;
        std::size_t channels;
        std::optional<float> pan;
        std::vector<float> expected;
    };

    // The first half of the channels is the left side, the second half the right. With four
    // channels and a pan of 0.5 the left pair gets 1 - 0.5 = 0.5. The expected factors are exact
    // in binary, so they can be compared without a tolerance.
    const std::vector<Case> cases {
        { "centre", 2, 0.0f, { 1.0f, 1.0f } },
        { "a quarter right", 2, 0.25f, { 0.75f, 1.0f } },
        { "fully right", 2, 1.0f, { 0.0f, 1.0f } },
        { "fully left", 2, -1.0f, { 1.0f, 0.0f } },
        { "beyond left, held to silence", 2, -3.0f, { 1.0f, 0.0f } },
        { "half left", 2, -0.5f, { 1.0f, 0.5f } },
        { "not filled by the record", 2, std::nullopt, { 1.0f, 1.0f } },
        { "mono: the only channel is the centre", 1, 1.0f, { 1.0f } },
        { "three channels: the middle one is never touched", 3, 0.5f, { 0.5f, 1.0f, 1.0f } },
        { "three channels to the left", 3, -0.75f, { 1.0f, 1.0f, 0.25f } },
        { "four channels: two on each side", 4, 0.5f, { 0.5f, 0.5f, 1.0f, 1.0f } },
        { "a NaN pan silences the sides rather than reaching the output", 2, std::nanf (""), { 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (panFactors (c.channels, c.pan), c.expected) << c.name;
        EXPECT_EQ (panFactors (c.channels, c.pan, true), c.expected) << c.name << ", reversed";
    }
}

TEST (Pan, PerSamplePansFollowTheSameLaw)
{
    auto unit = std::make_shared<Pan>();
    unit->prepare (2, 48000.0f);
    attachPool (*unit);

    constexpr std::size_t length = 5000;
    const auto x = makeNoise (length, 81);
    std::vector<float> pans (length);

    // The sine swings to 1.5 either way, so both clamps of the law are met.
    for (std::size_t i = 0; i < length; ++i)
        pans[i] = (float) std::sin ((double) i * 0.003) * 1.5f;

    ChannelBuffers perChannel (2, length);
    perChannel.channel (0) = pans;
    perChannel.channel (1) = std::vector<float> (length, -0.5f);

    for (const auto split : { false, true })
    {
        ChannelBuffers io (2, length);
        io.channel (0) = x;
        io.channel (1) = x;

        PanData data;
        data.inOut = BlockBus (0.0f, nullptr, io.table());
        data.pan.set (ValueContainer (0.0f, nullptr, split ? perChannel.table() : nullptr));

        // The shared case gives both channels one pan signal; the split case gives channel 1 its
        // own constant -0.5, hence the fixed 0.5 on the right below.
        if (! split)
            data.pan.buffer = pans.data();

        unit->process (data, length, { 0, 1, false });

        std::vector<double> left (length), right (length);

        for (std::size_t i = 0; i < length; ++i)
        {
            const auto p = (double) pans[i];
            left[i] = x[i] * std::clamp (1.0 - p, 0.0, 1.0);
            right[i] = x[i] * (split ? 0.5 : std::clamp (1.0 + p, 0.0, 1.0));
        }

        EXPECT_TRUE (matchesReference (io.channel (0), left, 1.0e-6)) << (split ? "per channel" : "shared");
        EXPECT_TRUE (matchesReference (io.channel (1), right, 1.0e-6)) << (split ? "per channel" : "shared");
    }
}

TEST (Pan, ABufferOfZerosLeavesEveryChannelAlone)
{
    auto unit = std::make_shared<Pan>();
    unit->prepare (2, 48000.0f);
    attachPool (*unit);

    const auto x = makeNoise (300, 82);
    const std::vector<float> zeros (x.size(), 0.0f);
    ChannelBuffers io (2, x.size());
    io.channel (0) = x;
    io.channel (1) = x;

    PanData data;
    data.inOut = BlockBus (0.0f, nullptr, io.table());
    // The container takes a pointer to non-const, but zeros is a const object, so the unit must
    // only read it.
    data.pan.set (ValueContainer (0.0f, const_cast<float*> (zeros.data())));
    unit->process (data, x.size(), { 0, 1, false });

    EXPECT_EQ (io.channel (0), x);
    EXPECT_EQ (io.channel (1), x);
}

} // namespace
} // namespace Zenket::DSP
