#pragma once

#include "framework/dsp/ProcessBlock.h"

namespace Zenket::DSP
{

/** The bus bent in place and the curve, between -1 and 1 exclusive. */
class SigmoidCurveData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &bus; }

    BlockBus bus;
    BlockParameter<0> curve;
};

/** Bends the range 0 to 1: y = x (1 + k) / (1 + k (2 |x| - 1)). 0 and 1 stay fixed and 0.5
    goes to (1 + k) / 2; a curve of 0, or one the record did not fill, leaves the bus alone. */
class SigmoidCurve final : public ProcessBlockTemplate<SigmoidCurveData>
{
public:
    BufferRequirements getBufferRequirements() const override { return { 2, 0 }; }

    void process (SigmoidCurveData& data, std::size_t numSamples, ChannelRange range) override;
};

} // namespace Zenket::DSP
