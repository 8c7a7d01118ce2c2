/*
 * Runs a gate with the record's input as its detector, then turns the output over where the flip
 * switch is on. Threshold, attack and release are read in each block, while the switch arrives
 * through discreteParameterChanged and waits in an atomic for process.
 */
#include "framework/modulation/GateModulator.h"

#include "framework/dsp/Conversions.h"
#include "framework/units/UnitHelpers.h"

#include <cmath>
#include <utility>

namespace Zenket::DSP
{

GateModulator::GateModulator (std::string nameToUse, const Ids& idsToUse)
    : Modulator (std::move (nameToUse)),
      gate (std::make_shared<Gate> (true)),
      ids (idsToUse)
{
    setParameterId (ids[visualizerSlot]);
    setRange (0.0f, 1.0f, 0.0f);

    for (const auto slot : { attackSlot, releaseSlot, thresholdSlot })
        if (ids[slot].isValid())
            addParameterId (ids[slot]);

    addChild (gate);
}

bool GateModulator::discreteParameterChanged (ParameterId id, float value)
{
    // An absent flip id must not match, so validity is tested first; false reports that the change
    // was not taken here.
    if (! ids[flipSlot].isValid() || ! (id == ids[flipSlot]))
        return false;

    flip.store (isSwitchedOn (value));
    return true;
}

void GateModulator::process (ModulatorData& record, std::size_t numSamples, ChannelRange range)
{
    GateData gateData;
    gateData.detector.setValues (record.input);
    gateData.audio.setValues (record.output);

    fillFromParameter (gateData.threshold, ids[thresholdSlot]);
    fillFromParameter (gateData.attack, ids[attackSlot]);
    fillFromParameter (gateData.release, ids[releaseSlot]);

    gate->process (gateData, numSamples, UnitHelpers::childRange (record.output, *gate));

    // Read once so that every channel of this block flips alike.
    if (! flip.load())
        return;

    // This works in place on what the gate just wrote, so it must come after it: an opening of
    // 0.25 becomes 0.75.
    range.forEach ([&] (std::size_t channel)
    {
        if (auto* out = record.output.getChannelPointer (channel))
            for (std::size_t i = 0; i < numSamples; ++i)
                out[i] = 1.0f - out[i];
    });
}

} // namespace Zenket::DSP
