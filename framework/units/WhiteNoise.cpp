#include "framework/units/WhiteNoise.h"

#include <cstring>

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

    const float* first = nullptr;

    range.forEach ([&] (std::size_t channel)
    {
        auto* out = data.output.getChannelPointer (channel);

        // A buffer that several channels share is filled once.
        if (out == nullptr || out == first)
            return;

        // The first channel visited is the one the others copy, also in a downward range.
        if (linkChannels && first != nullptr)
        {
            std::memcpy (out, first, numSamples * sizeof (float));
            return;
        }

        generate (out, numSamples);
        first = out;
    });
}

} // namespace Zenket::DSP
