#include "framework/units/FrequencyShifter.h"

#include "tests/support/ReferenceHarness.h"
#include "tests/framework/units/support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

constexpr double twoPi = 6.283185307179586476925;

/** A naive model of the shifter in double precision: each all-pass section as a direct
    form I difference equation from its published coefficients, two per branch, and the
    carriers from the library's sine and cosine. */
class ShifterModel
{
public:
    struct Output
    {
        std::vector<double> shifted, firstBranch;
    };

    static Output run (const std::vector<float>& x, double shift, double sampleRate)
    {
        return runAtAngles (x, [&] (std::size_t i) { return twoPi * shift * (double) i / sampleRate; });
    }

    /** With the carriers' angle at sample i given, in radians. */
    template <typename Angle>
    static Output runAtAngles (const std::vector<float>& x, Angle&& angleAt)
    {
        const auto first = section (section (x, 0), 1);
        const auto second = section (section (x, 2), 3);

        Output out { std::vector<double> (x.size()), first };

        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const auto angle = angleAt (i);
            out.shifted[i] = first[i] * std::cos (angle) - second[i] * std::sin (angle);
        }

        return out;
    }

private:
    template <typename Sample>
    static std::vector<double> section (const std::vector<Sample>& x, int index)
    {
        // Taken from the table as published: b0, b1, b2, a1, a2.
        static constexpr double table[4][5] {
            { -0.260502, 0.02568, 1.0, 0.02569, -0.260502 },
            { 0.870686, -1.8685, 1.0, -1.8685, 0.870686 },
            { 0.94657, -1.94632, 1.0, -1.94632, 0.94657 },
            { 0.06338, -0.83774, 1.0, -0.83774, 0.06338 },
        };

        const auto& c = table[index];
        std::vector<double> y (x.size());
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const auto x0 = (double) x[i];
            y[i] = c[0] * x0 + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
            x2 = x1;
            x1 = x0;
            y2 = y1;
            y1 = y[i];
        }

        return y;
    }
};

std::shared_ptr<FrequencyShifter> makeShifter (std::size_t channels, float sampleRate)
{
    auto shifter = std::make_shared<FrequencyShifter>();
    shifter->prepare (channels, sampleRate);
    attachPool (*shifter, channels);
    return shifter;
}

std::vector<float> shift (FrequencyShifter& shifter, std::vector<float> x, float hz, const BlockPartition& partition)
{
    forEachBlock (partition, [&] (std::size_t offset, std::size_t n)
    {
        FrequencyShifterData data;
        data.inOut = BlockBus (0.0f, x.data() + offset);
        data.shift.set (ValueContainer (hz));
        shifter.process (data, n, { 0, 0, false });
    });

    return x;
}

//==============================================================================
TEST (FrequencyShifter, ShiftsASineAndRejectsTheImage)
{
    struct Case
    {
        float sampleRate;
        double input;
        float shift;
    };

    const Case cases[] {
        { 48000.0f, 1000.0, 100.0f },
        { 48000.0f, 1000.0, -100.0f },
        { 44100.0f, 1000.0, 100.0f },
        { 48000.0f, 5000.0, 1250.0f },
        { 96000.0f, 2000.0, -700.0f },
    };

    for (const auto& c : cases)
    {
        const auto length = (std::size_t) c.sampleRate;
        auto shifter = makeShifter (1, c.sampleRate);
        const auto out = shift (*shifter, makeSine (length, c.input, c.sampleRate, 0.5), c.shift, fixedPartition (512, length));

        // Half a second once the all-passes have settled.
        const auto from = length / 4, to = length / 4 + length / 2;
        const auto wanted = amplitudeAt (out, c.input + c.shift, c.sampleRate, from, to);
        const auto image = amplitudeAt (out, c.input - c.shift, c.sampleRate, from, to);
        const auto left = amplitudeAt (out, c.input, c.sampleRate, from, to);

        const auto name = std::to_string (c.input) + " Hz shifted by " + std::to_string (c.shift) + " at "
                        + std::to_string (c.sampleRate);
        EXPECT_NEAR (wanted, 0.5, 0.01) << name;
        EXPECT_LT (decibels (image / wanted), -40.0) << name;
        EXPECT_LT (decibels (left / wanted), -60.0) << name;
    }
}

TEST (FrequencyShifter, MatchesAnIndependentModelOfTheAllPassSections)
{
    // Noise and a sweep of the shift amount do not exercise anything the sines do not,
    // but a sample-by-sample match would miss nothing either.
    constexpr std::size_t length = 20000;
    const auto input = makeNoise (length, 11, 0.8f);

    for (auto hz : { 0.0f, 250.0f, -1777.0f })
    {
        const auto model = ShifterModel::run (input, hz, 48000.0);

        for (const auto& partition : hostPartitions (length))
        {
            auto shifter = makeShifter (1, 48000.0f);
            const auto out = shift (*shifter, input, hz, partition);
            EXPECT_TRUE (matchesReference (out, model.shifted, 2.0e-4)) << hz << " Hz, " << partition.name;
        }
    }

    // At 0 Hz the cosine is 1 and the sine 0: the first branch alone.
    auto shifter = makeShifter (1, 48000.0f);
    const auto out = shift (*shifter, input, 0.0f, fixedPartition (64, length));
    EXPECT_TRUE (matchesReference (out, ShifterModel::run (input, 0.0, 48000.0).firstBranch, 2.0e-4));
}

TEST (FrequencyShifter, TheOutputIsTheSameBitForBitHoweverTheCallsAreSplit)
{
    // Calls of one sample take the plain path of every step (the sections one after the
    // other, carriers per sample); longer ones the four sections in one register and, at
    // 0 Hz, the carriers once per call. All must give the same numbers.
    constexpr std::size_t length = 9000;
    const auto input = makeNoise (length, 17, 0.9f);

    for (auto hz : { 0.0f, 250.0f, -1777.0f })
    {
        auto plain = makeShifter (1, 48000.0f);
        const auto reference = shift (*plain, input, hz, fixedPartition (1, length));

        for (const auto& partition : { fixedPartition (5, length), fixedPartition (9, length), fixedPartition (256, length),
                                       fixedPartition (4096, length), randomPartition (length, 77) })
        {
            auto shifter = makeShifter (1, 48000.0f);
            EXPECT_EQ (shift (*shifter, input, hz, partition), reference) << hz << " Hz, " << partition.name;
        }
    }
}

TEST (FrequencyShifter, AShiftBackToZeroHoldsTheCarriersWhereTheyStood)
{
    // 250 Hz for 1000 samples, then 0 Hz: the phase stops at 250 * 1000 / 48000 cycles, and
    // from there the carriers are that angle's cosine and sine.
    constexpr std::size_t length = 6000, moving = 1000;
    const auto input = makeNoise (length, 23, 0.8f);
    const auto model = ShifterModel::runAtAngles (input, [=] (std::size_t i)
    {
        return twoPi * 250.0 * (double) std::min (i, moving) / 48000.0;
    });

    for (const auto block : std::initializer_list<std::size_t> { 1, 64, 1000 })
    {
        auto shifter = makeShifter (1, 48000.0f);
        auto x = input;

        for (std::size_t offset = 0; offset < length; offset += block)
        {
            const auto n = std::min (block, length - offset);
            const auto hz = offset < moving ? 250.0f : 0.0f;
            const auto untilChange = offset < moving ? std::min (n, moving - offset) : n;

            for (auto [start, count, value] : { std::tuple { offset, untilChange, hz },
                                                std::tuple { offset + untilChange, n - untilChange, 0.0f } })
            {
                if (count == 0)
                    continue;

                FrequencyShifterData data;
                data.inOut = BlockBus (0.0f, x.data() + start);
                data.shift.set (ValueContainer (value));
                shifter->process (data, count, { 0, 0, false });
            }
        }

        EXPECT_TRUE (matchesReference (x, model.shifted, 2.0e-4)) << "blocks of " << block;
    }
}

TEST (FrequencyShifter, ChannelsRunOneAtATimeAsTogether)
{
    // Channels of one call are shifted two at a time, side by side, and a third alone, with
    // the carriers shared while two channels' phases are the same: calls of every length
    // (within the lag, across it, in runs of the mix and past them) give each channel what
    // a call of its own gives it.
    constexpr std::size_t length = 3000;
    std::shared_ptr<FrequencyShifter> a;

    for (const auto block : std::initializer_list<std::size_t> { 1, 3, 4, 5, 64, 67, 130, 1000 })
    {
        ChannelBuffers together (3, length), apart (3, length);
        together.channel (0) = apart.channel (0) = makeNoise (length, 1);
        together.channel (1) = apart.channel (1) = makeSine (length, 440.0, 48000.0);
        together.channel (2) = apart.channel (2) = makeNoise (length, 2, 0.7f);

        a = makeShifter (3, 48000.0f);
        auto b = makeShifter (3, 48000.0f);

        for (std::size_t offset = 0; offset < length; offset += block)
        {
            const auto n = std::min<std::size_t> (block, length - offset);

            // From here on channel 1's carriers stand at other phases than channel 0's.
            if (offset <= 1000 && 1000 < offset + n)
            {
                a->resetChannelAll (1);
                b->resetChannelAll (1);
            }

            FrequencyShifterData data;
            data.inOut = BlockBus (0.0f, nullptr, together.table(), offset);
            data.shift.set (ValueContainer (300.0f));
            a->process (data, n, { 0, 2, false });

            for (std::size_t channel = 0; channel < 3; ++channel)
            {
                FrequencyShifterData single;
                single.inOut = BlockBus (0.0f, apart[channel] + offset);
                single.shift.set (ValueContainer (300.0f));
                b->process (single, n, { channel, channel, false });
            }
        }

        for (std::size_t channel = 0; channel < 3; ++channel)
            EXPECT_TRUE (matchesReference (together.channel (channel), apart.channel (channel), 0.0))
                << "channel " << channel << ", blocks of " << block;
    }

    // And a reset channel starts again from silence and phase 0.
    a->resetAll();
    auto fresh = makeShifter (3, 48000.0f);
    auto x = makeNoise (256, 3);
    auto y = x;

    for (auto [unit, signal] : { std::pair { a.get(), &x }, std::pair { fresh.get(), &y } })
    {
        FrequencyShifterData data;
        data.inOut = BlockBus (0.0f, signal->data());
        data.shift.set (ValueContainer (300.0f));
        unit->process (data, signal->size(), { 1, 1, false });
    }

    EXPECT_TRUE (matchesReference (x, y, 0.0));
}

TEST (FrequencyShifter, TwoChannelsOnTheSameSamplesRunOneAfterTheOther)
{
    // One buffer for both channels of a call: channel 1 shifts what channel 0 left, as two
    // calls one after the other would, not the two side by side.
    constexpr std::size_t length = 2000;
    auto x = makeNoise (length, 13);
    auto y = x;
    auto a = makeShifter (2, 48000.0f);
    auto b = makeShifter (2, 48000.0f);

    for (std::size_t offset = 0; offset < length; offset += 100)
    {
        FrequencyShifterData data;
        data.inOut = BlockBus (0.0f, x.data() + offset);
        data.shift.set (ValueContainer (300.0f));
        a->process (data, 100, { 0, 1, false });

        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            FrequencyShifterData single;
            single.inOut = BlockBus (0.0f, y.data() + offset);
            single.shift.set (ValueContainer (300.0f));
            b->process (single, 100, { channel, channel, false });
        }
    }

    EXPECT_TRUE (matchesReference (x, y, 0.0));
}

TEST (FrequencyShifter, CallsLongerThanAPoolBufferRunInPieces)
{
    constexpr std::size_t length = 10000;
    const auto input = makeNoise (length, 5);

    auto a = makeShifter (1, 48000.0f);
    auto b = makeShifter (1, 48000.0f);
    const auto whole = shift (*a, input, 123.0f, fixedPartition (length, length));
    const auto pieces = shift (*b, input, 123.0f, fixedPartition (64, length));

    EXPECT_TRUE (matchesReference (whole, pieces, 1.0e-6));
}

} // namespace
} // namespace Zenket::DSP
