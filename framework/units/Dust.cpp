#include "framework/units/Dust.h"

#include "framework/dsp/Conversions.h"
#include "framework/dsp/VectorOps.h"
#include "framework/units/LinkedChannels.h"
#include "framework/units/UnitHelpers.h"

#include <cmath>
#include <limits>

namespace Zenket::DSP
{

using namespace UnitHelpers;

namespace
{
    /** The impulse gain as a factor; a gain that gives no finite factor adds nothing. */
    float factorOf (float decibels) noexcept
    {
        const auto gain = decibelsToGain (decibels);
        return std::fabs (gain) <= std::numeric_limits<float>::max() ? gain : 0.0f;
    }
} // namespace

void Dust::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    while (sequences.size() < numChannelsToUse)
        sequences.emplace_back ((std::uint32_t) Random::next());
}

void Dust::process (DustData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0)
        return;

    const auto mode = dustMode.load();

    renderChannels (data.inOut, limitedTo (range, sequences.size()), numSamples, linkChannels.load(),
                    [&] (float* x, std::size_t channel)
    {
        if (mode == writeIntoSilence)
            clear (x, toCount (numSamples));

        sprinkle (data, channel, x, numSamples, mode);
    });
}

void Dust::sprinkle (DustData& data, std::size_t channel, float* x, std::size_t numSamples, int mode) noexcept
{
    const auto* densities = data.density.getChannelPointer (channel);

    // Only samples with a density above 0 draw, so a silent stretch costs nothing and the
    // sequence does not depend on whether the density came as a value or a buffer.
    if (densities == nullptr && ! (data.density.value > 0.0f))
        return;

    const auto* gains = data.gain.getChannelPointer (channel);
    const auto constantFactor = gains == nullptr ? factorOf (data.gain.value) : 0.0f;
    auto& sequence = sequences[channel];

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const auto e = (densities != nullptr ? densities[i] : data.density.value) * 0.25f;

        if (! (e > 0.0f))
            continue;

        const auto g = (float) sequence.next() * randomScale;

        if (! (e > g))
            continue;

        const auto t = (0.5f - g / e) * 2.0f;

        if (mode == writeIntoSilence || mode == writeOverInput)
            x[i] = t;
        else if (mode == modulateInput)
            x[i] *= (gains != nullptr ? factorOf (gains[i]) : constantFactor) * t + 1.0f;
    }
}

} // namespace Zenket::DSP
