/*
 * Spreads one parameter's value over the output channels. MacroModulator::process packs the output
 * bus and the value into a record, and its Macro child writes them channel by channel.
 */
#include "framework/modulation/MacroModulator.h"

#include "framework/units/UnitHelpers.h"

#include <cstring>
#include <utility>

namespace Zenket::DSP
{

void Macro::process (MacroData& data, std::size_t numSamples, ChannelRange range)
{
    range.forEach ([&] (std::size_t channel)
    {
        // A channel without a buffer has no samples to write and is skipped.
        if (auto* out = data.output.getChannelPointer (channel))
            data.value.writeTo (out, channel, numSamples);
    });
}

//==============================================================================
MacroModulator::MacroModulator (std::string nameToUse, ParameterId valueIdToUse)
    : Modulator (std::move (nameToUse)),
      macro (std::make_shared<Macro>()),
      valueId (valueIdToUse)
{
    addParameterId (valueId);
    addChild (macro);
}

void MacroModulator::process (ModulatorData& record, std::size_t numSamples, ChannelRange)
{
    MacroData macroData;
    macroData.output.setValues (record.output);
    // Fetched anew in each call, so the record holds no older value.
    macroData.value.set (getParameterValue (valueId));

    macro->process (macroData, numSamples, UnitHelpers::childRange (record.output, *macro));
}

} // namespace Zenket::DSP
