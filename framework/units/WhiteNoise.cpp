#include "framework/units/WhiteNoise.h"

#include "framework/units/LinkedChannels.h"

namespace Zenket::DSP
{

void WhiteNoise::generate (float* destination, std::size_t n) noexcept
{
    if (destination == nullptr)
        return;

    auto state = noiseState;

    for (std::size_t i = 0; i < n; ++i)
    {
        // The low 31 bits, centred on 0 and scaled by 2^-30.
        const auto centred = (std::int32_t) (state & 0x7fffffffu) - (std::int32_t) 0x40000000;
        destination[i] = (float) centred * 9.313226e-10f;
        state = state * 435898247u + 382842987u;
    }

    noiseState = state;
}

void WhiteNoise::process (WhiteNoiseData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0)
        return;

    // The first channel visited is the one linked channels copy, also in a downward range.
    renderChannels (data.output, range, numSamples, linkChannels, [&] (float* out, std::size_t)
    {
        generate (out, numSamples);
    });
}

} // namespace Zenket::DSP
