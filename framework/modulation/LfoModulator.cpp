#include "framework/modulation/LfoModulator.h"

#include "framework/dsp/Conversions.h"
#include "framework/units/UnitHelpers.h"

#include <cmath>
#include <cstring>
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

    readings.add (lfoRecord.freeRate, ids[freeRateSlot]);
    readings.add (lfoRecord.syncRate, ids[syncRateSlot]);
    readings.add (lfoRecord.phase, ids[phaseSlot]);
    readings.add (lfoRecord.timeOffset, ids[timeOffsetSlot]);
    readings.add (lfoRecord.offset, ids[offsetSlot]);
    readings.add (lfoRecord.curve, ids[curveSlot]);
    readings.add (lfoRecord.smooth, ids[smoothSlot]);
    readings.add (lfoRecord.resetSignal, ids[resetSignalSlot]);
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
    // The record is kept: its members are read again only where their values may have moved.
    auto& lfoData = lfoRecord;
    lfoData.output.setValues (record.output);

    // The unit decides what depends on the members alone once while none of them moves.
    if (readings.read (*this))
        ++lfoRecord.membersStamp;

    auto& lfo = retrigger.load() && getVoiceIndex() < lfos.size() ? *lfos[getVoiceIndex()] : *lfos.front();
    const auto unitRange = UnitHelpers::childRange (record.output, lfo);

    // Channels the unit runs as one get the first one's mapped samples below, which the
    // channels in order reach first: the unit need not copy its own to them before.
    lfoData.callerSharesFirstChannel = ! range.reverse && range.first <= unitRange.first && range.last >= unitRange.last;

    // The unit maps its channels to 0..1 itself, in its last pass over them.
    lfoData.unitRangeOutput = true;
    lfo.process (lfoData, numSamples, unitRange);

    // Channels that the unit gave its first channel's samples are mapped once and copied.
    const auto* lead = lfo.sharedFirstChannel() ? record.output.getChannelPointer (unitRange.first) : nullptr;
    auto leadMapped = false;

    // Where the unit ran every channel of the call as its first, that one stands for all.
    if (lead != nullptr && record.output.hasChannelBuffers() && ! range.reverse && range.first == 0 && unitRange.first == 0
        && unitRange.last == range.last)
    {
        record.channelsAlike = true;
        return;
    }

    range.forEach ([&] (std::size_t channel)
    {
        auto* out = record.output.getChannelPointer (channel);

        if (out == nullptr)
            return;

        if (leadMapped && channel > unitRange.first && channel <= unitRange.last)
        {
            std::memcpy (out, lead, numSamples * sizeof (float));
            return;
        }

        // The unit mapped the channels it ran.
        if (channel < unitRange.first || channel > unitRange.last)
            Lfo::toUnitRange (out, numSamples);

        leadMapped = leadMapped || (lead != nullptr && out == lead && channel == unitRange.first);
    });
}

} // namespace Zenket::DSP
