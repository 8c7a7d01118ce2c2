/*
 * Checks that a group of biquad filters routes audio through its members in series or in parallel
 * as a double-precision model says it should. In most tests GroupRig makes stereo noise, hands it
 * to the group in place in short calls, and the result is compared with directForm() run over the
 * kept copy of the input. The model takes its coefficients from the group's own filters, so it
 * must be computed after the group has processed, and it judges routing and filter memory rather
 * than filter design. One test compares against separate BiquadFilter objects bit for bit instead,
 * and others cover mismatched counts, unknown routing, switches and the magnitude response.
 */
#include "framework/units/FilterGroup.h"

#include "tests/framework/units/FilterReference.h"
#include "tests/framework/units/ScopedFlushToZero.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using FilterReference::directForm;
using FilterReference::responseOf;

constexpr std::size_t length = 600;
// Must divide length without remainder: run() passes the full block to each call, so a shorter
// tail would be overrun. 600 / 150 gives four calls, enough to show filter memory lost between
// them.
constexpr std::size_t block = 150;

struct Setting
{
    float frequency, resonance, gain;
};

/** A stereo noise signal and the records of one group call. */
struct GroupRig
{
    // The seed is fixed, so failures repeat. Both channels draw from one generator in turn and
    // therefore differ, which makes a mix-up of channels visible.
    GroupRig()
    {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (auto& channel : samples)
        {
            channel.resize (length);

            for (auto& x : channel)
                x = noise (random);
        }

        // The group overwrites samples, so the copy has to be taken before the first call.
        input = samples;
        // Taken after the resizing above, which may move the storage. Resizing samples later would
        // leave these pointers dangling.
        pointers = { samples[0].data(), samples[1].data() };
    }

    // The bus refers to the rig's pointer table and an offset instead of copying audio, so the rig
    // must outlive the record. Empty settings give a record without filters.
    FilterGroupData record (const std::vector<Setting>& settings, std::size_t offset)
    {
        FilterGroupData data;
        data.inOut.setValues (ValueContainer (0.0f, nullptr, pointers.data(), offset));

        for (const auto& s : settings)
        {
            BiquadFilterData filter;
            filter.frequency.set (ValueContainer (s.frequency));
            filter.resonance.set (ValueContainer (s.resonance));
            filter.gain.set (ValueContainer (s.gain));
            data.filters.push_back (filter);
        }

        return data;
    }

    // Starts calls at 0, 150, 300 and 450 with the same settings. Both ends of the range are
    // included, so the default { 0, 1 } covers both channels.
    void run (FilterGroup& group, const std::vector<Setting>& settings, ChannelRange range = { 0, 1, false })
    {
        for (std::size_t start = 0; start < length; start += block)
        {
            auto data = record (settings, start);
            group.process (data, block, range);
        }
    }

    std::vector<double> inputOf (std::size_t channel) const
    {
        return std::vector<double> (input[channel].begin(), input[channel].end());
    }

    // The 2 is a count, giving two empty channels: an int does not convert implicitly to a
    // vector<float>, so it cannot be read as an element.
    std::vector<std::vector<float>> samples { 2 };
    std::vector<std::vector<float>> input;
    std::vector<float*> pointers;
};

// Meant for groups built with types { 1, 0 }. A setting carries no type, so its position alone
// decides which filter receives it.
const std::vector<Setting> highThenLow { { 200.0f, 3.0f, 0.0f }, { 4000.0f, -3.0f, 0.0f } };

// The tolerance is absolute up to a magnitude of 1 and relative above it: an expected 3.0 allows
// 6.0e-6. A failed ASSERT leaves just this helper, and the calling test goes on.
void expectClose (const std::vector<float>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR (actual[i], expected[i], 2.0e-6 * std::max (1.0, std::abs (expected[i]))) << "sample " << i;
}

// Settings reach a filter through the records of a process call, so ask for a channel that such a
// call has covered.
const BiquadCoefficients& designOf (const FilterGroup& group, std::size_t filter, std::size_t channel)
{
    return group.getFilters()[filter]->getChannelCoefficients (channel).coefficients;
}

//==============================================================================
TEST (FilterGroup, SerialRoutingRunsTheFiltersOneAfterAnother)
{
    ScopedFlushToZero ftz;

    FilterGroup group ({ 1, 0 });
    group.prepare (2, 48000.0f);

    GroupRig rig;
    rig.run (group, highThenLow);

    for (std::size_t c = 0; c < 2; ++c)
    {
        // The inner call is filter 0 and its output feeds filter 1. The model runs over the 600
        // samples in one go while the group needed four calls, so state dropped at a call boundary
        // would show.
        const auto expected = directForm (designOf (group, 1, c), directForm (designOf (group, 0, c), rig.inputOf (c)));
        expectClose (rig.samples[c], expected);
    }

    // One check for each source of a design: the type comes from the constructor's list, the
    // frequency from the record at the same index.
    EXPECT_EQ (designOf (group, 0, 0).designed.type, 1);
    EXPECT_EQ (designOf (group, 1, 0).designed.frequency, 4000.0f);
}

TEST (FilterGroup, SerialRoutingSoundsAsItsFiltersRunOneAfterAnotherBitForBitForAnySplit)
{
    // The serial group runs its filters two at a time in one series call: against the same
    // kinds of filter run one after another, every call length, a filter switched off and
    // on, a setting that moves per sample and an odd filter left over must sound the same.
    ScopedFlushToZero ftz;
    // The two spans are half-open and do not overlap, so the moving setting and the switched-off
    // filter are met separately, with plain stretches before, between and after.
    constexpr std::size_t total = 6000, movingFrom = 2000, movingTo = 2600, offFrom = 3500, offTo = 4200;
    const std::vector<int> types { 1, 4, 0 };
    const std::vector<Setting> settings { { 40.0f, 6.0f, 0.0f }, { 900.0f, 12.0f, 9.0f }, { 7000.0f, 3.0f, 0.0f } };

    std::mt19937 random (23);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<std::vector<float>> input (2, std::vector<float> (total));

    for (auto& channel : input)
        for (auto& x : channel)
            x = noise (random);

    std::vector<float> sweep (total);

    // A sawtooth rising 0.5 Hz per sample and restarting every 1000. At sample 2000 it stands at
    // 900 Hz, equal to the fixed setting, so the moving span starts without a jump. At 2599 it has
    // reached 1199.5 Hz, and the return to 900 Hz is a step.
    for (std::size_t i = 0; i < total; ++i)
        sweep[i] = 900.0f + 0.5f * (float) (i % 1000);

    for (const std::size_t size : std::initializer_list<std::size_t> { 1, 3, 13, 64, 500, 4096 })
    {
        // Built anew for each call length, so no filter memory carries over from the previous one.
        FilterGroup group (types);
        group.prepare (2, 48000.0f);
        std::vector<std::shared_ptr<BiquadFilter>> alone;

        for (const auto type : types)
        {
            alone.push_back (std::make_shared<BiquadFilter> ((BiquadType) type));
            alone.back()->prepare (2, 48000.0f);
        }

        auto grouped = input, separate = input;
        std::vector<float*> groupedPointers { grouped[0].data(), grouped[1].data() };
        std::vector<float*> separatePointers { separate[0].data(), separate[1].data() };

        for (std::size_t start = 0; start < total;)
        {
            // Calls never straddle the points where a record's kind or a switch changes.
            auto end = std::min (start + size, total);

            // With size 4096 the calls become 0-2000, 2000-2600, 2600-3500, 3500-4200 and
            // 4200-6000. An edge equal to start does not cut, so a call has at least one sample
            // and the loop advances.
            for (const auto edge : { movingFrom, movingTo, offFrom, offTo })
                if (start < edge && end > edge)
                    end = edge;

            const auto moving = start >= movingFrom && start < movingTo;
            const auto on = ! (start >= offFrom && start < offTo);
            group.getFilters()[0]->setEnabled (on);
            alone[0]->setEnabled (on);

            FilterGroupData data;
            data.inOut.setValues (ValueContainer (0.0f, nullptr, groupedPointers.data(), start));

            for (std::size_t k = 0; k < types.size(); ++k)
            {
                BiquadFilterData filter;
                // The sweep pointer is advanced by start because the filter reads it from the
                // beginning of the call. A sample thus gets the same frequency however the calls
                // are split.
                filter.frequency.set (k == 1 && moving ? ValueContainer (0.0f, sweep.data() + start) : ValueContainer (settings[k].frequency));
                filter.resonance.set (ValueContainer (settings[k].resonance));
                filter.gain.set (ValueContainer (settings[k].gain));
                data.filters.push_back (filter);
            }

            group.process (data, end - start, { 0, 1, false });

            for (std::size_t k = 0; k < types.size(); ++k)
            {
                // The group's filter records have no bus of their own, so a copy is given the
                // separate buffers. Running k in order over the same buffers in place is what puts
                // the lone filters in series.
                auto filter = data.filters[k];
                filter.inOut.setValues (ValueContainer (0.0f, nullptr, separatePointers.data(), start));
                alone[k]->process (filter, end - start, { 0, 1, false });
            }

            start = end;
        }

        // Comparing bit patterns is stricter than comparing floats: +0 and -0 count as different.
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < total; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (grouped[c][i]), std::bit_cast<std::uint32_t> (separate[c][i]))
                    << "calls of " << size << ", channel " << c << ", sample " << i;
    }
}

TEST (FilterGroup, ParallelRoutingAveragesTheFilterOutputs)
{
    ScopedFlushToZero ftz;

    FilterGroup group ({ 1, 0, 4 });
    group.setRouting (FilterGroup::parallel);
    group.prepare (2, 48000.0f);

    const std::vector<Setting> settings { { 200.0f, 3.0f, 0.0f }, { 4000.0f, -3.0f, 0.0f }, { 1000.0f, 0.0f, 9.0f } };

    GroupRig rig;
    rig.run (group, settings);

    for (std::size_t c = 0; c < 2; ++c)
    {
        std::vector<double> expected (length, 0.0);

        for (std::size_t f = 0; f < 3; ++f)
        {
            // Every branch is modelled from the original input. A group that let one filter read
            // what another had already written into the shared buffers would fail here.
            const auto branch = directForm (designOf (group, f, c), rig.inputOf (c));

            // Weighting by 1/3 makes the sum a mean: three branches at 0.6 give 0.6, not 1.8.
            for (std::size_t i = 0; i < length; ++i)
                expected[i] += branch[i] / 3.0;
        }

        expectClose (rig.samples[c], expected);
    }
}

TEST (FilterGroup, ParallelRoutingOverOneChannelLeavesTheOtherChannelsFilterMemoryAlone)
{
    ScopedFlushToZero ftz;

    FilterGroup group ({ 1, 0 });
    group.setRouting (FilterGroup::parallel);
    group.prepare (2, 48000.0f);

    GroupRig rig;
    auto first = rig.record (highThenLow, 0);
    // Range { 0, 0 } is channel 0 alone, so both filters advance their memory for that channel and
    // not for channel 1.
    group.process (first, block, { 0, 0, false });

    EXPECT_EQ (rig.samples[1], rig.input[1]) << "channel 1 is outside the call";

    // Channel 1 now starts from silent memories, as if it had never run.
    auto rest = rig.record (highThenLow, block);
    group.process (rest, length - block, { 0, 1, false });

    // Samples 150 to 599 of channel 1. directForm() starts with zero memories, so the match below
    // holds only if the first call left that channel's state untouched.
    std::vector<double> later (rig.input[1].begin() + block, rig.input[1].end());
    std::vector<double> expected (later.size(), 0.0);

    for (std::size_t f = 0; f < 2; ++f)
    {
        const auto branch = directForm (designOf (group, f, 1), later);

        for (std::size_t i = 0; i < later.size(); ++i)
            expected[i] += branch[i] / 2.0;
    }

    expectClose (std::vector<float> (rig.samples[1].begin() + block, rig.samples[1].end()), expected);
}

TEST (FilterGroup, WithoutRecordsOrFiltersTheInputPasses)
{
    // Parallel routing needs the check as much as serial: a mean over no branches must not turn
    // into silence or a division by zero.
    for (auto routing : { FilterGroup::serial, FilterGroup::parallel })
    {
        for (auto types : { std::vector<int> {}, std::vector<int> { 0, 1 } })
        {
            FilterGroup group (types);
            group.setRouting (routing);
            group.prepare (2, 48000.0f);

            GroupRig rig;
            rig.run (group, {});

            EXPECT_EQ (rig.samples, rig.input) << "routing " << routing << ", " << types.size() << " filters";
        }
    }
}

TEST (FilterGroup, RecordsAndFiltersAreUsedUpToTheSmallerCount)
{
    ScopedFlushToZero ftz;

    // Fewer records than filters: only the high-pass runs.
    {
        FilterGroup group ({ 1, 0 });
        group.prepare (2, 48000.0f);

        GroupRig rig;
        rig.run (group, { highThenLow[0] });

        expectClose (rig.samples[0], directForm (designOf (group, 0, 0), rig.inputOf (0)));
    }

    // More records than filters: the extra record is ignored.
    {
        FilterGroup group ({ 1 });
        group.prepare (2, 48000.0f);

        GroupRig rig;
        rig.run (group, highThenLow);

        expectClose (rig.samples[1], directForm (designOf (group, 0, 1), rig.inputOf (1)));
    }
}

TEST (FilterGroup, UnknownRoutingProcessesNothing)
{
    FilterGroup group ({ 1, 0 });
    // A value that is neither serial nor parallel. The exact comparison below requires the buffers
    // to be left as they were, not cleared.
    group.setRouting (5);
    group.prepare (2, 48000.0f);

    GroupRig rig;
    rig.run (group, highThenLow);

    EXPECT_EQ (rig.samples, rig.input);
}

TEST (FilterGroup, FilterTypesAndAllPassPastTheEnd)
{
    FilterGroup group ({ 1, 0, 6 });

    EXPECT_EQ (group.getFilterType (0), 1);
    EXPECT_EQ (group.getFilterType (1), 0);
    EXPECT_EQ (group.getFilterType (2), 6);
    // Index 3 is the first past the three filters and 100 lies far beyond. Both give 7 rather than
    // reading out of range.
    EXPECT_EQ (group.getFilterType (3), 7);
    EXPECT_EQ (group.getFilterType (100), 7);
}

TEST (FilterGroup, ResponseIsTheProductOfTheEnabledFiltersAndIsReportedOncePerChange)
{
    FilterGroup group ({ 1, 0 });
    group.prepare (2, 48000.0f);

    std::vector<float> frequencies;

    // Logarithmic spacing from 20 Hz at i = 0 to 20000 Hz at i = 49, a factor of about 1.15 per
    // step.
    for (int i = 0; i < 50; ++i)
        frequencies.push_back (20.0f * std::pow (1000.0f, (float) i / 49.0f));

    // A magnitude cannot be negative, so -1 marks entries that a request did not write.
    std::vector<float> out (frequencies.size(), -1.0f);

    GroupRig rig;
    rig.run (group, highThenLow);

    // Uses channel 1, the one the requests below ask for. It reads out and the coefficients when
    // called, so it follows later changes. The small absolute term keeps the tolerance from
    // vanishing where the response is nearly zero.
    const auto expectProduct = [&] (bool highPassOn, bool lowPassOn)
    {
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            auto expected = 1.0;

            if (highPassOn)
                expected *= std::abs (responseOf (designOf (group, 0, 1), frequencies[i]));

            if (lowPassOn)
                expected *= std::abs (responseOf (designOf (group, 1, 1), frequencies[i]));

            EXPECT_NEAR (out[i], expected, 1.0e-6 * expected + 1.0e-12) << frequencies[i];
        }
    };

    EXPECT_TRUE (group.getMagnitudes (frequencies.data(), out.data(), out.size(), 1, false));
    expectProduct (true, true);

    // A request takes the change of the first changed filter only; both filters were new,
    // so the second one still reports once.
    EXPECT_TRUE (group.getMagnitudes (frequencies.data(), out.data(), out.size(), 1, false));

    std::fill (out.begin(), out.end(), -1.0f);
    // With nothing changed the answer is false and the -1 values must survive, so a caller can
    // keep showing its previous curve.
    EXPECT_FALSE (group.getMagnitudes (frequencies.data(), out.data(), out.size(), 1, false));
    EXPECT_EQ (out, std::vector<float> (out.size(), -1.0f));

    // One filter changes: the next request answers and multiplies both responses again.
    rig.run (group, { highThenLow[0], { 6000.0f, 0.0f, 0.0f } });
    EXPECT_TRUE (group.getMagnitudes (frequencies.data(), out.data(), out.size(), 1, false));
    expectProduct (true, true);
    // Only the second filter's setting changed, so a single report was pending, unlike the two
    // after the first run.
    EXPECT_FALSE (group.getMagnitudes (frequencies.data(), out.data(), out.size(), 1, false));

    group.getFilters()[0]->setEnabled (false);
    EXPECT_TRUE (group.getMagnitudes (frequencies.data(), out.data(), out.size(), 1, true));
    expectProduct (false, true);

    // The second filter is still enabled inside the group, yet the response must be exactly 1: the
    // group's switch overrides those of its members.
    group.setEnabled (false);
    EXPECT_TRUE (group.getMagnitudes (frequencies.data(), out.data(), out.size(), 1, true));
    EXPECT_EQ (out, std::vector<float> (out.size(), 1.0f));
}

TEST (FilterGroup, DisabledGroupPassesAudioUnchanged)
{
    FilterGroup group ({ 1, 0 });
    group.prepare (2, 48000.0f);
    group.setEnabled (false);

    GroupRig rig;
    rig.run (group, highThenLow);

    // Exact equality on both channels. The same settings filter the signal in an enabled group, so
    // the switch is what keeps it unchanged here.
    EXPECT_EQ (rig.samples, rig.input);
}

} // namespace
} // namespace Zenket::DSP
