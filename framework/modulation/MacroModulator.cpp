#include "framework/modulation/MacroModulator.h"

#include <cstring>
#include <utility>

namespace Zenket::DSP
{

void Macro::process (MacroData& data, std::size_t numSamples, ChannelRange range)
{
    range.forEach ([&] (std::size_t channel)
    {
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
    macroData.value.set (getParameterValue (valueId));

    const auto last = record.output.hasChannelBuffers() && macro->getNumChannels() > 0 ? macro->getNumChannels() - 1 : 0;
    macro->process (macroData, numSamples, ChannelRange { 0, last, false });
}

} // namespace Zenket::DSP
