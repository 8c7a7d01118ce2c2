/*
 * Writes a cosine by letting the phasor child fill the output with phases, then replacing each
 * phase in place.
 */
#include "framework/units/CosOscillator.h"

#include "framework/units/PhaseMath.h"

namespace Zenket::DSP
{

CosOscillator::CosOscillator()
    : phasor (std::make_shared<Phasor>())
{
    addChild (phasor);
}

std::shared_ptr<CosOscillator> CosOscillator::create()
{
    return std::make_shared<CosOscillator>();
}

void CosOscillator::process (CosOscillatorData& data, std::size_t numSamples, ChannelRange range)
{
    // Must come first: the loop below reads its input from the output buffer.
    phasor->process (data, numSamples, range);

    range.forEach ([&] (std::size_t channel)
    {
        // Null skips the channel.
        if (auto* out = data.output.getChannelPointer (channel))
            for (std::size_t i = 0; i < numSamples; ++i)
                out[i] = PhaseMath::cosineOfCycles (out[i]);
    });
}

} // namespace Zenket::DSP
