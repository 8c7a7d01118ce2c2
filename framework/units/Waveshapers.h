#pragma once

#include "framework/dsp/ProcessBlock.h"

namespace Zenket::DSP
{

/** The bus shaped in place and the drive amount, 0 to 1. */
class WaveshaperData : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &bus; }

    BlockBus bus;
    BlockParameter<0> amount;
};

class TanHData final : public WaveshaperData {};
class ExpData final : public WaveshaperData {};
class PowData final : public WaveshaperData {};

/** y = tanh (k x) / tanh (k) with k = amount x 10 + 0.5. The amount is held to 0..1, where
    k stays positive. */
class TanH final : public ProcessBlockTemplate<TanHData>
{
public:
    BufferRequirements getBufferRequirements() const override { return { 1, 0 }; }

    void process (TanHData& data, std::size_t numSamples, ChannelRange range) override;
};

/** y = sign (x) (1 - e^(-c |x|)) / (1 - e^(-c)) with c = max (amount, 0) x 14 + 0.5: a soft
    clip that passes +-1 through. */
class Exp final : public ProcessBlockTemplate<ExpData>
{
public:
    BufferRequirements getBufferRequirements() const override { return { 4, 0 }; }

    void process (ExpData& data, std::size_t numSamples, ChannelRange range) override;
};

/** y = sign (x) |x|^g with g = 1 - 0.95 amount. The amount is held to 0..1, where g stays
    positive and silence stays silent. */
class Pow final : public ProcessBlockTemplate<PowData>
{
public:
    BufferRequirements getBufferRequirements() const override { return { 3, 0 }; }

    void process (PowData& data, std::size_t numSamples, ChannelRange range) override;
};

} // namespace Zenket::DSP
