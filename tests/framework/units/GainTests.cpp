/*
 * Checks that Gain scales a bus in place by the factor of a decibel value, given as one number, as
 * a buffer shared by the channels or as a buffer per channel. A test takes a prepared Gain from
 * Rig, fills a GainData with bus and gain, calls process() and compares with factors computed in
 * double, or with a second instance that got the same gain in another form. The lowest float
 * serves as minus infinity decibels and must silence the signal. Since processing overwrites the
 * bus, the tests keep the input in a separate vector.
 */
#include "framework/units/Gain.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

// The most negative finite float, about -3.4e38. numeric_limits::min() would not do: it is the
// smallest positive normal value, practically 0 dB.
constexpr float lowest = std::numeric_limits<float>::lowest();

double factorOf (double decibels)
{
    return std::pow (10.0, decibels / 20.0);
}

struct Rig
{
    // The member initialiser has already created the gain when this body runs. Preparation and the
    // pool come before a test can call process().
    Rig()
    {
        gain->prepare (2, 48000.0f);
        attachPool (*gain);
    }

    std::shared_ptr<Gain> gain = Gain::create();
};

TEST (Gain, ASingleValueScalesEveryChannelOfTheRange)
{
    struct Case
    {
        float decibels;
        double factor;
    };

    const std::vector<Case> cases {
        { 0.0f, 1.0 },
        { -6.0f, factorOf (-6.0) },
        { 6.0f, factorOf (6.0) },
        { -120.0f, factorOf (-120.0) },
        { lowest, 0.0 }, // minus infinity decibels: silence, exactly
    };

    const auto x = makeNoise (700, 71);

    for (const auto& c : cases)
    {
        // Both channels hold the same noise, so walking the range backwards must give the same
        // result as forwards.
        for (const auto reverse : { false, true })
        {
            Rig rig;
            ChannelBuffers io (2, x.size());
            io.channel (0) = x;
            io.channel (1) = x;

            GainData data;
            data.bus = BlockBus (0.0f, nullptr, io.table());
            data.gain.set (ValueContainer (c.decibels));
            rig.gain->process (data, x.size(), { 0, 1, reverse });

            std::vector<double> expected (x.size());

            for (std::size_t i = 0; i < x.size(); ++i)
                expected[i] = x[i] * c.factor;

            // The tolerance grows with factors above 1, where rounding errors are scaled up too:
            // about 2.0e-6 at 6 dB, and 1.0e-6 at 0 dB and below.
            for (std::size_t ch = 0; ch < 2; ++ch)
                EXPECT_TRUE (matchesReference (io.channel (ch), expected, 1.0e-6 * std::max (1.0, c.factor)))
                    << c.decibels << " dB, channel " << ch << (reverse ? ", reversed" : "");
        }
    }

    // 0 dB leaves the samples as they are, bit for bit.
    Rig rig;
    auto io = x;
    GainData data;
    data.bus = BlockBus (0.0f, io.data());
    data.gain.set (ValueContainer (0.0f));
    rig.gain->process (data, io.size(), { 0, 0, false });
    EXPECT_EQ (io, x);
}

TEST (Gain, PerSampleGainsSharedOrPerChannel)
{
    const auto x = makeNoise (5000, 72);
    std::vector<float> shared (x.size()), left (x.size()), right (x.size());

    // Three different shapes: a ramp from -40 dB to just under 10 dB, a sine between -20 and 20
    // dB, and a steady -3 dB broken by one silent sample in every hundred. The last requires
    // silence to start and end within a single sample.
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        shared[i] = -40.0f + 50.0f * (float) i / (float) x.size();
        left[i] = (float) (20.0 * std::sin ((double) i * 0.01));
        right[i] = i % 100 == 0 ? lowest : -3.0f;
    }

    ChannelBuffers gains (2, x.size());
    gains.channel (0) = left;
    gains.channel (1) = right;

    for (const auto perChannel : { false, true })
    {
        Rig rig;
        ChannelBuffers io (2, x.size());
        io.channel (0) = x;
        io.channel (1) = x;

        // Two calls: the second one reads the gains from an offset.
        for (const auto& [offset, n] : { std::pair<std::size_t, std::size_t> { 0, 4096 }, { 4096, x.size() - 4096 } })
        {
            GainData data;
            // The calls cover 4096 and 904 samples. Bus and gains carry the same offset, so the
            // first sample of the second call must be scaled by gain 4096, not gain 0.
            data.bus = BlockBus (0.0f, nullptr, io.table(), offset);

            if (perChannel)
                data.gain.set (ValueContainer (0.0f, nullptr, gains.table(), offset));
            else
                data.gain.set (ValueContainer (0.0f, shared.data(), nullptr, offset));

            rig.gain->process (data, n, { 0, 1, true });
        }

        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            const auto& g = perChannel ? (ch == 0 ? left : right) : shared;
            std::vector<double> expected (x.size());

            for (std::size_t i = 0; i < x.size(); ++i)
                expected[i] = g[i] == lowest ? 0.0 : x[i] * factorOf (g[i]);

            // Wider than for single values because the left channel's gain peaks at 20 dB, a
            // factor of 10.
            EXPECT_TRUE (matchesReference (io.channel (ch), expected, 1.0e-5))
                << (perChannel ? "per-channel gains, channel " : "shared gains, channel ") << ch;
        }
    }
}

TEST (Gain, CallsLongerThanAPoolBufferAreScaledThroughout)
{
    Rig rig;
    // The input is all ones, so the output is the factor itself, about 0.501. A stretch that was
    // skipped would stay at 1, and one scaled twice would fall to about 0.251.
    std::vector<float> io (10000, 1.0f), gains (io.size(), -6.0f);

    GainData data;
    data.bus = BlockBus (0.0f, io.data());
    data.gain.set (ValueContainer (0.0f, gains.data()));
    rig.gain->process (data, io.size(), { 0, 0, false });

    EXPECT_TRUE (matchesReference (io, std::vector<double> (io.size(), factorOf (-6.0)), 1.0e-6));
}


TEST (Gain, ZeroDecibelsAsOneValueGivesWhatZeroDecibelsPerSampleGives)
{
    // A single 0 dB leaves the bus alone; a buffer of 0 dB scales by exp (0). Every sample,
    // the odd ones included, comes out the same either way.
    auto x = makeNoise (300, 73);
    // Values that expose a factor not exactly 1 or a careless path: the largest float would
    // overflow with a slightly larger factor, and 1.0e-40f is subnormal and would become 0 if
    // flushed.
    x[3] = std::numeric_limits<float>::infinity();
    x[40] = -0.0f;
    x[77] = 1.0e-40f;
    x[150] = std::numeric_limits<float>::max();

    Rig single, perSample;
    auto a = x, b = x;
    std::vector<float> zeros (x.size(), 0.0f);

    GainData data;
    data.bus = BlockBus (0.0f, a.data());
    data.gain.set (ValueContainer (0.0f));
    single.gain->process (data, a.size(), { 0, 0, false });

    // The record is reused, so bus and gain must both be replaced before the second instance runs.
    data.bus = BlockBus (0.0f, b.data());
    data.gain.set (ValueContainer (0.0f, zeros.data()));
    perSample.gain->process (data, b.size(), { 0, 0, false });

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_EQ (a[i], b[i]) << "sample " << i;
        // -0.0f equals 0.0f in the comparison above, so the sign needs a check of its own.
        ASSERT_EQ (std::signbit (a[i]), std::signbit (b[i])) << "sample " << i;
        ASSERT_EQ (a[i], x[i]) << "sample " << i;
    }
}

TEST (Gain, AnyValueAsOneValueGivesWhatTheSameValuePerSampleGives)
{
    // A gain stops ramping wherever its ramp ends, and the next block carries it as one
    // value: the two must scale to the same bits, or the host's split would show.
    const auto x = makeNoise (300, 79);

    // Cuts and boosts, round and uneven values, and the silencing one, since a shortcut for a
    // single value could agree on some of them and differ on others.
    for (const auto decibels : { -12.0f, -6.0f, 6.0f, 12.0f, 0.37f, -71.3f, 23.9f, lowest })
    {
        Rig single, perSample;
        auto a = x, b = x;
        std::vector<float> gains (x.size(), decibels);

        GainData data;
        data.bus = BlockBus (0.0f, a.data());
        data.gain.set (ValueContainer (decibels));
        single.gain->process (data, a.size(), { 0, 0, false });

        data.bus = BlockBus (0.0f, b.data());
        data.gain.set (ValueContainer (0.0f, gains.data()));
        perSample.gain->process (data, b.size(), { 0, 0, false });

        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (a[i], b[i]) << decibels << " dB, sample " << i;
    }
}


TEST (Gain, OneInstanceFollowsASingleGainThatChangesFromCallToCall)
{
    // The factor of a gain that stands still is kept between calls: each new value, a return
    // to an earlier one and the silencing lowest value must still be heard at once.
    const std::vector<float> gains { 0.0f, -6.0f, -6.0f, 3.0f, 0.0f, lowest, -6.0f, -0.0f };
    const auto x = makeNoise (64, 73);
    // Outside the loop on purpose, so that whatever the instance keeps from one call is there in
    // the next. The buffers inside the loop are fresh, so the gains do not multiply up.
    Rig rig;

    for (std::size_t k = 0; k < gains.size(); ++k)
    {
        ChannelBuffers io (2, x.size());
        io.channel (0) = x;
        io.channel (1) = x;

        GainData data;
        data.bus = BlockBus (0.0f, nullptr, io.table());
        data.gain.set (ValueContainer (gains[k]));
        rig.gain->process (data, x.size(), { 0, 1, false });

        // Spelled out for the lowest value. The closing -0.0f compares equal to 0 dB and gives a
        // factor of 1, and the -6 dB before it shows that silence does not stick.
        const auto factor = gains[k] == lowest ? 0.0 : factorOf (gains[k]);
        std::vector<double> expected (x.size());

        for (std::size_t i = 0; i < x.size(); ++i)
            expected[i] = x[i] * factor;

        for (std::size_t ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (matchesReference (io.channel (ch), expected, 1.0e-6)) << "call " << k << ", " << gains[k] << " dB";
    }
}

} // namespace
} // namespace Zenket::DSP
