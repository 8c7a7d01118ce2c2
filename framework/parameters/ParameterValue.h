#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/dsp/BufferPool.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/dsp/ValueRamper.h"
#include "framework/dsp/ParameterId.h"
#include "framework/parameters/ParameterListUser.h"
#include "framework/dsp/Visualizable.h"

#include <atomic>
#include <cstddef>

/*  The value object a numeric parameter keeps its current value in.

    It is where the threads meet: controls, hosts, presets and undo set a target from their
    own threads; the audio thread turns it into what the blocks read in each sub-block.
    Everything written on one thread and read on another is atomic.
*/

namespace Zenket::DSP
{

class ParameterValue
{
public:
    virtual ~ParameterValue() = default;

    /** Callable from any thread. */
    virtual void setValue (float newValue) = 0;

    /** Asks for one buffer per channel from the next block on. */
    virtual void enablePerChannelValues() {}

    /** The last value set, not a smoothed one. */
    virtual float getTargetValue() const = 0;

    /** What the blocks read in the current sub-block, for the reading user's voice. */
    virtual void getBlockValue (ValueContainer& out, VoiceKey voice) = 0;

    /** The constant 0. */
    virtual void getEmptyValue (ValueContainer& out) const = 0;

    /** The record the per-channel display reads, or null for a value without one. */
    virtual VisualizerData* getVisualizerData() { return nullptr; }

    /** Seconds a change takes to arrive; 0 for a value that jumps. */
    virtual float getRampTime() const = 0;

    /** perChannel true: readers get one buffer per channel, false: channel 0 only. */
    virtual void setPerChannelValues (bool perChannel) { (void) perChannel; }

    /** Withdraws a per-channel request; takes effect at the next beginBlock. */
    virtual void clearLayoutChanged() {}

    /** Runs while no audio block runs. */
    virtual void prepare (std::size_t numChannels, double sampleRate)
    {
        (void) numChannels;
        (void) sampleRate;
    }

    virtual void beginBlock (std::size_t numSamples) { (void) numSamples; }
    virtual void endBlock (std::size_t numSamples) { (void) numSamples; }
};

//==============================================================================
/** A value that jumps: readers get one constant per block. */
class DiscreteParameterValue : public ParameterValue
{
public:
    explicit DiscreteParameterValue (float initialValue) noexcept : value (initialValue) {}

    void setValue (float newValue) override { value.store (newValue); }
    float getTargetValue() const override { return value.load(); }
    float getRampTime() const override { return 0.0f; }

    void getBlockValue (ValueContainer& out, VoiceKey) override { out = ValueContainer (value.load()); }
    void getEmptyValue (ValueContainer& out) const override { out = ValueContainer(); }

private:
    // Written by any thread, read by the audio thread.
    std::atomic<float> value;
};

//==============================================================================
/** A value that ramps linearly to each new target over its ramp time.

    Plain mode: readers get the ramp buffer of the sub-block. Per-channel mode (while the
    modulation system modulates the parameter): the value holds one pooled buffer array,
    fills each channel with the ramp once per sub-block and voice, lets modulation nodes add
    to it in place, and publishes the channels' values to the editor's display.
*/
class ContinuousParameterValue : public ParameterValue,
                                 public BufferPoolUser<float>
{
public:
    ContinuousParameterValue (ParameterId idToUse, float initialValue, float rampTimeSeconds);
    ~ContinuousParameterValue() override;

    /** Callable from any thread; the ramp starts from the last output sample. Before the
        first block the value jumps. */
    void setValue (float newValue) override;

    float getTargetValue() const override;
    float getRampTime() const override;

    void enablePerChannelValues() override;
    void setPerChannelValues (bool perChannel) override;
    void clearLayoutChanged() override;

    void prepare (std::size_t numChannels, double sampleRate) override;
    void beginBlock (std::size_t numSamples) override;
    void endBlock (std::size_t numSamples) override;

    void getBlockValue (ValueContainer& out, VoiceKey voice) override;
    void getEmptyValue (ValueContainer& out) const override;

    VisualizerData* getVisualizerData() override;

    /** One array, held across blocks while per-channel values are on. */
    BufferRequirements getBufferRequirements() const override { return { 0, 1 }; }

    /** The held array goes back around a pool rebuild and is taken again afterwards. */
    void bufferPoolWillUpdate() override;
    void bufferPoolUpdated() override;

    Visualizable& getVisualizer() noexcept { return visualiser; }
    const Visualizable& getVisualizer() const noexcept { return visualiser; }
    ParameterId getParameterId() const noexcept { return visualiser.getParameterId(); }

    bool holdsChannelValues() const noexcept { return channelValues != nullptr; }

private:
    void takeChannelValues() noexcept;
    void giveBackChannelValues();
    void publishDisplayValues (float firstValue, std::size_t count);

    Visualizable visualiser;
    Buffer<float> rampBuffer { bufferPoolBufferSize };

    // The audio thread's own state.
    SharedBufferArray<float>* channelValues = nullptr;
    bool retakeAfterUpdate = false;
    VoiceKey lastVoice = nullptr;
    bool refreshed = false;
    std::size_t refreshedChannels = 0;
    std::size_t numSamples = 0;

    // Crossing threads.
    std::atomic<bool> perChannelRequested { false };
    std::atomic<bool> perChannel { false };
    std::atomic<std::size_t> numChannels { 0 };
    std::atomic<bool> blockStarted { false };

    ValueRamper ramper { false };
};

} // namespace Zenket::DSP
