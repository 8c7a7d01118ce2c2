#pragma once

#include "framework/dsp/ProcessBlock.h"

#include <cstring>

namespace Zenket::DSP
{

/** Visits the channels of range in order and calls render (x, channel) with each channel's
    samples, once per distinct buffer (channels that share one are rendered once). With link
    set, every channel after the first one visited receives a copy of that one instead. */
template <typename Render>
void renderChannels (const ValueContainer& bus, ChannelRange range, std::size_t numSamples, bool link, Render&& render)
{
    const float* first = nullptr;

    range.forEach ([&] (std::size_t channel)
    {
        auto* x = bus.getChannelPointer (channel);

        if (x == nullptr || x == first)
            return;

        if (link && first != nullptr)
        {
            std::memcpy (x, first, numSamples * sizeof (float));
            return;
        }

        render (x, channel);
        first = x;
    });
}

} // namespace Zenket::DSP
