/*
 * Mixes fixed noise through a DryWet unit and checks the result, either within a small tolerance
 * against gains worked out here in double, or bit for bit against a second mixer. Signals owns the
 * dry, wet and output buffers and hands out a DryWetData record over them; a test then sets the
 * mix in that record, runs a unit that has been through prepared(), and reads the buffers back.
 * The first tests cover the gain laws, held and per-sample mixes, in-place output and a NaN mix.
 * The last two cover the passes that also check the wet level, with process() as their reference.
 */
#include "framework/units/DryWet.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

/** The factory law: each side at full level up to the centre, then (2 x distance from its
    end) ^ 1.5. */
double factoryWet (double mix)
{
    // The clamp holds the gain at 1 from the centre on and at 0 below the dry end. A mix of 0.25
    // gives 0.5 ^ 1.5 = 0.3536; a mix of 0.75 gives 1.5, clamped to 1.
    return std::pow (std::clamp (2.0 * mix, 0.0, 1.0), 1.5);
}

// The mirror image of factoryWet: a mix m here gives what 1 - m gives there. At 0.75 it is (2 -
// 1.5) ^ 1.5 = 0.3536, and at 0.25 it is still 1.
double factoryDry (double mix)
{
    return std::pow (std::clamp (2.0 - 2.0 * mix, 0.0, 1.0), 1.5);
}

// Owns the samples that the records point at, so it has to outlive each record taken from it.
struct Signals
{
    Signals (std::size_t length)
        : dry (2, length), wet (2, length), out (2, length)
    {
        // Four different numbers keep the sides and channels distinct, so a swapped one shows in
        // the result. They are the same in each Signals, which the tests that compare two mixers
        // on two objects of one length depend on.
        dry.channel (0) = makeNoise (length, 91);
        dry.channel (1) = makeNoise (length, 92);
        wet.channel (0) = makeNoise (length, 93);
        wet.channel (1) = makeNoise (length, 94);
    }

    // Leaves the mix unset; the caller sets it before processing.
    DryWetData record()
    {
        DryWetData data;
        data.dry = BlockBus (0.0f, nullptr, dry.table());
        data.wet = BlockBus (0.0f, nullptr, wet.table());
        data.output = BlockBus (0.0f, nullptr, out.table());
        return data;
    }

    /** record with the four sides copied into one array, apart from the outputs: the
        layout a stereo pair is mixed in one pass for. */
    DryWetData recordWithSidesTogether()
    {
        const auto length = dry.getNumSamples();
        // This is a copy of the sides as they stand now, so changes to dry or wet have to be made
        // before the call. A second call refills the array and may move it, which leaves pointers
        // from an earlier call invalid.
        sidesTogether.assign (4 * length, 0.0f);

        for (std::size_t c = 0; c < 2; ++c)
        {
            // Each channel takes two lengths, dry then wet. With a length of 203 the left dry side
            // starts at 0, the left wet at 203, the right dry at 406 and the right wet at 609.
            dryTogether[c] = sidesTogether.data() + 2 * c * length;
            wetTogether[c] = dryTogether[c] + length;
            std::copy (dry.channel (c).begin(), dry.channel (c).end(), dryTogether[c]);
            std::copy (wet.channel (c).begin(), wet.channel (c).end(), wetTogether[c]);
        }

        auto data = record();
        data.dry = BlockBus (0.0f, nullptr, dryTogether);
        data.wet = BlockBus (0.0f, nullptr, wetTogether);
        return data;
    }

    // Computes the reference in double, one mix value per sample; mixes must not be longer than
    // the signals. It reads dry and wet as they are at the time of the call, so a test that mixes
    // in place has to call it before processing. With factory false the gains are linear: a mix of
    // 0.25 gives dry 0.75 and wet 0.25.
    std::vector<double> expected (std::size_t channel, const std::vector<float>& mixes, bool factory = true) const
    {
        std::vector<double> y (mixes.size());

        for (std::size_t i = 0; i < y.size(); ++i)
        {
            const auto m = (double) mixes[i];
            const auto wetGain = factory ? factoryWet (m) : m;
            const auto dryGain = factory ? factoryDry (m) : 1.0 - m;
            y[i] = dry.channel (channel)[i] * dryGain + wet.channel (channel)[i] * wetGain;
        }

        return y;
    }

    ChannelBuffers dry, wet, out;
    std::vector<float> sidesTogether;
    // Null until recordWithSidesTogether fills them. They are members, not locals of that method,
    // because the returned record is built over these pointer tables.
    float* dryTogether[2] {};
    float* wetTogether[2] {};
};

// Readies a unit for two channels at 48 kHz and gives it its pool; the units in these tests pass
// through here before they process anything.
std::shared_ptr<DryWet> prepared (std::shared_ptr<DryWet> unit)
{
    unit->prepare (2, 48000.0f);
    attachPool (*unit);
    return unit;
}

TEST (DryWet, FactoryGainsForSingleMixValues)
{
    struct Case
    {
        // The expected gains are given as numbers, not taken from factoryWet and factoryDry, so
        // this test does not lean on those helpers.
        float mix;
        double wetGain;
        double dryGain;
    };

    const std::vector<Case> cases {
        { 0.0f, 0.0, 1.0 },
        { 0.25f, 0.35355339, 1.0 },
        { 0.5f, 1.0, 1.0 },
        { 0.75f, 1.0, 0.35355339 },
        { 1.0f, 1.0, 0.0 },
        { -0.5f, 0.0, 1.0 },   // held to the dry end
        { 1.5f, 1.0, 0.0 },    // held to the wet end
    };

    for (const auto& c : cases)
    {
        // The last member of the braces passed to process is the only thing that differs between
        // the two runs, and the gains must not depend on it.
        for (const auto reverse : { false, true })
        {
            // A fresh unit for each run, so that no gains kept from an earlier mix can hide a
            // wrong one.
            auto unit = prepared (DryWet::create());
            Signals s (500);
            auto data = s.record();
            data.mix.set (ValueContainer (c.mix));
            unit->process (data, 500, { 0, 1, reverse });

            for (std::size_t ch = 0; ch < 2; ++ch)
            {
                std::vector<double> expected (500);

                for (std::size_t i = 0; i < 500; ++i)
                    expected[i] = s.dry.channel (ch)[i] * c.dryGain + s.wet.channel (ch)[i] * c.wetGain;

                EXPECT_TRUE (matchesReference (s.out.channel (ch), expected, 1.0e-6))
                    << "mix " << c.mix << ", channel " << ch << (reverse ? ", reversed" : "");
            }
        }
    }
}

TEST (DryWet, ASingleMixMovedAfterManyCallsGivesWhatAFreshMixerGives)
{
    // The gains of a single mix are kept while it stands still: each new mix, after many
    // calls at another, must mix as a fresh mixer does with it.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Lives outside both loops, so it carries its state through all 72 calls, while the mixer it
    // is compared with is new each time.
    auto held = prepared (DryWet::create());

    // The order matters. 0.25 comes twice to cover a mix set again unchanged; 0.0 and -0.0 compare
    // equal though their bits differ; NaN does not compare equal even to itself, and the 0.75
    // after it shows that the unit recovers. The closing 0.5 returns to a mix used before.
    for (const auto mix : { 0.5f, 0.25f, 0.25f, 0.0f, -0.0f, nan, 0.75f, 1.0f, 0.5f })
    {
        // The first call of each round meets a changed mix, the other seven an unchanged one.
        for (int call = 0; call < 8; ++call)
        {
            auto fresh = prepared (DryWet::create());
            Signals s (64), t (64);
            auto one = s.record(), other = t.record();
            one.mix.set (ValueContainer (mix));
            other.mix.set (ValueContainer (mix));
            held->process (one, 64, { 0, 1, false });
            fresh->process (other, 64, { 0, 1, false });

            // Comparing bit patterns tells 0.0 from -0.0, which a float comparison would not, and
            // would let two identical NaNs match.
            for (std::size_t ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < 64; ++i)
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (s.out.channel (ch)[i]), std::bit_cast<std::uint32_t> (t.out.channel (ch)[i]))
                        << "mix " << mix << ", call " << call << ", channel " << ch << ", sample " << i;
        }
    }
}

TEST (DryWet, PerSampleMixesSharedOrPerChannelAcrossLongCalls)
{
    constexpr std::size_t length = 6000;
    std::vector<float> left (length), right (length);

    for (std::size_t i = 0; i < length; ++i)
    {
        // The left mix climbs from 0 to just under 1 (5999 / 6000), and the right one swings about
        // the centre between 0 and 1, so both cross the point where the law changes sides.
        left[i] = (float) i / (float) length;
        right[i] = 0.5f + 0.5f * (float) std::sin ((double) i * 0.01);
    }

    ChannelBuffers mixes (2, length);
    mixes.channel (0) = left;
    mixes.channel (1) = right;

    for (const auto perChannel : { false, true })
    {
        auto unit = prepared (DryWet::create());
        Signals s (length);
        auto data = s.record();

        // A table of pointers gives each channel its own mix curve; a single pointer gives both
        // channels the left curve, which is why the right channel is checked against left in that
        // case.
        if (perChannel)
            data.mix.set (ValueContainer (0.0f, nullptr, mixes.table()));
        else
            data.mix.set (ValueContainer (0.0f, left.data()));

        unit->process (data, length, { 0, 1, false });

        EXPECT_TRUE (matchesReference (s.out.channel (0), s.expected (0, left), 1.0e-5));
        EXPECT_TRUE (matchesReference (s.out.channel (1), s.expected (1, perChannel ? right : left), 1.0e-5));
    }
}

TEST (DryWet, TheOutputMayBeTheDryOrTheWetBus)
{
    const std::vector<float> mix (400, 0.3f);

    for (const auto intoDry : { true, false })
    {
        auto unit = prepared (DryWet::create());
        Signals s (400);
        // Has to be worked out before process runs, since the mix overwrites one of the sides it
        // is computed from.
        const auto expected = s.expected (0, mix);

        auto data = s.record();
        // Output and side now refer to the same samples, so the unit must read both sides of a
        // sample before it writes there. At 0.3 the gains are dry 1 and wet 0.6 ^ 1.5 = 0.4648, so
        // a side lost too early would show.
        data.output = intoDry ? data.dry : data.wet;
        data.mix.set (ValueContainer (0.3f));
        unit->process (data, 400, { 0, 1, false });

        EXPECT_TRUE (matchesReference (intoDry ? s.dry.channel (0) : s.wet.channel (0), expected, 1.0e-6))
            << (intoDry ? "into the dry bus" : "into the wet bus");
    }
}

TEST (DryWet, WithoutFullMixAtTheCentreTheBlendIsLinear)
{
    // The first argument, false, selects the linear blend.
    auto unit = prepared (std::make_shared<DryWet> (false, true, 1.5f));
    Signals s (300);
    auto data = s.record();
    data.mix.set (ValueContainer (0.25f));
    unit->process (data, 300, { 0, 1, false });

    // At 0.25 the linear gains are dry 0.75 and wet 0.25, where the factory law would give 1 and
    // 0.3536, so the two laws cannot be mistaken for each other.
    EXPECT_TRUE (matchesReference (s.out.channel (1), s.expected (1, std::vector<float> (300, 0.25f), false), 1.0e-6));
}

TEST (DryWet, ANaNMixGivesSilenceNotNaN)
{
    auto unit = prepared (DryWet::create());
    Signals s (100);
    auto data = s.record();
    data.mix.set (ValueContainer (std::nanf ("")));
    unit->process (data, 100, { 0, 1, false });

    // Checked apart from the peak, since a peak alone need not reveal a NaN.
    EXPECT_TRUE (allFinite (s.out.channel (0)));
    EXPECT_EQ (peakOf (s.out.channel (0)), 0.0);
}


TEST (DryWet, TheCentreMixAsOneValueGivesTheSumAsAPerSampleMixDoes)
{
    // At 0.5 both factory gains are 1: a single mix adds the buses, a buffer of the same mix
    // multiplies by the two gains of 1 first. Both give dry + wet to the bit.
    Signals single (700), perSample (700);
    // Adding -0.0 leaves any dry sample as it is, and so does multiplying the -0.0 by 1 first.
    // Both objects get it, since their inputs must stay equal.
    single.wet.channel (1)[10] = -0.0f;
    perSample.wet.channel (1)[10] = -0.0f;
    std::vector<float> mixes (700, 0.5f);

    auto unitA = prepared (DryWet::create());
    auto data = single.record();
    data.mix.set (ValueContainer (0.5f));
    unitA->process (data, 700, { 0, 1, false });

    auto unitB = prepared (DryWet::create());
    // The new record replaces the one from the first run, so its mix has to be set again.
    data = perSample.record();
    data.mix.set (ValueContainer (0.0f, mixes.data()));
    unitB->process (data, 700, { 0, 1, false });

    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        for (std::size_t i = 0; i < 700; ++i)
        {
            ASSERT_EQ (single.out.channel (ch)[i], perSample.out.channel (ch)[i]) << "channel " << ch << ", sample " << i;
            // An exact match, not a tolerance: the expected value is the plain float sum.
            ASSERT_EQ (single.out.channel (ch)[i], single.dry.channel (ch)[i] + single.wet.channel (ch)[i]);
        }
    }
}

TEST (DryWet, TheMixWithTheWetCheckGivesTheMixBitForBitAndFindsEveryLoudOrNonFiniteSample)
{
    // Below the limit the checked pass writes exactly what process writes; a wet sample at
    // the limit or above, or one that is not finite, in any channel and at any place (the
    // vector part or the tail), is found.
    constexpr std::size_t length = 203;
    constexpr float limit = 0.9f;

    // A value of 0 means that no sample is planted; below is the answer expected from
    // processIfWetBelow.
    struct Case
    {
        const char* name;
        std::size_t channel = 0, sample = 0;
        float value = 0.0f;
        bool below = true;
    };

    // The limit itself already fails: the largest float under 0.9 passes, negated to show that the
    // magnitude counts, and 0.9 does not. With 203 samples the last one, at 202, falls outside the
    // whole vectors for widths of 4, 8 or 16.
    const Case cases[] {
        { "every sample below", 0, 0, 0.0f, true },
        { "a sample just below the limit", 1, 17, -std::nextafter (limit, 0.0f), true },
        { "a sample at the limit", 1, 17, limit, false },
        { "a negative peak in the tail", 0, length - 1, -1.5f, false },
        { "NaN", 1, 100, std::numeric_limits<float>::quiet_NaN(), false },
        { "infinity", 0, 3, -std::numeric_limits<float>::infinity(), false },
    };

    // The three mixes cover both gains at 1, only the wet scaled (0.3) and only the dry scaled
    // (0.8). The limit applies to the wet sample before its gain: at 0.3 a sample of 0.9 would
    // come out at about 0.42, yet the answer must still be false.
    for (const auto mix : { 0.5f, 0.3f, 0.8f })
    for (const auto sidesTogether : { false, true })
    {
        for (const auto& test : cases)
        {
            SCOPED_TRACE (test.name);
            SCOPED_TRACE (mix);
            SCOPED_TRACE (sidesTogether ? "the sides in one array" : "the sides apart");
            Signals checked (length), plain (length);

            // Halving the noise keeps it under the limit, so only the planted sample decides the
            // answer.
            for (auto* s : { &checked, &plain })
                for (std::size_t c = 0; c < 2; ++c)
                    for (auto& x : s->wet.channel (c))
                        x *= 0.5f;

            if (test.value != 0.0f)
                checked.wet.channel (test.channel)[test.sample] = plain.wet.channel (test.channel)[test.sample] = test.value;

            auto unitA = prepared (DryWet::create());
            // Taken after the sample is planted, because the layout with the sides together copies
            // them.
            auto data = sidesTogether ? checked.recordWithSidesTogether() : checked.record();
            data.mix.set (ValueContainer (mix));
            EXPECT_EQ (unitA->processIfWetBelow (data, length, { 0, 1, false }, limit), test.below);

            auto unitB = prepared (DryWet::create());
            // The reference keeps its sides apart in both rounds, so the layout must not change a
            // single bit either.
            auto plainData = plain.record();
            plainData.mix.set (ValueContainer (mix));
            unitB->process (plainData, length, { 0, 1, false });

            // After a false answer the outputs are not compared: the caller is then expected to
            // mix by other means.
            for (std::size_t c = 0; c < 2 && test.below; ++c)
                EXPECT_EQ (std::memcmp (checked.out.channel (c).data(), plain.out.channel (c).data(), length * sizeof (float)), 0);
        }
    }

    // A mix that moves, or no limit, leaves it to the caller.
    Signals s (length);
    // The values are all equal, yet a mix given as a buffer still counts as one that moves and is
    // refused.
    std::vector<float> mixes (length, 0.5f);
    auto unit = prepared (DryWet::create());
    auto data = s.record();
    data.mix.set (ValueContainer (0.0f, mixes.data()));
    EXPECT_FALSE (unit->processIfWetBelow (data, length, { 0, 1, false }, 10.0f));
    data.mix.set (ValueContainer (0.5f));
    EXPECT_FALSE (unit->processIfWetBelow (data, length, { 0, 1, false }, 0.0f));
    // The same record with the same held mix now passes, so the refusal just before came from the
    // limit of 0 alone.
    EXPECT_TRUE (unit->processIfWetBelow (data, length, { 0, 1, false }, 10.0f));

    // Written in place of a side, the mix goes the usual way (which reads each side first).
    data.output = data.dry;
    EXPECT_FALSE (unit->processIfWetBelow (data, length, { 0, 1, false }, 10.0f));
    data.output = data.wet;
    EXPECT_FALSE (unit->processIfWetBelow (data, length, { 0, 1, false }, 10.0f));

    // A stereo pair whose outputs lie apart from each other and from every side goes in one
    // pass; one that writes over the other channel's side, or one output on the other, goes
    // channel by channel as process does. The same samples either way.
    for (const auto* layout : { "apart", "the left output over the right dry side", "the right output over the left wet side",
                                "one output for both channels" })
    {
        SCOPED_TRACE (layout);

        for (const auto mix : { 0.5f, 0.3f })
        {
            Signals checked (length), plain (length);
            // Call this only after recordWithSidesTogether, which sets the side pointers it reads.
            const auto place = [&] (Signals& signals, float** outputs)
            {
                outputs[0] = signals.out[0];
                outputs[1] = signals.out[1];

                if (std::strcmp (layout, "the left output over the right dry side") == 0)
                    outputs[0] = signals.dryTogether[1];
                else if (std::strcmp (layout, "the right output over the left wet side") == 0)
                    outputs[1] = signals.wetTogether[0];
                else if (std::strcmp (layout, "one output for both channels") == 0)
                    outputs[1] = outputs[0];
            };

            // Both objects get the same overlapping layout. Where the left output covers a right
            // side, the right channel reads samples already replaced, so the result depends on the
            // channel order and only process run on the same layout can serve as reference.
            auto checkedData = checked.recordWithSidesTogether();
            auto plainData = plain.recordWithSidesTogether();
            float* checkedOutputs[2] {};
            float* plainOutputs[2] {};
            place (checked, checkedOutputs);
            place (plain, plainOutputs);

            checkedData.output = BlockBus (0.0f, nullptr, checkedOutputs);
            checkedData.mix.set (ValueContainer (mix));
            plainData.output = BlockBus (0.0f, nullptr, plainOutputs);
            plainData.mix.set (ValueContainer (mix));

            // An output over the other channel's side is still accepted here, unlike one over its
            // own side, which was refused above.
            EXPECT_TRUE (prepared (DryWet::create())->processIfWetBelow (checkedData, length, { 0, 1, false }, 10.0f));
            prepared (DryWet::create())->process (plainData, length, { 0, 1, false });

            // With one output for both channels, both rounds compare the same samples, those left
            // by the last write.
            for (std::size_t c = 0; c < 2; ++c)
                EXPECT_EQ (std::memcmp (checkedOutputs[c], plainOutputs[c], length * sizeof (float)), 0) << "channel " << c;
        }
    }
}

TEST (DryWet, ThePairPassOverTheCallersOwnSidesGivesTheMixBitForBitAndLeavesTheRestToTheCaller)
{
    // The sides in one span of the caller's, the outputs elsewhere: below the limit the pass
    // writes what process writes; a loud or non-finite wet sample in either channel answers
    // false; a limit that is not positive and finite, or an output that is missing, lies in
    // the span, or shares samples with the other, answers false with nothing written.
    constexpr std::size_t length = 203;
    constexpr float limit = 0.9f;

    enum class Layout { apart, leftInTheSpan, rightOverTheSpansEnd, oneOutputForBoth, noRightOutput, rightJustAfterTheSpan };

    // passes is the answer expected. writes is false where the call must refuse before touching
    // any output; a loud wet sample leaves it true, since the pass may have written part of the
    // mix before finding it.
    struct Case
    {
        const char* name;
        Layout layout = Layout::apart;
        float limit = 0.9f;
        std::size_t channel = 0, sample = 0;
        float value = 0.0f;
        bool passes = true;
        bool writes = true;
    };

    const Case cases[] {
        { "every sample below" },
        { "a sample just below the limit", Layout::apart, limit, 1, 17, -std::nextafter (limit, 0.0f), true },
        { "a sample at the limit on the right", Layout::apart, limit, 1, 17, limit, false },
        { "a negative peak in the left tail", Layout::apart, limit, 0, length - 1, -1.5f, false },
        { "NaN", Layout::apart, limit, 1, 100, std::numeric_limits<float>::quiet_NaN(), false },
        { "infinity", Layout::apart, limit, 0, 3, -std::numeric_limits<float>::infinity(), false },
        { "a limit of 0", Layout::apart, 0.0f, 0, 0, 0.0f, false, false },
        { "a negative limit", Layout::apart, -0.5f, 0, 0, 0.0f, false, false },
        { "an infinite limit", Layout::apart, std::numeric_limits<float>::infinity(), 0, 0, 0.0f, false, false },
        { "a NaN limit", Layout::apart, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0.0f, false, false },
        { "the left output in the span", Layout::leftInTheSpan, limit, 0, 0, 0.0f, false, false },
        { "the right output over the span's end", Layout::rightOverTheSpansEnd, limit, 0, 0, 0.0f, false, false },
        { "one output for both channels", Layout::oneOutputForBoth, limit, 0, 0, 0.0f, false, false },
        { "no right output", Layout::noRightOutput, limit, 0, 0, 0.0f, false, false },
        { "the right output just after the span", Layout::rightJustAfterTheSpan, limit, 0, 0, 0.0f, true },
    };

    for (const auto mix : { 0.5f, 0.3f })
    {
        for (const auto& test : cases)
        {
            SCOPED_TRACE (test.name);
            SCOPED_TRACE (mix);
            Signals checked (length), plain (length);

            for (auto* signals : { &checked, &plain })
                for (std::size_t c = 0; c < 2; ++c)
                    for (auto& x : signals->wet.channel (c))
                        x *= 0.5f;

            if (test.value != 0.0f)
                checked.wet.channel (test.channel)[test.sample] = plain.wet.channel (test.channel)[test.sample] = test.value;

            // The sides in one span with room for an output after it.
            checked.recordWithSidesTogether();
            // The sides take 4 x 203 = 812 samples and the room after them 203 more. sidesEnd
            // stops at 812, so that room lies outside the span the call is told about.
            std::vector<float> span (checked.sidesTogether.size() + length, 0.25f);
            std::copy (checked.sidesTogether.begin(), checked.sidesTogether.end(), span.begin());
            const auto* sidesBegin = span.data();
            const auto* sidesEnd = span.data() + checked.sidesTogether.size();
            const float* dry[2] { sidesBegin, sidesBegin + 2 * length };
            const float* wet[2] { sidesBegin + length, sidesBegin + 3 * length };

            float* outs[2] { checked.out[0], checked.out[1] };

            // The two cases at the end differ by one sample: an output starting at 811 shares the
            // last wet sample and is refused, one starting at 812 shares nothing and is accepted.
            switch (test.layout)
            {
                case Layout::apart: break;
                case Layout::leftInTheSpan: outs[0] = span.data() + 2; break;
                case Layout::rightOverTheSpansEnd: outs[1] = span.data() + checked.sidesTogether.size() - 1; break;
                case Layout::oneOutputForBoth: outs[1] = outs[0]; break;
                case Layout::noRightOutput: outs[1] = nullptr; break;
                case Layout::rightJustAfterTheSpan: outs[1] = span.data() + checked.sidesTogether.size(); break;
            }

            // Copied after the layout is chosen and just before the call, to show afterwards
            // whether anything was written.
            const auto spanBefore = span;
            const auto outBefore = checked.out;

            EXPECT_EQ (prepared (DryWet::create())->processPairIfWetBelow (dry, wet, outs[0], outs[1], sidesBegin, sidesEnd,
                                                                              length, mix, test.limit),
                       test.passes);

            if (! test.writes)
            {
                // Covers the room after the sides as well as the sides themselves.
                EXPECT_TRUE (span == spanBefore);

                for (std::size_t c = 0; c < 2; ++c)
                    EXPECT_TRUE (checked.out.channel (c) == outBefore.channel (c)) << "channel " << c;

                continue;
            }

            auto plainData = plain.record();
            plainData.mix.set (ValueContainer (mix));
            prepared (DryWet::create())->process (plainData, length, { 0, 1, false });

            // Reads through outs, not checked.out, because the right output may lie in the room
            // after the span.
            for (std::size_t c = 0; c < 2 && test.passes; ++c)
                EXPECT_EQ (std::memcmp (outs[c], plain.out.channel (c).data(), length * sizeof (float)), 0) << "channel " << c;
        }
    }
}

} // namespace
} // namespace Zenket::DSP
