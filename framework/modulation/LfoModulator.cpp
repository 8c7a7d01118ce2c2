#include "framework/modulation/LfoModulator.h"

#include "framework/dsp/Conversions.h"

#include <cmath>
#include <utility>

namespace Zenket::DSP
{

LfoModulator::LfoModulator (std::string nameToUse, const Ids& idsToUse)
    : Modulator (std::move (nameToUse)),
      ids (idsToUse)
{
    setParameterId (ids[visualizerSlot]);
    setRange (0.0f, 1.0f, 0.5f);

    for (auto slot = (std::size_t) freeRateSlot; slot <= resetSignalSlot; ++slot)
        if (ids[slot].isValid())
            addParameterId (ids[slot]);

    lfos.push_back (std::make_shared<Lfo>());
    addChild (lfos.front());
}

void LfoModulator::setNumVoices (std::size_t count)
{
    Modulator::setNumVoices (count);

    while (lfos.size() < count)
    {
        lfos.push_back (std::make_shared<Lfo>());
        addChild (lfos.back());
    }
}

void LfoModulator::voiceStarted (std::uint64_t voiceNumber)
{
    if (retrigger.load())
        lfos.at ((std::size_t) voiceNumber)->resetPhases();
}

bool LfoModulator::discreteParameterChanged (ParameterId id, float value)
{
    // NaN reads as 0 (off, the first waveform), never as an undefined conversion.
    const auto whole = roundToInt (value);

    if (matches (id, waveformSlot))
    {
        for (auto& lfo : lfos)
            lfo->setWaveform (whole);
    }
    else if (matches (id, retriggerSlot))
    {
        retrigger.store (whole != 0);

        if (whole != 0)
            for (auto& lfo : lfos)
                lfo->copyPhasesFrom (*lfos.front());
    }
    else if (matches (id, syncModeSlot))
    {
        for (auto& lfo : lfos)
            lfo->setSyncMode (whole);
    }
    else if (matches (id, noTripletsSlot))
    {
        for (auto& lfo : lfos)
            lfo->setNoTriplets (whole != 0);
    }
    else
    {
        return false;
    }

    return true;
}

void LfoModulator::process (ModulatorData& record, std::size_t numSamples, ChannelRange range)
{
    LfoData lfoData;
    lfoData.output.setValues (record.output);

    const auto fill = [this] (BlockParameter<1>& member, IdSlot slot)
    {
        if (ids[slot].isValid())
            member.set (getParameterValue (ids[slot]));
    };

    fill (lfoData.freeRate, freeRateSlot);
    fill (lfoData.syncRate, syncRateSlot);
    fill (lfoData.phase, phaseSlot);
    fill (lfoData.timeOffset, timeOffsetSlot);
    fill (lfoData.offset, offsetSlot);
    fill (lfoData.curve, curveSlot);
    fill (lfoData.smooth, smoothSlot);
    fill (lfoData.resetSignal, resetSignalSlot);

    auto& lfo = retrigger.load() && getVoiceIndex() < lfos.size() ? *lfos[getVoiceIndex()] : *lfos.front();
    const auto channels = lfo.getNumChannels();
    const auto last = record.output.hasChannelBuffers() && channels > 0 ? channels - 1 : 0;
    lfo.process (lfoData, numSamples, ChannelRange { 0, last, false });

    range.forEach ([&] (std::size_t channel)
    {
        if (auto* out = record.output.getChannelPointer (channel))
            for (std::size_t i = 0; i < numSamples; ++i)
                out[i] = out[i] * 0.5f + 0.5f;
    });
}

} // namespace Zenket::DSP
