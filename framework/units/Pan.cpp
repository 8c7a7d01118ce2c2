/*
 * Scales each channel in place by a gain set by its pan and its side of the centre: one multiply
 * for a constant pan, chunks of gains for a per-sample one.
 */
#include "framework/units/Pan.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

namespace Zenket::DSP
{

using namespace UnitHelpers;

void Pan::process (PanData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty() || ! data.pan.hasValue)
        return;

    // Taken from the prepared count, not the range, so a partial range gets the same gains; four
    // channels give 1.5, three give 1, a channel of its own.
    const auto centre = ((float) getNumChannels() - 1.0f) * 0.5f;
    auto factors = takeBuffer();

    range.forEach ([&] (std::size_t channel)
    {
        auto* x = data.inOut.getChannelPointer (channel);
        const auto position = (float) channel;

        if (x == nullptr || position == centre || readsZero (data.pan, channel, numSamples))
            return;

        const auto below = position < centre;
        const auto* pans = data.pan.getChannelPointer (channel);

        if (pans == nullptr)
        {
            // At a pan of 0.5 a channel below the centre gets 0.5, and one above gets 1.5, clamped
            // to 1.
            const auto p = data.pan.value;
            multiplyConstant (x, clampOrLower (below ? 1.0f - p : 1.0f + p, 0.0f, 1.0f), x, toCount (numSamples));
            return;
        }

        // The gains refill the buffer from 0 in each chunk, while offset keeps pans and x in step.
        forEachChunk (numSamples, factors.size(), [&] (std::size_t offset, std::size_t n)
        {
            // A NaN pan gives silence rather than reaching the output.
            for (std::size_t i = 0; i < n; ++i)
            {
                const auto p = pans[offset + i];
                factors[i] = clampOrLower (below ? 1.0f - p : 1.0f + p, 0.0f, 1.0f);
            }

            multiply (x + offset, factors.get(), x + offset, toCount (n));
        });
    });
}

} // namespace Zenket::DSP
