#pragma once

#include "framework/dsp/ProcessBlock.h"

#include <memory>

namespace Zenket::DSP
{

class CosOscillator;

/** The bus (modulated in place) and the modulator's frequency in Hz. */
class RingModulatorData : public BlockDataWithInOut
{
public:
    BlockParameter<0> frequency;
};

/** Multiplies every channel of a bus by a cosine at the frequency, with one phase per
    channel. At 0 Hz the cosine stays at 1 and the bus passes unchanged. */
class RingModulator : public ProcessBlockTemplate<RingModulatorData>
{
public:
    RingModulator();

    BufferRequirements getBufferRequirements() const override { return { 0, 1 }; }

    void process (RingModulatorData& data, std::size_t numSamples, ChannelRange range) override;

    CosOscillator& getOscillator() const noexcept { return *oscillator; }

private:
    std::shared_ptr<CosOscillator> oscillator;
};

} // namespace Zenket::DSP
