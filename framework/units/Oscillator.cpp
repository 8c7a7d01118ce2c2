#include "framework/units/Oscillator.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/LinkedChannels.h"
#include "framework/units/PhaseMath.h"
#include "framework/units/UnitHelpers.h"

#include <cmath>
#include <stdexcept>

namespace Zenket::DSP
{

namespace
{
    using namespace UnitHelpers;

    constexpr float fullTurn = 6.2831855f;

    /** The cosine of phases in cycles (within one cycle, as the phasor gives them) by the
        folded series, within 2e-7: an LFO runs it on every sample, where the library's
        cosine cost several times the rest of the oscillator. A phase from outside one cycle
        is brought into it first (which leaves one inside it as it is). */
    ZENKET_WIDE_CLONES
    void cosineOfPhases (float* x, std::size_t n) noexcept
    {
        // The phasor's phases already lie within one cycle, where bringing them into it
        // changes nothing: a look costs a fraction of the pass it saves. Two passes: as
        // one loop the compiler no longer vectorises it.
        int outside = 0;

        for (std::size_t i = 0; i < n; ++i)
            outside |= std::fabs (x[i]) < 1.0f ? 0 : 1;

        if (outside != 0)
            for (std::size_t i = 0; i < n; ++i)
                x[i] = PhaseMath::fractionOf (x[i]);

        for (std::size_t i = 0; i < n; ++i)
            x[i] = PhaseMath::cosineOfCycles (x[i]);
    }

    /** x = x + 0.5 - trunc (x + 0.5), in place: the phase half a cycle on. */
    void shiftByHalfCycle (float* x, std::size_t n) noexcept
    {
        addConstant (x, 0.5f, x, toCount (n));
        fractionOf (x, toCount (n));
    }
} // namespace

Oscillator::Oscillator()
    : phasor (std::make_shared<Phasor>()),
      whiteNoise (std::make_shared<WhiteNoise> (WhiteNoise::defaultSeed))
{
    addChild (phasor);
    addChild (whiteNoise);
    phasor->setPhaseOffset (getPhaseOffset());
}

float Oscillator::getPhaseOffset (int waveformNumber) const
{
    const auto found = waveformPhaseOffsets.find (waveformNumber);

    if (found == waveformPhaseOffsets.end())
        throw std::out_of_range ("invalid map<K, T> key");

    return found->second;
}

float Oscillator::getPhaseOffset() const
{
    return getPhaseOffset (waveform.load());
}

void Oscillator::setWaveform (int newWaveform)
{
    if (newWaveform == waveform.load())
        return;

    // Checked before anything changes, so a bad number leaves the oscillator as it was.
    const auto offset = getPhaseOffset (newWaveform);
    waveform.store (newWaveform);
    phasor->setPhaseOffset (offset);

    for (auto& child : getChildren())
        child->resetAll();

    reset();
}

void Oscillator::process (OscillatorData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    if (! data.phaseSupplied)
        phasor->process (data, numSamples, range);

    const auto shapeNumber = waveform.load();

    // Noise comes from the one generator, channel after channel, whatever the phase.
    const auto link = data.linkChannels || (shapeNumber == noise && whiteNoise->areChannelsLinked());

    renderChannels (data.output, range, numSamples, link, [&] (float* x, std::size_t)
    {
        if (shapeNumber == noise)
        {
            whiteNoise->generate (x, numSamples);
            return;
        }

        forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t offset, std::size_t n)
        {
            shape (shapeNumber, x + offset, data.pulseWidth, n);
        });
    });
}

void Oscillator::shape (int shapeNumber, float* x, float pulseWidth, std::size_t n)
{
    const auto count = toCount (n);

    switch (shapeNumber)
    {
        case cosine:
            cosineOfPhases (x, n);
            break;

        case sine:
            multiplyConstant (x, fullTurn, x, count);
            sineOf (x, x, count);
            break;

        case triangle:
        {
            // 1 - 4 min (phase, 1 - phase).
            auto mirrored = takeBuffer();
            multiplyThenAddConstant (x, -1.0f, 1.0f, mirrored.get(), count);
            minOf (x, mirrored.get(), x, count);
            multiplyThenAddConstant (x, -4.0f, 1.0f, x, count);
            break;
        }

        case risingRamp:
            multiplyThenAddConstant (x, 2.0f, -1.0f, x, count);
            break;

        case fallingRamp:
            multiplyThenAddConstant (x, -2.0f, 1.0f, x, count);
            break;

        case pulse:
            // A value equal to the width is high, so the pulse is only ever one of its two
            // levels (phase 0 included).
            shiftByHalfCycle (x, n);

            for (std::size_t i = 0; i < n; ++i)
                x[i] = x[i] < pulseWidth ? -1.0f : 1.0f;

            break;

        default:
            break;
    }
}

//==============================================================================
RandomOscillator::RandomOscillator()
    : whiteNoise (std::make_shared<WhiteNoise> (WhiteNoise::defaultSeed)),
      sampleAndHold (std::make_shared<SampleAndHold>())
{
    addChild (whiteNoise);
    addChild (sampleAndHold);
}

void RandomOscillator::process (RandomOscillatorData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    auto noiseBuffer = takeBuffer();

    forEachChunk (numSamples, noiseBuffer.size(), [&] (std::size_t offset, std::size_t n)
    {
        whiteNoise->generate (noiseBuffer.get(), n);

        // A single buffer is one channel, however many the call names.
        const auto holdRange = data.bus.hasChannelBuffers() ? range : ChannelRange { 0, 0, false };

        // Half a cycle on, the wrap of the phase from 1 to 0 becomes the upward crossing
        // of 0.5 that the sample-and-hold triggers at.
        holdRange.forEach ([&] (std::size_t channel)
        {
            if (auto* x = data.bus.getChannelPointer (channel))
                shiftByHalfCycle (x + offset, n);
        });

        const auto piece = advancedBy (data.bus, offset);

        SampleAndHoldData holding;
        holding.input = BlockBus (0.0f, noiseBuffer.get());
        holding.output = piece;
        holding.trigger.set (piece);
        sampleAndHold->process (holding, n, holdRange);
    });
}

} // namespace Zenket::DSP
