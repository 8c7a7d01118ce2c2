/*
 * Runs a list of biquads, built once in the constructor, over one bus and works out their combined
 * magnitude response. Filters and records are paired by index, and each call reads the routing
 * once to pick a path. In series each filter works in place on the caller's bus, so it hears what
 * the one before it left there. In parallel each filter gets a fresh copy of the input, and the
 * bus itself collects the sum before it is scaled.
 */
#include "framework/units/FilterGroup.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <limits>

namespace Zenket::DSP
{

FilterGroup::FilterGroup (std::vector<int> types)
{
    filters.reserve (types.size());

    for (const auto type : types)
    {
        auto filter = std::make_shared<BiquadFilter> (true);
        filters.push_back (filter);
        addChild (filter);
        filter->setType ((BiquadType) type);
    }
}

void FilterGroup::setEnabled (bool on) noexcept
{
    for (auto& filter : filters)
        filter->setEnabled (on);
}

std::int32_t FilterGroup::getFilterType (std::size_t index) const
{
    if (index >= filters.size())
        return (std::int32_t) BiquadType::allPass;

    return filters[index]->getFilterType (0);
}

//==============================================================================
void FilterGroup::process (FilterGroupData& data, std::size_t numSamples, ChannelRange range)
{
    // Filters without a record, and records without a filter, are left out: 4 filters with 3
    // records run 3, and the parallel mean then divides by 3.
    const auto count = std::min (filters.size(), data.filters.size());

    switch (routing.load())
    {
        case serial:
            processSerial (data, count, numSamples);
            break;

        case parallel:
        {
            // Without filters there is nothing to average: the input passes.
            if (count == 0)
                break;

            // The branch buffers hold one pool buffer's worth; longer calls go in pieces,
            // with every container of the record moved along.
            const auto shift = [&] (std::size_t by, bool forward)
            {
                const auto move = [by, forward] (ValueContainer& container)
                {
                    container.sampleOffset = forward ? container.sampleOffset + by : container.sampleOffset - by;
                };

                move (data.inOut);

                for (std::size_t i = 0; i < count; ++i)
                {
                    move (data.filters[i].frequency);
                    move (data.filters[i].resonance);
                    move (data.filters[i].gain);
                }
            };

            UnitHelpers::forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t done, std::size_t piece)
            {
                shift (done, true);
                processParallel (data, count, piece, range);
                // The piece's start counts from the beginning of the call, so the offsets must be
                // back at the caller's values before the next piece. Without this the third piece
                // of size B would start at B + 2B = 3B instead of 2B, and the caller would get its
                // record back moved.
                shift (done, false);
            });

            break;
        }

        default:
            break;
    }
}

void FilterGroup::processSerial (FilterGroupData& data, std::size_t count, std::size_t numSamples)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        auto& record = data.filters[i];
        // Every record points at the same bus, which is what chains the filters.
        record.inOut.setValues (data.inOut);

        // Two filters at a time go through the series call: exactly the one and then the
        // other, but in one loop where both hold their settings (the two channels and two
        // sections then share the wide registers).
        if (i + 1 < count)
        {
            auto& nextRecord = data.filters[i + 1];
            nextRecord.inOut.setValues (data.inOut);
            const auto range = filters[i]->getDefaultChannelRange (record);
            const auto nextRange = filters[i + 1]->getDefaultChannelRange (nextRecord);

            // The series call takes a single range for both filters, so the two must agree,
            // direction included. Otherwise filter i runs alone and i + 1 may still pair with i +
            // 2.
            if (range.has_value() && nextRange.has_value() && range->first == nextRange->first
                && range->last == nextRange->last && range->reverse == nextRange->reverse)
            {
                filters[i]->processSeries (record, *filters[i + 1], nextRecord, numSamples, *range);
                // Skips the partner on top of the loop's own step: 5 filters with equal ranges run
                // as (0, 1), (2, 3), then 4 alone.
                ++i;
                continue;
            }
        }

        filters[i]->processChild (record, numSamples);
    }
}

void FilterGroup::processParallel (FilterGroupData& data, std::size_t count, std::size_t numSamples, ChannelRange range)
{
    auto input = takeBufferArray();
    auto branch = takeBufferArray();

    // Channels the pool's arrays do not hold are left as they are.
    const auto arrayChannels = input.getNumChannels();

    // Must come before the clamp below: with no array channels every first channel is caught here,
    // so arrayChannels - 1 is not reached with 0.
    if (range.isEmpty() || range.first >= arrayChannels)
        return;

    range.last = std::min (range.last, arrayChannels - 1);

    const auto n = (int) numSamples;

    range.forEach ([&] (std::size_t channel)
    {
        if (auto* samples = data.inOut.getChannelPointer (channel))
        {
            // The input has to be saved before the clear, because from here on the bus is the
            // accumulator for the branches.
            std::copy_n (samples, n, input[channel]);
            clear (samples, n);
        }
    });

    for (std::size_t i = 0; i < count; ++i)
    {
        // Filters work in place, so the previous one has overwritten the branch; each must start
        // from the saved input again.
        range.forEach ([&] (std::size_t channel) { std::copy_n (input[channel], n, branch[channel]); });

        auto& record = data.filters[i];
        // The offset is 0 because the branch buffer starts at this piece, while the filter's
        // parameters carry the shift made in process.
        record.inOut.setValues (ValueContainer (0.0f, nullptr, branch.get(), 0));

        // Each branch covers the call's channels only: the others would run the filter's
        // memories over buffers that hold no signal.
        filters[i]->process (record, numSamples, range);

        range.forEach ([&] (std::size_t channel)
        {
            if (auto* samples = data.inOut.getChannelPointer (channel))
                add (samples, branch[channel], samples, n);
        });
    }

    // The count is at least 1 here, as process leaves earlier for 0. Two branches that both return
    // x sum to 2x, and 0.5 brings that back to x.
    const auto scale = 1.0f / (float) count;

    range.forEach ([&] (std::size_t channel)
    {
        if (auto* samples = data.inOut.getChannelPointer (channel))
            multiplyConstant (samples, scale, samples, n);
    });
}

//==============================================================================
bool FilterGroup::getMagnitudes (const float* frequencies, float* out, std::size_t count, std::size_t index, bool force)
{
    auto changed = false;

    for (auto& filter : filters)
    {
        if (filter->consumeChange (index))
        {
            changed = true;
            break;
        }
    }

    // The output is left untouched in this case, so the caller can keep the curve it has.
    if (! changed && ! force)
        return false;

    // 1 is the neutral start for a product. When accumulating, the output already holds a response
    // to multiply onto and must not be reset. The limit keeps the count within the int that
    // setConstant takes.
    if (! isAccumulating())
        setConstant (1.0f, out, (int) std::min<std::size_t> (count, (std::size_t) std::numeric_limits<int>::max()));

    for (auto& filter : filters)
        filter->getMagnitudes (frequencies, out, count, index, false);

    return true;
}

} // namespace Zenket::DSP
