#pragma once

#include "framework/dsp/ProcessBlock.h"

#include <cstdint>
#include <vector>

namespace Zenket::DSP
{

/** The bus (crushed in place), the bit depth (1 to 16) and the downsample factor (samples
    per held value). */
class BitcrushData : public BlockDataWithInOut
{
public:
    BlockParameter<0> bitDepth;
    BlockParameter<0> downsampleFactor;
};

//==============================================================================
/** Lowers the resolution and the sample rate of a bus.

    Every factor-th sample is taken and held, and the held value is truncated towards zero
    to steps of 1 / 2^(bits - 1). At 16 bits and a factor of 1 the bus passes bit for bit
    and the channel's state stands still. A sample that is not finite is held as 0.
*/
class Bitcrush : public ProcessBlockTemplate<BitcrushData>
{
public:
    struct ChannelState
    {
        float held = 0.0f;
        std::uint32_t counter = 0;
    };

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** New channels start from a zero state. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void resetChannel (std::size_t channel) override;
    void reset() override;

    void process (BitcrushData& data, std::size_t numSamples, ChannelRange range) override;

    const ChannelState& getChannelState (std::size_t channel) const { return states.at (channel); }

private:
    std::vector<ChannelState> states;
};

} // namespace Zenket::DSP
