#include "framework/units/Gain.h"

#include "framework/dsp/VectorOps.h"
#include "framework/dsp/Conversions.h"
#include "framework/units/UnitHelpers.h"

namespace Zenket::DSP
{

using namespace UnitHelpers;

std::shared_ptr<Gain> Gain::create()
{
    return std::make_shared<Gain>();
}

void Gain::process (GainData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    // One factor for the whole call: no curve to build.
    if (data.gain.isConstant())
    {
        const auto factor = decibelsToGain (data.gain.value);

        // A factor of 1 changes no sample (a denormal it would flush under the callback's
        // flush-to-zero is read as zero downstream anyway): the usual 0 dB costs nothing.
        if (factor == 1.0f)
            return;

        range.forEach ([&] (std::size_t channel)
        {
            if (auto* x = data.bus.getChannelPointer (channel))
                multiplyConstant (x, factor, x, toCount (numSamples));
        });

        return;
    }

    auto factors = takeBuffer();

    forEachChunk (numSamples, factors.size(), [&] (std::size_t offset, std::size_t n)
    {
        const auto count = toCount (n);
        bool built = false;

        range.forEach ([&] (std::size_t channel)
        {
            auto* x = data.bus.getChannelPointer (channel);

            if (x == nullptr)
                return;

            x += offset;
            const auto* gains = data.gain.getChannelPointer (channel);

            if (gains == nullptr)
            {
                multiplyConstant (x, decibelsToGain (data.gain.value), x, count);
                return;
            }

            // A shared curve is built once per call; per-channel gains need their own.
            if (! built || data.gain.hasChannelBuffers())
            {
                multiplyConstant (gains + offset, decibelsToNepers, factors.get(), count);
                exponentialOf (factors.get(), factors.get(), count);
                built = true;
            }

            multiply (x, factors.get(), x, count);
        });
    });
}

} // namespace Zenket::DSP
