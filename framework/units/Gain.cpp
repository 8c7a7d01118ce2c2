#include "framework/units/Gain.h"

#include "framework/dsp/Approximations.h"
#include "framework/dsp/Conversions.h"
#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

#include <bit>
#include <cmath>

namespace Zenket::DSP
{

using namespace UnitHelpers;

std::shared_ptr<Gain> Gain::create()
{
    return std::make_shared<Gain>();
}

namespace
{
    // One value converted exactly as a curve is below (the scalar conversion rounds
    // differently), so a gain that stops moving mid-block sounds the same as one that stops
    // on a block boundary: where the host splits its blocks never shows. Both by the
    // vectorised exponential (within 2^-22 of the exact factor; 0 dB gives exactly 1), as a
    // modulated gain converts every sample.
    float toFactor (float decibels) noexcept
    {
        return approximateExp (decibels * decibelsToNepers);
    }
} // namespace

void Gain::process (GainData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    // One factor for the whole call: no curve to build.
    if (data.gain.isConstant())
    {
        if (std::bit_cast<std::uint32_t> (data.gain.value) != singleGainBits || ! singleFactorKnown)
        {
            singleGainBits = std::bit_cast<std::uint32_t> (data.gain.value);
            singleFactor = toFactor (data.gain.value);
            singleFactorKnown = true;
        }

        const auto factor = singleFactor;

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
                multiplyConstant (x, toFactor (data.gain.value), x, count);
                return;
            }

            // A shared curve is built once per call; per-channel gains need their own.
            if (! built || data.gain.hasChannelBuffers())
            {
                approximateDecibelsToGain (gains + offset, factors.get(), count);
                built = true;
            }

            multiply (x, factors.get(), x, count);
        });
    });
}

} // namespace Zenket::DSP
