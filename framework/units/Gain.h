#pragma once

#include "framework/dsp/ProcessBlock.h"

#include <cstdint>
#include <memory>

namespace Zenket::DSP
{

/** The bus scaled in place and the gain in dB. */
class GainData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &bus; }

    BlockBus bus;
    BlockParameter<0> gain;
};

/** Scales a bus in place by a gain in decibels; the lowest float silences it exactly. */
class Gain final : public ProcessBlockTemplate<GainData>
{
public:
    static std::shared_ptr<Gain> create();

    BufferRequirements getBufferRequirements() const override { return { 1, 0 }; }

    void process (GainData& data, std::size_t numSamples, ChannelRange range) override;

private:
    // The factor of the last single gain, by its bits: a gain that stands still needs no
    // conversion per call.
    std::uint32_t singleGainBits = 0;
    float singleFactor = 1.0f;
    bool singleFactorKnown = false;
};

} // namespace Zenket::DSP
