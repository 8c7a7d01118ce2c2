#pragma once

#include "framework/dsp/ParameterId.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/modulation/Modulator.h"

#include <memory>
#include <string>

namespace Zenket::DSP
{

/** The bus to write and the value to write into it. */
class MacroData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus output;
    BlockParameter<0> value;
};

/** Writes its value into every channel of the range: a value's buffer (or its channel's
    buffer) sample by sample, a constant as a fill. */
class Macro final : public ProcessBlockTemplate<MacroData>
{
public:
    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    void process (MacroData& data, std::size_t numSamples, ChannelRange range) override;
};

/** A source whose output is one macro parameter's smoothed value, so that one knob drives
    several destinations. It has no display. */
class MacroModulator : public Modulator
{
public:
    MacroModulator (std::string name, ParameterId valueIdToUse);

    void process (ModulatorData& record, std::size_t numSamples, ChannelRange range) override;

    ParameterId getValueId() const noexcept { return valueId; }

private:
    std::shared_ptr<Macro> macro;
    const ParameterId valueId;
};

} // namespace Zenket::DSP
