#pragma once

#include "framework/dsp/ProcessBlock.h"

#include <cstddef>

namespace Zenket::DSP
{

/** The record of a peak analysis: the input bus (it decides the channel range) and the
    output bus. */
class PeakAnalyserData : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &input; }

    BlockBus input;
    BlockBus output;
};

//==============================================================================
/** Writes |input| per sample: channel by channel when the output has per-channel buffers,
    else the largest |input| over the call's channels into the one output buffer. The
    input is left untouched.
*/
class PeakAnalyser : public ProcessBlockTemplate<PeakAnalyserData>
{
public:
    PeakAnalyser() = default;

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    void process (PeakAnalyserData& data, std::size_t numSamples, ChannelRange range) override;
};

} // namespace Zenket::DSP
