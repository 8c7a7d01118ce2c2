/*
 * Multiplies the bus in place by a cosine that the child oscillator renders at the given
 * frequency. Each piece of a call first fills a pool array with cosines, then multiplies the bus
 * by it channel by channel, skipping channels without a buffer.
 */
#include "framework/units/RingModulator.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/CosOscillator.h"
#include "framework/units/UnitHelpers.h"

namespace Zenket::DSP
{

using namespace UnitHelpers;

RingModulator::RingModulator()
    : oscillator (CosOscillator::create())
{
    addChild (oscillator);
}

void RingModulator::process (RingModulatorData& data, std::size_t numSamples, ChannelRange range)
{
    // The cosines go into a pool array, one pool buffer long: long calls run in pieces.
    forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t done, std::size_t n)
    {
        auto cosines = takeBufferArray();
        // Channels beyond the pool array have no cosine to multiply by, so they stay as they are.
        const auto channels = limitedTo (range, cosines.getNumChannels());

        CosOscillatorData modulator;
        modulator.output = BlockBus (0.0f, nullptr, cosines.get());
        modulator.frequency.set (advancedBy (data.frequency, done));
        oscillator->process (modulator, n, channels);

        const auto bus = advancedBy (data.inOut, done);

        channels.forEach ([&] (std::size_t channel)
        {
            if (auto* x = bus.getChannelPointer (channel))
                multiply (x, cosines[channel], x, toCount (n));
        });
    });
}

} // namespace Zenket::DSP
