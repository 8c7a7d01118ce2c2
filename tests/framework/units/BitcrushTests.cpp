#include "framework/units/Bitcrush.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

std::shared_ptr<Bitcrush> makeCrusher (std::size_t channels = 1)
{
    auto crusher = std::make_shared<Bitcrush>();
    crusher->prepare (channels, 48000.0f);
    attachPool (*crusher);
    return crusher;
}

std::vector<float> crush (Bitcrush& crusher, std::vector<float> x, const ValueContainer& bits, const ValueContainer& factor,
                          const BlockPartition& partition)
{
    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        BitcrushData data;
        data.inOut = BlockBus (0.0f, x.data() + offset);
        data.bitDepth.set (bits);
        data.bitDepth.sampleOffset = offset;
        data.downsampleFactor.set (factor);
        data.downsampleFactor.sampleOffset = offset;
        crusher.process (data, n, { 0, 0, false });
    });

    return x;
}

std::vector<float> crush (std::vector<float> x, float bits, float factor)
{
    auto crusher = makeCrusher();
    const auto length = x.size();
    return crush (*crusher, std::move (x), ValueContainer (bits), ValueContainer (factor), fixedPartition (length, length));
}

TEST (Bitcrush, QuantisesTowardsZeroTable)
{
    struct Case
    {
        float bits;
        float input;
        float expected;
    };

    const Case cases[] {
        { 8.0f, 0.3f, 0.296875f },        // trunc (38.4) / 128
        { 6.0f, 0.3f, 0.28125f },         // trunc (9.6) / 32
        { 1.0f, 0.7f, 0.0f },             // one bit: trunc (x)
        { 1.0f, -0.99f, 0.0f },
        { 1.0f, 1.5f, 1.0f },
        { 1.0f, -2.5f, -2.0f },
        { 8.0f, -0.3f, -0.296875f },      // towards zero, not down
        { 16.0f, 0.123456789f, 4045.0f / 32768.0f },  // 16 bits with a factor other than 1 still crushes
        { 0.0f, 0.7f, 0.0f },             // below 1 bit counts as 1
        { 20.0f, 0.123456789f, 4045.0f / 32768.0f },  // above 16 counts as 16
        { 3.5f, 0.5f, 2.0f / std::exp2 (2.5f) },      // fractional depths scale by 2^(e - 1)
    };

    for (const auto& c : cases)
    {
        // A factor of 0.5 takes every sample like 1, but is not the pass-through setting.
        const auto out = crush (std::vector<float> (8, c.input), c.bits, 0.5f);

        for (auto y : out)
            ASSERT_FLOAT_EQ (y, c.expected) << c.bits << " bits, input " << c.input;
    }
}

TEST (Bitcrush, SixteenBitsAndFactorOnePassBitForBit)
{
    auto x = makeNoise (3000, 4, 1.7f);
    x[10] = 1.0e-38f;
    x[11] = -0.0f;

    const auto out = crush (x, 16.0f, 1.0f);

    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (std::memcmp (&out[i], &x[i], sizeof (float)), 0) << "sample " << i;
}

TEST (Bitcrush, HoldFactorHoldsEachTakenSampleForFactorSamples)
{
    // The counter starts at 0 and a sample is taken when it reaches the factor, so the
    // first taken sample is factor - 1; until then the held value is the initial 0.
    constexpr std::size_t length = 1000;
    std::vector<float> x (length);

    for (std::size_t i = 0; i < length; ++i)
        x[i] = (float) i / 1024.0f;   // exact at 16 bits

    for (auto factor : { 2u, 4u, 7u })
    {
        for (const auto& partition : hostPartitions (length))
        {
            auto crusher = makeCrusher();
            const auto out = crush (*crusher, x, ValueContainer (16.0f), ValueContainer ((float) factor), partition);

            for (std::size_t i = 0; i < length; ++i)
            {
                const auto expected = i + 1 < factor ? 0.0f : x[(i + 1) / factor * factor - 1];
                ASSERT_EQ (out[i], expected) << "factor " << factor << ", " << partition.name << ", sample " << i;
            }
        }
    }
}

TEST (Bitcrush, PerSampleSettingsMatchTheSingleValues)
{
    constexpr std::size_t length = 2000;
    const auto x = makeNoise (length, 8);

    for (auto [bits, factor] : { std::pair { 5.0f, 1.0f }, std::pair { 12.0f, 3.0f }, std::pair { 7.0f, 2.5f }, std::pair { 16.0f, 1.0f } })
    {
        std::vector<float> bitBuffer (length, bits), factorBuffer (length, factor);

        auto a = makeCrusher();
        auto b = makeCrusher();
        const auto fromValues = crush (*a, x, ValueContainer (bits), ValueContainer (factor), fixedPartition (100, length));
        const auto fromBuffers = crush (*b, x, ValueContainer (0.0f, bitBuffer.data()), ValueContainer (0.0f, factorBuffer.data()),
                                        fixedPartition (100, length));

        EXPECT_TRUE (matchesReference (fromValues, fromBuffers, 0.0)) << bits << " bits, factor " << factor;
    }
}

TEST (Bitcrush, AMovingDepthWithEverySampleTakenMatchesTheGeneralPath)
{
    // A depth per sample and a single factor of 1 or less take one vectorised pass; the same
    // factor as a buffer takes the sample-by-sample path. They must agree to the bit, the
    // held sample carried into the next call (at factor 2) included, over a sweep of depths
    // with stretches at 16 bits and samples that are not finite, zero or tiny.
    constexpr std::size_t length = 3000;
    auto x = makeNoise (length, 9, 1.3f);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    x[11] = std::numeric_limits<float>::infinity();
    x[12] = -0.0f;
    x[13] = 1.0e-35f;
    x[14] = -3.0e5f;

    std::vector<float> bits (length);

    for (std::size_t i = 0; i < length; ++i)
        bits[i] = (i / 200) % 3 == 2 ? 16.0f : 0.5f + 16.0f * (float) i / (float) length;

    bits[length - 1] = 16.0f;

    for (const auto factor : { 1.0f, 0.5f })
    {
        std::vector<float> factors (length, factor);
        auto a = makeCrusher();
        auto b = makeCrusher();
        const auto fused = crush (*a, x, ValueContainer (0.0f, bits.data()), ValueContainer (factor), fixedPartition (256, length));
        const auto general = crush (*b, x, ValueContainer (0.0f, bits.data()), ValueContainer (0.0f, factors.data()),
                                    fixedPartition (256, length));

        ASSERT_EQ (fused.size(), general.size());

        for (std::size_t i = 0; i < length; ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (fused[i]), std::bit_cast<std::uint32_t> (general[i]))
                << "factor " << factor << ", sample " << i << ": " << fused[i] << " against " << general[i];

        // What each held at the end plays on at a factor that holds.
        const auto nextA = crush (*a, std::vector<float> (8, 0.25f), ValueContainer (6.0f), ValueContainer (2.0f), fixedPartition (8, 8));
        const auto nextB = crush (*b, std::vector<float> (8, 0.25f), ValueContainer (6.0f), ValueContainer (2.0f), fixedPartition (8, 8));
        EXPECT_EQ (nextA, nextB) << "factor " << factor;
    }
}

TEST (Bitcrush, PassThroughSamplesDoNotAdvanceTheHold)
{
    // Factor 2 with a stretch of 16 bits / factor 1 in between: those samples pass and the
    // counter waits, so the sample after the stretch completes the pair begun before it.
    std::vector<float> x { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };
    std::vector<float> bits { 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f };
    std::vector<float> factor { 2.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f };

    auto crusher = makeCrusher();
    const auto out = crush (*crusher, x, ValueContainer (0.0f, bits.data()), ValueContainer (0.0f, factor.data()),
                            fixedPartition (6, 6));

    const auto q = [] (float v) { return std::trunc (v * 32768.0f) / 32768.0f; };
    EXPECT_EQ (out[0], 0.0f);      // counter 1: still the initial held value
    EXPECT_EQ (out[1], 0.2f);      // passes
    EXPECT_EQ (out[2], 0.3f);      // passes
    EXPECT_EQ (out[3], q (0.4f));  // counter 2: taken
    EXPECT_EQ (out[4], q (0.4f));
    EXPECT_EQ (out[5], q (0.6f));
}

TEST (Bitcrush, ChannelsHoldTheirOwnSamples)
{
    auto crusher = makeCrusher (2);
    ChannelBuffers x (2, 4);
    x.channel (0) = { 0.5f, 0.5f, 0.5f, 0.5f };
    x.channel (1) = { -0.25f, -0.25f, -0.25f, -0.25f };

    for (std::size_t channel : { 0u, 1u })
    {
        BitcrushData data;
        data.inOut = BlockBus (0.0f, x[channel]);
        data.bitDepth.set (ValueContainer (16.0f));
        data.downsampleFactor.set (ValueContainer (3.0f));
        crusher->process (data, 4, { channel, channel, false });
    }

    EXPECT_EQ (crusher->getChannelState (0).held, 0.5f);
    EXPECT_EQ (crusher->getChannelState (1).held, -0.25f);

    crusher->resetChannel (0);
    EXPECT_EQ (crusher->getChannelState (0).held, 0.0f);
    EXPECT_EQ (crusher->getChannelState (1).held, -0.25f);
}

} // namespace
} // namespace Zenket::DSP
