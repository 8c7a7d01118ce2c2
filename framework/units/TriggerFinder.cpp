#include "framework/units/TriggerFinder.h"

#include "framework/dsp/BufferPool.h"

#include <algorithm>
#include <limits>

namespace Zenket::DSP
{

namespace
{
    /** Appends without ever growing the list past the room it was given. */
    void append (std::vector<std::uint64_t>& list, std::uint64_t position) noexcept
    {
        if (list.size() < list.capacity())
            list.push_back (position);
    }
} // namespace

TriggerFinder::TriggerFinder (int triggerModeToUse)
    : triggerMode (triggerModeToUse)
{
}

void TriggerFinder::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    positions.resize (numChannelsToUse);
    lastSamples.resize (numChannelsToUse, 0.0f);

    for (auto& list : positions)
        list.reserve (bufferPoolBufferSize);
}

void TriggerFinder::prepareOutput (TriggerPositions& table) const
{
    table.resize (positions.size());

    for (auto& list : table)
        list.reserve (bufferPoolBufferSize);
}

void TriggerFinder::process (TriggerFinderData& data, std::size_t numSamples, ChannelRange range)
{
    range.forEach ([&] (std::size_t channel)
    {
        if (channel < positions.size())
            positions[channel].clear();
    });

    if (data.input.hasValue)
    {
        range.forEach ([&] (std::size_t channel)
        {
            if (channel >= positions.size())
                return;

            if (triggerMode == impulses)
                findImpulses (data.input, channel, numSamples, positions[channel]);
            else
                findCrossings (data.input, channel, numSamples, positions[channel]);
        });
    }

    if (data.output != nullptr && data.output != &positions)
        copyTo (*data.output);
}

void TriggerFinder::findImpulses (const BlockParameterBase& input, std::size_t channel, std::size_t n,
                                  std::vector<std::uint64_t>& found)
{
    // Searching the rest of the block for its first maximum, again and again, finds exactly
    // the samples above 0 that no later sample exceeds. One backward pass finds the same
    // samples without the quadratic cost of the repeated search.
    const auto* samples = input.getChannelPointer (channel);
    auto laterMaximum = -std::numeric_limits<float>::infinity();

    for (std::size_t i = n; i-- > 0;)
    {
        const auto x = samples != nullptr ? samples[i] : input.value;

        if (x > 0.0f && x >= laterMaximum)
            append (found, i);

        // A NaN sample is never found and never hides another.
        if (x > laterMaximum)
            laterMaximum = x;
    }

    std::reverse (found.begin(), found.end());
}

void TriggerFinder::findCrossings (const BlockParameterBase& input, std::size_t channel, std::size_t n,
                                   std::vector<std::uint64_t>& found)
{
    if (n == 0)
        return;

    const auto* samples = input.getChannelPointer (channel);
    const auto lowering = subtractHalf ? 0.5f : 0.0f;

    // An upward crossing needs a sample below 0 before one at or above it: a fall from
    // above to exactly 0 is none, and a rise through an exact 0 counts once, at the 0.
    auto previous = lastSamples[channel];

    for (std::size_t i = 0; i < n; ++i)
    {
        const auto x = (samples != nullptr ? samples[i] : input.value) - lowering;

        if (previous < 0.0f && x >= 0.0f)
            append (found, i);

        previous = x;
    }

    lastSamples[channel] = previous;
}

void TriggerFinder::copyTo (TriggerPositions& table) const
{
    // Copy-assigning each list reuses the room it has.
    if (table.size() != positions.size())
        table.resize (positions.size());

    for (std::size_t c = 0; c < positions.size(); ++c)
        table[c] = positions[c];
}

} // namespace Zenket::DSP
