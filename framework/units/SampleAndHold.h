#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/units/TriggerFinder.h"

#include <memory>
#include <vector>

namespace Zenket::DSP
{

/** The signal to sample, the output (it decides the channel range) and the trigger. */
class SampleAndHoldData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus input;
    BlockBus output;
    BlockParameter<1> trigger;
};

/** Holds a value per channel and changes it at every upward crossing of the trigger
    through 0.5.

    At a trigger a channel takes the value that the call's first channel sampled at its
    own previous trigger, so every channel moves to the same value; the first channel is
    visited last, so this holds also when each channel has one trigger per call. Without a
    trigger every channel holds its value throughout.
*/
class SampleAndHold final : public ProcessBlockTemplate<SampleAndHoldData>
{
public:
    SampleAndHold();

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Sizes the held values to the channel count (new ones 0); allocates. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    /** The held value of the channel becomes 0; the last sample taken stays. */
    void resetChannel (std::size_t channel) override;
    void reset() override;

    void process (SampleAndHoldData& data, std::size_t numSamples, ChannelRange range) override;

    float getHeldValue (std::size_t channel) const { return heldValues.at (channel); }
    float getLastSampled() const noexcept { return lastSampled; }
    std::size_t getNumHeldValues() const noexcept { return heldValues.size(); }

private:
    std::shared_ptr<TriggerFinder> triggerFinder;
    std::vector<float> heldValues;
    float lastSampled = 0.0f;
};

} // namespace Zenket::DSP
