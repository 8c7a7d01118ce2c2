#pragma once

#include "framework/dsp/ProcessBlock.h"

namespace Zenket::DSP
{

/** The bus processed in place and the pan, from -1 (left) to +1 (right). */
class PanData final : public BlockDataWithInOut
{
public:
    BlockParameter<0> pan;
};

/** A linear balance law: the channels below the centre of the prepared channel count fall
    to silence as the pan goes right, those above it as the pan goes left, and the other
    side stays at unity. The middle channel of an odd count is never touched. */
class Pan final : public ProcessBlockTemplate<PanData>
{
public:
    BufferRequirements getBufferRequirements() const override { return { 1, 0 }; }

    void process (PanData& data, std::size_t numSamples, ChannelRange range) override;
};

} // namespace Zenket::DSP
